/*
 * Reads the API keys from the environment and blanks them out of texts. The lookups share one
 * rule, the service's own variable before the deployment's default, and keep nothing between
 * calls. redact_keys reads its variables afresh as well, so a variable added to a lookup must also
 * be added to KEY_VARIABLES, or its key would stay readable in error texts.
 */
#include "llm/keys.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/env.hpp"
#include "net/http/client.hpp"

namespace kelm {

namespace {

std::optional<std::string> lookup(std::string_view variable, std::string_view default_setting) {
    if (auto key = base::env::get(variable))
        return key;
    return base::env::get(default_setting);
}

}  // namespace

std::optional<std::string> anthropic_api_key() {
    return lookup("ANTHROPIC_API_KEY", "KELM_DEFAULT_ANTHROPIC_API_KEY");
}

std::optional<std::string> gemini_api_key() {
    return lookup("GEMINI_API_KEY", "KELM_DEFAULT_GEMINI_API_KEY");
}

std::string deepgram_api_key() {
    return lookup("DEEPGRAM_API_KEY", "KELM_DEFAULT_DEEPGRAM_API_KEY").value_or("");
}

namespace {

constexpr std::array<std::string_view, 6> KEY_VARIABLES = {
    "ANTHROPIC_API_KEY", "KELM_DEFAULT_ANTHROPIC_API_KEY",
    "GEMINI_API_KEY",    "KELM_DEFAULT_GEMINI_API_KEY",
    "DEEPGRAM_API_KEY",  "KELM_DEFAULT_DEEPGRAM_API_KEY"};

// The search resumes behind the inserted mark, so a key that also occurs inside the mark is not
// replaced again without end.
void replace_all(std::string& text, std::string_view what) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + REDACTED_KEY.size()))
        text.replace(at, what.size(), REDACTED_KEY);
}

// The same escape with lower-case hex digits, as some proxies write it.
std::string lower_hex(std::string escaped) {
    // Only the two characters behind a '%' change: "A%2FB" becomes "A%2fB".
    for (std::size_t i = 0; i + 2 < escaped.size(); ++i) {
        if (escaped[i] != '%')
            continue;
        for (std::size_t j = i + 1; j <= i + 2; ++j)
            if (escaped[j] >= 'A' && escaped[j] <= 'F')
                escaped[j] = static_cast<char>(escaped[j] - 'A' + 'a');
        i += 2;
    }
    return escaped;
}

}  // namespace

std::string redact_keys(std::string text) {
    std::vector<std::string> forms;
    for (std::string_view variable : KEY_VARIABLES) {
        auto key = base::env::get(variable);
        // An empty form would match at every position, and replace_all would insert marks without
        // end.
        if (!key || key->empty())
            continue;
        std::string escaped = net::http::query_escape(*key);
        // lower_hex takes its own copy, so this line must come before escaped is moved away.
        forms.push_back(lower_hex(escaped));
        forms.push_back(std::move(escaped));
        forms.push_back(std::move(*key));
    }
    // Longer forms first, so that no part of a longer key survives a shorter one's mark.
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& form : forms)
        replace_all(text, form);
    return text;
}

}  // namespace kelm
