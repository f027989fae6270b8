// The reader's and decoder's error: a message and, when it came from reading a text, the place
// where reading stopped (1-based line; column = bytes of that line consumed). Its text is
// "{message} at line {line} column {column}", or the message alone when there is no place.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelm::base::json {

class Value;

struct Error {
    std::string message;
    std::size_t line = 0;  // 0: no position
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    std::string to_string() const;
    // Lets a json::Error flow into Result<T, std::string> through err()/KELM_TRY.
    operator std::string() const { return to_string(); }
};

// The texts of the decoder. `found` and `expected` are whole descriptions ("integer `5`", "u8").
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// The reader's, when the values would pass the budget of the text (see Budget in reader.hpp).
Error too_many_values(std::size_t limit, std::size_t text_bytes);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// "1 element in sequence", "{} elements in sequence".
std::string elements_in_sequence(std::size_t n);

// What was found, as the error texts describe it.
std::string found_string(std::string_view s);  // string "..." (debug-quoted)
std::string found_integer(std::uint64_t n);    // integer `n`
std::string found_integer(std::int64_t n);
std::string found_float(double d);  // floating point `1.5`, `3.0`
std::string found_bool(bool b);     // boolean `true`
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
std::string found(const Value& v);

// Syntax error texts of the reader.
namespace syntax {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

}  // namespace kelm::base::json

template <>
struct fmt::formatter<kelm::base::json::Error> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const kelm::base::json::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
