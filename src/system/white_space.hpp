// Splitting a text at runs of Unicode white space, empty pieces dropped.
#pragma once

#include <string_view>
#include <vector>

#include "base/text/trim.hpp"

namespace kelm::system {

// The code point at `at` and its length in bytes; an invalid sequence is one byte that is no
// white space.
inline std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || at + len > s.size())
        return {0xFFFFFFFF, 1};
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto cont = static_cast<unsigned char>(s[at + i]);
        if ((cont & 0xC0) != 0x80)
            return {0xFFFFFFFF, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, len};
}

inline std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        const auto [c, len] = decode_at(s, i);
        if (base::text::is_white_space(c)) {
            if (start != std::string_view::npos)
                out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos)
        out.push_back(s.substr(start));
    return out;
}

}  // namespace kelm::system
