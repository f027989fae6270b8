/*
 * Reads the back ends' addresses and time-outs from environment variables, falling back to the
 * built-in defaults. Both helpers trim the value first, but they treat a blank one differently: a
 * blank text gives the default silently, a blank number gives it with a warning.
 */
#include "llm/settings.hpp"

#include <charconv>

#include "base/env.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "llm/mod.hpp"

namespace kelm::llm::settings {

namespace {

std::string text_setting(std::string_view name, std::string_view fallback) {
    auto v = base::env::get(name);
    if (!v || base::text::trim(*v).empty())
        return std::string(fallback);
    return std::string(base::text::trim(*v));
}

std::uint64_t ms_setting(std::string_view name, std::uint64_t fallback) {
    auto v = base::env::get(name);
    if (!v)
        return fallback;
    const std::string_view t = base::text::trim(*v);
    std::uint64_t out = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // from_chars stops at the first character that is no digit, so the end pointer must be checked
    // too: "30s" would otherwise pass as 30. A minus sign or a number beyond 64 bits comes back as
    // an error code.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) {
        base::log::warn(LOG_TARGET, "[LLM] Ignoring {}: not a number of milliseconds", name);
        return fallback;
    }
    return out;
}

}  // namespace

std::string anthropic_messages_url() {
    return text_setting("ANTHROPIC_MESSAGES_URL", DEFAULT_ANTHROPIC_MESSAGES_URL);
}

std::string gemini_api_base() {
    std::string base = text_setting("GEMINI_API_BASE", DEFAULT_GEMINI_API_BASE);
    // Several slashes go as well: "models//" becomes "models".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

net::http::Timeouts timeouts() {
    return {ms_setting("LLM_CONNECT_TIMEOUT_MS", DEFAULT_CONNECT_TIMEOUT_MS),
            ms_setting("LLM_TIMEOUT_MS", DEFAULT_TIMEOUT_MS)};
}

}  // namespace kelm::llm::settings
