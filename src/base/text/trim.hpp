// Trimming of Unicode white space (the White_Space property: tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). The
// results are views into the argument. Bytes that are not valid UTF-8 are never white space.
#pragma once

#include <string_view>

namespace kelm::base::text {

bool is_white_space(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace kelm::base::text
