// UUIDs: random version-4 identifiers (execution ids, session ids, installation ids) and the
// parser for the usual textual forms. Randomness comes from the operating system's
// cryptographic source only (getrandom on Linux, BCryptGenRandom on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::base::uuid {

class Uuid {
  public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // 16 random bytes with the version (0100) and variant (10) bits set; fails only when the
    // operating system cannot supply randomness.
    static Result<Uuid> try_new_v4();
    // As try_new_v4, for callers that cannot fail: a random source that does not answer ends
    // the process with a message, as running out of memory would.
    static Uuid new_v4();

    // Accepts 36 characters with hyphens (8-4-4-4-12), 32 hexadecimal digits, the hyphenated
    // form in braces, or the hyphenated form behind "urn:uuid:"; digits in either case.
    static std::optional<Uuid> parse(std::string_view text);

    // The 36-character lower-case hyphenated form.
    std::string to_string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    // The version number in the high four bits of byte 6.
    int version() const { return bytes_[6] >> 4; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

namespace detail {
// Fills the buffer from the operating system's random source (one file per build).
Result<void> fill_random(std::uint8_t* data, std::size_t size);
}  // namespace detail

}  // namespace kelm::base::uuid
