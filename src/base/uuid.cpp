/*
 * Makes random version 4 UUIDs and converts UUIDs from and to text. try_new_v4 leaves a failure of
 * the random source to its caller, while new_v4 ends the process on it. Parsing picks the accepted
 * form by length and wrapper, then hands the bare digits to one shared reader.
 */
#include "base/uuid.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/text/hex.hpp"

namespace kelm::base::uuid {

namespace {

using text::hex_value;

// 32 hexadecimal digits, with hyphens exactly where `hyphens` says.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
    // The text is indexed without length checks, so callers must pass exactly 32 characters, or 36
    // with hyphens.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens come before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[pos] != '-')
                return std::nullopt;
            ++pos;
        }
        const int hi = hex_value(text[pos]);
        const int lo = hex_value(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return Uuid(bytes);
}

}  // namespace

Result<Uuid> Uuid::try_new_v4() {
    std::array<std::uint8_t, 16> bytes{};
    KELM_TRY_VOID(detail::fill_random(bytes.data(), bytes.size()));
    // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 hold the
    // variant, binary 10: 0xFF becomes 0x4F and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

Uuid Uuid::new_v4() {
    auto id = try_new_v4();
    if (!id.ok()) {
        std::fprintf(stderr, "cannot make a random identifier: %s\n", id.error().c_str());
        std::abort();
    }
    return id.value();
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == 32)
        return parse_digits(text, false);
    if (text.size() == 36)
        return parse_digits(text, true);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return parse_digits(text.substr(1, 36), true);
    // The prefix must match in lower case, though the digits may be in either case.
    if (text.size() == kUrn.size() + 36 && text.substr(0, kUrn.size()) == kUrn)
        return parse_digits(text.substr(kUrn.size()), true);
    return std::nullopt;
}

std::string Uuid::to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0x0F];
    }
    return out;
}

}  // namespace kelm::base::uuid
