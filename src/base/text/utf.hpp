// UTF-8 and UTF-16 conversion. Invalid input is never an error: each invalid sequence or lone
// surrogate becomes U+FFFD, as text from Windows is decoded.
#pragma once

#include <string>
#include <string_view>

namespace kelm::base::text {

std::string utf16_to_utf8(std::u16string_view in);
std::u16string utf8_to_utf16(std::string_view in);
// Replaces invalid UTF-8 sequences with U+FFFD; valid text is returned unchanged.
std::string sanitize_utf8(std::string_view in);
bool is_valid_utf8(std::string_view in);

}  // namespace kelm::base::text
