#include "base/json/error.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace kelm::base::json {

std::string Error::to_string() const {
    // Only the line decides: column 0 with a nonzero line is still a place and is printed.
    if (!has_position())
        return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

Error missing_field(std::string_view key) {
    return {fmt::format("missing field `{}`", key)};
}

Error duplicate_field(std::string_view key) {
    return {fmt::format("duplicate field `{}`", key)};
}

Error invalid_type(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found, expected)};
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    // An empty list must be caught here, since one_of would return a bare "one of " for it.
    if (expected.empty())
        return {fmt::format("unknown variant `{}`, there are no variants", escape_controls(name))};
    return {
        fmt::format("unknown variant `{}`, expected {}", escape_controls(name), one_of(expected))};
}

Error too_many_values(std::size_t limit, std::size_t text_bytes) {
    return {fmt::format(
        "too many values: reading them would take more than {} bytes of memory for {} bytes of "
        "text",
        limit, text_bytes)};
}

std::string one_of(std::span<const std::string_view> names) {
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Reached with three or more names, or with none: a, b and c give "one of `a`, `b`, `c`".
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out.append(", ");
        fmt::format_to(std::back_inserter(out), "`{}`", names[i]);
    }
    return out;
}

// Only 1 takes the singular, so 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t n) {
    return n == 1 ? std::string("1 element in sequence")
                  : fmt::format("{} elements in sequence", n);
}

std::string found_string(std::string_view s) {
    std::string out = "string ";
    append_quote_debug(out, s);
    return out;
}

std::string found_integer(std::uint64_t n) {
    return fmt::format("integer `{}`", n);
}

// With both 64-bit overloads, a plain int argument is ambiguous and must be cast to one of them.
std::string found_integer(std::int64_t n) {
    return fmt::format("integer `{}`", n);
}

std::string found_float(double d) {
    return fmt::format("floating point `{}`", format_double(d));
}

std::string found_bool(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}

// Dispatches on the alternative held; arrays and objects are named by kind alone, so their
// contents never reach the message.
std::string found(const Value& v) {
    struct Visit {
        std::string operator()(std::monostate) const { return std::string(found_null); }
        std::string operator()(bool b) const { return found_bool(b); }
        std::string operator()(std::int64_t i) const { return found_integer(i); }
        std::string operator()(std::uint64_t u) const { return found_integer(u); }
        std::string operator()(double d) const { return found_float(d); }
        // Without this overload a float would be promoted to double and shown by found_float,
        // where 0.1f is about 0.100000001490116.
        std::string operator()(float f) const {
            return fmt::format("floating point `{}`", format_float(f));
        }
        std::string operator()(const std::string& s) const { return found_string(s); }
        std::string operator()(const Array&) const { return std::string(found_sequence); }
        std::string operator()(const Object&) const { return std::string(found_map); }
    };
    return std::visit(Visit{}, v.data());
}

}  // namespace kelm::base::json
