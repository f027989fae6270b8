// Splitting a text at runs of Unicode white space, empty pieces dropped.
#pragma once

#include <string_view>
#include <vector>

#include "base/text/trim.hpp"
#include "base/text/utf.hpp"

namespace kelm::system {

// The pieces are views into `s`, so its buffer must outlive them. For "a  bc" the result is "a"
// and "bc".
inline std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // npos means no piece is open.
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        const auto ch = base::text::decode_utf8_at(s, i);
        // A malformed sequence counts as part of a piece, never as a separator.
        if (ch.valid && base::text::is_white_space(ch.code_point)) {
            if (start != std::string_view::npos)
                out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += ch.length;
    }
    // Text that ends without white space leaves its last piece open.
    if (start != std::string_view::npos)
        out.push_back(s.substr(start));
    return out;
}

}  // namespace kelm::system
