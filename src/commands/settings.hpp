// The settings commands: whether a language-model key is available, and the speech service's key
// for the front end. Neither fails.
#pragma once

#include <string>

namespace kelm::commands::settings {

// Whether the Anthropic key lookup yields a key; the key itself never leaves the native side.
bool check_api_key();
// The speech key (empty text when there is none).
std::string get_deepgram_key();

}  // namespace kelm::commands::settings
