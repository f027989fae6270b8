// The API-key lookups of the two language-model back ends and the speech service, part of the
// library's root module. Each reads its variable at the time of the call: a present value (valid
// Unicode) is the key as it stands, empty or not. When the variable is absent, the deployment's
// default key is used, read from its own setting (KELM_DEFAULT_ANTHROPIC_API_KEY,
// KELM_DEFAULT_GEMINI_API_KEY, KELM_DEFAULT_DEEPGRAM_API_KEY); no key is compiled into the
// program, so without either setting there is no key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm {

std::optional<std::string> anthropic_api_key();
std::optional<std::string> gemini_api_key();
// Without a key, the empty text.
std::string deepgram_api_key();

// What stands in an error text where a key stood.
inline constexpr std::string_view REDACTED_KEY = "[REDACTED]";

// The text with every configured API key (the model services' and the speech service's, from
// their variables and the deployment's defaults) replaced by REDACTED_KEY, as written and
// query-escaped. A service or proxy that echoes the request would otherwise put a key into an
// error that is logged and answered to the page.
std::string redact_keys(std::string text);

}  // namespace kelm
