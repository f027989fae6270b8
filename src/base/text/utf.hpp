// UTF-8 and UTF-16 conversion. Invalid input is never an error: each invalid sequence or lone
// surrogate becomes U+FFFD, as text from Windows is decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelm::base::text {

std::string utf16_to_utf8(std::u16string_view in);
std::u16string utf8_to_utf16(std::string_view in);
// Replaces invalid UTF-8 sequences with U+FFFD; valid text is returned unchanged.
std::string sanitize_utf8(std::string_view in);
bool is_valid_utf8(std::string_view in);

// One character read from UTF-8: an invalid sequence is its maximal invalid prefix (at least
// one byte) with `code_point` U+FFFD and `valid` false.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
// Reads the character that starts at byte `i` (i < in.size()).
Utf8Char decode_utf8_at(std::string_view in, std::size_t i);
// Reads the character that ends just before byte `end` (0 < end <= in.size()); a stretch that
// does not end in a whole valid character reads as one invalid byte.
Utf8Char decode_utf8_before(std::string_view in, std::size_t end);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace kelm::base::text
