#include "llm/keys.hpp"

#include "base/env.hpp"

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

}  // namespace kelm
