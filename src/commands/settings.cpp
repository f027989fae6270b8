/*
 * Passes key lookups through, reducing the Anthropic one to yes or no.
 */
#include "commands/settings.hpp"

#include "llm/keys.hpp"

namespace kelm::commands::settings {

bool check_api_key() {
    return anthropic_api_key().has_value();
}

std::string get_deepgram_key() {
    return deepgram_api_key();
}

}  // namespace kelm::commands::settings
