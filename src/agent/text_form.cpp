/*
 * Quotes text for one-line display by decoding it one code point at a time and replacing those
 * that would break the line, end the quotes or not show up.
 */
#include "agent/text_form.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/text/utf.hpp"

namespace kelm::agent::text_form {

namespace {

// Both ends are included.
bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

// Control, format and the common combining-mark blocks; letters of every script stay as they are.
bool needs_escape(char32_t c) {
    return c < 0x20 || in(c, 0x7F, 0x9F) || c == 0xAD || in(c, 0x300, 0x36F) ||
           in(c, 0x483, 0x489) || in(c, 0x591, 0x5BD) || in(c, 0x610, 0x61A) ||
           in(c, 0x64B, 0x65F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) ||
           in(c, 0x200B, 0x200F) || in(c, 0x2028, 0x202E) || in(c, 0x2060, 0x2064) ||
           in(c, 0x20D0, 0x20FF) || in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || c == 0xFEFF ||
           in(c, 0xE0000, 0xE007F);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    // Room for the two quotes; escapes can still make the string grow.
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto ch = base::text::decode_utf8_at(text, i);
        // Steps by the bytes of the decoded character, so a multi-byte one is handled whole;
        // progress depends on this length being above zero.
        i += ch.length;
        const char32_t c = ch.code_point;
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (needs_escape(c))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    base::text::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

}  // namespace kelm::agent::text_form
