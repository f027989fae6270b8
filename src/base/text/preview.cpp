/*
 * Shortens text to a byte or character limit by decoding from the start, returning views that live
 * only as long as the caller's text.
 */
#include "base/text/preview.hpp"

#include "base/text/utf.hpp"

namespace kelm::base::text {

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text.size();
    std::size_t i = 0;
    while (i < max_bytes) {
        // For "a€" (4 bytes) and a limit of 3, the second step would reach 4, so the cut stays at
        // 1.
        const std::size_t next = i + decode_utf8_at(text, i).length;
        if (next > max_bytes)
            break;
        i = next;
    }
    return i;
}

std::string_view preview(std::string_view text, std::size_t max_bytes) {
    return text.substr(0, floor_char_boundary(text, max_bytes));
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_chars && i < text.size(); ++n)
        i += decode_utf8_at(text, i).length;
    return text.substr(0, i);
}

}  // namespace kelm::base::text
