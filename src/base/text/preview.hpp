// Shortened forms of long texts for logs and messages. A cut never falls inside a character:
// it moves back to the start of the character it would split. A stretch that is not valid
// UTF-8 counts as the characters its replacement would give (see decode_utf8_at).
#pragma once

#include <cstddef>
#include <string_view>

namespace kelm::base::text {

// The largest character boundary at or below `max_bytes` (the whole length when shorter).
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);
// The text cut at that boundary.
std::string_view preview(std::string_view text, std::size_t max_bytes);
// The first `max_chars` characters (Unicode scalar values), or the whole text when shorter.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace kelm::base::text
