// Addresses of the outside services handed to the page by its host, for running the page
// against services on this machine. The host reads them from KELM_PAGE_SETTINGS (a JSON object
// with any of apiOrigin, relayOrigin, speechOrigin and websiteOrigin) and sets them as
// window.__KELM_SETTINGS__ before the page's own script runs.
//
// Only loopback origins are taken: the page signs in and sends its tokens, recordings and
// notes to these addresses, so a setting that points them elsewhere must not take effect
// without anyone noticing. A setting with any fault is refused as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace kelm::shell::page_settings {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::shell::page_settings";
inline constexpr std::string_view ENV_NAME = "KELM_PAGE_SETTINGS";

// Whether the text is exactly an origin "http[s]://HOST[:PORT]" on a loopback host
// (localhost, 127.x.x.x or [::1]); a trailing "/" is allowed, a path is not.
bool is_loopback_origin(std::string_view origin);

// The checked settings, or why they are refused.
Result<base::json::Object> parse(std::string_view text);

// The script that sets them for the page.
std::string start_script(const base::json::Object& settings);

// The start script from the environment: nothing when the variable is absent or empty; a
// refused setting is logged as an error and gives nothing, so the page keeps its own addresses.
std::optional<std::string> script_from_environment();

}  // namespace kelm::shell::page_settings
