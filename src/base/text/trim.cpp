/*
 * Trims white space by decoding inward from each end until a character is invalid or not white
 * space.
 */
#include "base/text/trim.hpp"

#include "base/text/unicode_tables.hpp"
#include "base/text/utf.hpp"

namespace kelm::base::text {

bool is_white_space(char32_t c) {
    return tables::in_ranges(tables::kWhiteSpace, tables::kWhiteSpace_size, c);
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char ch = decode_utf8_at(text, i);
        if (!ch.valid || !is_white_space(ch.code_point))
            break;
        i += ch.length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    // The check also keeps decode_utf8_before within its precondition that end is above 0.
    while (end > 0) {
        const Utf8Char ch = decode_utf8_before(text, end);
        if (!ch.valid || !is_white_space(ch.code_point))
            break;
        end -= ch.length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    // Text that is all white space is already empty after trim_start, so trim_end returns at once.
    return trim_end(trim_start(text));
}

}  // namespace kelm::base::text
