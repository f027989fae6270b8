/*
 * Converts between UTF-8 and UTF-16 and checks or repairs UTF-8. Everything that reads UTF-8 goes
 * through decode_utf8, which moves the position past what it consumed and reports validity beside
 * the character, so a genuine U+FFFD in the text can be told from a replacement. It consumes at
 * least one byte each time, which is why the loops over it end.
 */
#include "base/text/utf.hpp"

#include <cstdint>

namespace kelm::base::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    // The range of c picks the length: U+00E9 takes two bytes, 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
    // 0x29). The value is not checked, so the caller must pass a scalar value.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Decodes one scalar at `i`, advancing `i`; an invalid sequence consumes its maximal invalid
// prefix (at least one byte) and yields U+FFFD.
char32_t decode_utf8(std::string_view in, std::size_t& i, bool& valid) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    valid = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t c = 0;
    // Bounds for the second byte only. Raising lo after 0xE0 and 0xF0 rejects overlong forms;
    // lowering hi after 0xED rejects surrogates, and after 0xF4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // A continuation byte with no lead, or a byte that can never start a character (0xC0,
        // 0xC1, 0xF5 and up), is consumed alone.
        ++i;
        valid = false;
        return kReplacement;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
        if (j >= in.size()) {
            i = j;
            valid = false;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(in[j]);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) {
            // The byte that broke the sequence is not consumed: in E2 82 41 the first two bytes
            // give one U+FFFD and the 'A' is read next.
            i = j;
            valid = false;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i = j;
    return c;
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view in, std::size_t i) {
    const std::size_t start = i;
    bool valid = true;
    const char32_t c = decode_utf8(in, i, valid);
    return {c, i - start, valid};
}

Utf8Char decode_utf8_before(std::string_view in, std::size_t end) {
    std::size_t lead = end - 1;
    // Steps back over at most three continuation bytes, as a character has four bytes at most.
    while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(in[lead]) & 0xC0) == 0x80)
        --lead;
    const Utf8Char ch = decode_utf8_at(in, lead);
    // The character found must end exactly at `end`. In "A" followed by 0x80 the search lands on
    // 'A', whose length 1 falls short, so the stray byte is reported alone.
    if (!ch.valid || lead + ch.length != end)
        return {kReplacement, 1, false};
    return ch;
}

std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra step below
                // skips the low half.
                u = 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00);
                ++i;
            } else {
                u = kReplacement;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = kReplacement;
        }
        append_utf8(out, u);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    std::size_t i = 0;
    bool valid = true;
    while (i < in.size()) {
        char32_t c = decode_utf8(in, i, valid);
        if (c >= 0x10000) {
            // The reverse split: U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits
            // 0x200 give D83D DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string sanitize_utf8(std::string_view in) {
    if (is_valid_utf8(in))
        return std::string(in);
    std::string out;
    // Only a little slack: one invalid byte grows to the three bytes of U+FFFD, and the string
    // grows further if needed.
    out.reserve(in.size() + 8);
    std::size_t i = 0;
    bool valid = true;
    while (i < in.size()) {
        const std::size_t start = i;
        const char32_t c = decode_utf8(in, i, valid);
        if (valid)
            out.append(in.substr(start, i - start));
        else
            append_utf8(out, c);
    }
    return out;
}

bool is_valid_utf8(std::string_view in) {
    std::size_t i = 0;
    bool valid = true;
    while (i < in.size()) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            ++i;
            continue;
        }
        decode_utf8(in, i, valid);
        if (!valid)
            return false;
    }
    return true;
}

}  // namespace kelm::base::text
