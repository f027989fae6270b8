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
    while (end > 0) {
        // White space is at most three bytes long; look for its first byte.
        std::size_t lead = end - 1;
        while (lead > 0 && end - lead < 3 &&
               (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        const Utf8Char ch = decode_utf8_at(text, lead);
        if (!ch.valid || lead + ch.length != end || !is_white_space(ch.code_point))
            break;
        end = lead;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

}  // namespace kelm::base::text
