// Full Unicode lower-casing, the one case folding of the program: names, titles, selectors,
// key names and settings are compared by lower-casing both sides. Every character takes its
// lower-case mapping (the simple mappings plus the unconditional multi-character ones, so
// U+0130 becomes "i\u0307"), and a capital sigma becomes the final sigma at the end of a word.
// The result may be longer or shorter in bytes than the input. Bytes that are not valid UTF-8
// are copied through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kelm::base::text {

std::string to_lowercase(std::string_view text);

// Both sides lower-cased, then compared byte for byte.
bool equals_ci(std::string_view a, std::string_view b);
// Both sides lower-cased, then a plain substring test; an empty needle is always found.
bool contains_ci(std::string_view haystack, std::string_view needle);

// The character properties behind the final-sigma rule.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

}  // namespace kelm::base::text
