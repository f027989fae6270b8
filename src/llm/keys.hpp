// The API-key lookups of the two language-model back ends, part of the library's root module.
// Each reads its variable at the time of the call: a present value (valid Unicode) is the key as
// it stands, empty or not. When the variable is absent, the deployment's default key is used,
// read from its own setting (KELM_DEFAULT_ANTHROPIC_API_KEY, KELM_DEFAULT_GEMINI_API_KEY); no
// key is compiled into the program, so without either setting there is no key.
#pragma once

#include <optional>
#include <string>

namespace kelm {

std::optional<std::string> anthropic_api_key();
std::optional<std::string> gemini_api_key();

}  // namespace kelm
