/*
 * Turns JSON text into values by moving a cursor, p_, from begin_ towards end_. A caller looks at
 * the next byte through peek_kind and calls the matching read; containers go through begin, a loop
 * of next_element or next_key with begin_value, and end. read_value builds a Value that way by
 * recursion, while skip_value walks the same grammar and keeps nothing. A failure returns false up
 * through the callers with the cause in error_. hold counts the memory of built values before it
 * is allocated.
 */
#include "base/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/text/hex.hpp"
#include "base/text/utf.hpp"

namespace kelm::base::json {

namespace {

// Marks the bytes a string may contain as they are: 0x20 to 0x7F except the quote and the
// backslash. Bytes from 0x80 stay false, so the string loops stop there and check them with
// utf8_length.
constexpr auto kPlainTable = [] {
    struct Table {
        bool v[256];
    } t{};
    for (int c = 0x20; c < 0x80; ++c)
        t.v[c] = true;
    t.v[static_cast<unsigned char>('"')] = false;
    t.v[static_cast<unsigned char>('\\')] = false;
    return t;
}();

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A sequence cut off by the end of the text is no match, so the byte at end is not read.
// utf8_length narrows lo and hi for the second byte after certain lead bytes.
bool is_cont(const char* p, const char* end, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (p >= end)
        return false;
    const auto c = static_cast<unsigned char>(*p);
    return c >= lo && c <= hi;
}

// Length of the valid UTF-8 sequence at p (whose first byte is >= 0x80), or 0.
int utf8_length(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(*p);
    // 0x80 to 0xBF are continuation bytes without a lead, and 0xC0 and 0xC1 could only start
    // overlong forms of ASCII.
    if (b0 < 0xC2)
        return 0;
    if (b0 < 0xE0)
        return is_cont(p + 1, end) ? 2 : 0;
    if (b0 < 0xF0) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate, so ED A0 80 (U+D800) gives 0.
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        return is_cont(p + 1, end, lo, hi) && is_cont(p + 2, end) ? 3 : 0;
    }
    if (b0 < 0xF5) {
        // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F
        // would pass U+10FFFF.
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return is_cont(p + 1, end, lo, hi) && is_cont(p + 2, end) && is_cont(p + 3, end) ? 4 : 0;
    }
    return 0;
}

// What a string holds outside itself: nothing while it fits the string's own small buffer.
std::size_t heap_bytes(std::size_t length) {
    // An empty string's capacity is the size of the built-in buffer, which differs between
    // standard libraries, so it is measured.
    static const std::size_t small = std::string().capacity();
    return length > small ? length + 1 : 0;
}

}  // namespace

// The product saturates instead of wrapping: the default factor times a text of two bytes would
// overflow, and a wrapped result would no longer mean unbounded. For an empty text the floor alone
// decides.
std::size_t Budget::bytes_for(std::size_t text_bytes) const {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    const std::size_t scaled =
        text_bytes != 0 && per_text_byte > most / text_bytes ? most : per_text_byte * text_bytes;
    return std::max(scaled, floor);
}

std::string found_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64:
            return found_integer(n.u);
        case Number::Kind::I64:
            return found_integer(n.i);
        case Number::Kind::F64:
            break;
    }
    return found_float(n.d);
}

constexpr TextSource::PeekTable TextSource::kPeek = [] {
    PeekTable t{};
    // Peek's first enumerator is Null, so entries left zeroed would announce null for bytes that
    // start no value.
    for (auto& e : t.v)
        e = Peek::Invalid;
    t.v[static_cast<unsigned char>('n')] = Peek::Null;
    t.v[static_cast<unsigned char>('t')] = Peek::True;
    t.v[static_cast<unsigned char>('f')] = Peek::False;
    t.v[static_cast<unsigned char>('-')] = Peek::Number;
    for (char c = '0'; c <= '9'; ++c)
        t.v[static_cast<unsigned char>(c)] = Peek::Number;
    t.v[static_cast<unsigned char>('"')] = Peek::String;
    t.v[static_cast<unsigned char>('[')] = Peek::Seq;
    t.v[static_cast<unsigned char>('{')] = Peek::Map;
    return t;
}();

// Rescans from the start to find line and column, so normal reading keeps no line count. `at` lies
// one past the last byte counted: in `[1 x` the x at offset 3 is reported with at = 4, hence
// column 4. When that last byte is a line feed, the result is column 0 of the next line.
bool TextSource::error_at(const char* at, std::string_view message) {
    error_ = Error{std::string(message)};
    if (content_)
        return false;
    const char* line_start = begin_;
    std::size_t line = 1;
    for (const char* q = begin_; q < at; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    error_.line = line;
    error_.column = static_cast<std::size_t>(at - line_start);
    return false;
}

bool TextSource::fail(Error e) {
    error_ = std::move(e);
    return fail_here();
}

// An error that already has a position keeps it, so an outer caller may call this again without
// moving the error.
bool TextSource::fail_here() {
    if (content_ || error_.has_position())
        return false;
    std::string message = std::move(error_.message);
    return error_consumed(message);
}

bool TextSource::hold(std::size_t bytes) {
    // held_ never exceeds limit_, so this subtraction cannot wrap, whereas held_ + bytes could.
    if (bytes > limit_ - held_)
        return fail(too_many_values(limit_, static_cast<std::size_t>(end_ - begin_)));
    held_ += bytes;
    return true;
}

// The old storage lives until the new one holds the elements, so both count while it grows.
template <typename T>
bool TextSource::make_room(std::vector<T>& items) {
    // Growing from 4 to 8 elements needs 12 in the budget for a moment, then the old 4 are
    // released. This must run before each emplace_back, or the vector would grow uncounted.
    const std::size_t capacity = items.capacity();
    if (items.size() < capacity)
        return true;
    const std::size_t grown = capacity == 0 ? 1 : 2 * capacity;
    if (!hold(grown * sizeof(T)))
        return false;
    items.reserve(grown);
    release(capacity * sizeof(T));
    return true;
}

// Less is not worth it: the copy needs both storages at once, which raises the peak.
template <typename T>
bool TextSource::fit(std::vector<T>& items) {
    // With capacity 8, six elements leave 2 unused and stay where they are, while five leave 3 and
    // are copied to a smaller block.
    const std::size_t capacity = items.capacity();
    const std::size_t unused = capacity - items.size();
    if (unused == 0 || unused <= capacity / 4)
        return true;
    if (!hold(items.size() * sizeof(T)))
        return false;
    items.shrink_to_fit();
    release(capacity * sizeof(T));
    return true;
}

// The caller has already consumed the first letter. A mismatching byte is consumed before failing,
// so the column includes it. What follows the word is not examined: in `nullx` the x is left to
// the next step, such as end_document.
bool TextSource::ident(const char* rest) {
    for (; *rest; ++rest) {
        if (p_ == end_)
            return error_consumed(syntax::eof_value);
        if (*p_++ != *rest)
            return error_consumed(syntax::expected_ident);
    }
    return true;
}

bool TextSource::read_null() {
    ++p_;
    return ident("ull");
}

// Relies on peek_kind having announced a boolean: a first byte other than t is taken as f. out is
// set before the word is checked, so it counts only on success.
bool TextSource::read_bool(bool& out) {
    if (*p_ == 't') {
        ++p_;
        out = true;
        return ident("rue");
    }
    ++p_;
    out = false;
    return ident("alse");
}

// One pass checks the grammar and gathers the digits. An integer that fits 64 bits is answered
// from them directly; the rest is converted by from_chars over the span from start to p_.
bool TextSource::read_number(Number& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative)
        ++p_;
    if (p_ == end_)
        return error_consumed(syntax::eof_value);
    const char first = *p_++;
    std::uint64_t significand = 0;
    bool overflow = false;
    int int_digits = 0;  // digits before the point, leading zero excluded
    if (first == '0') {
        if (p_ != end_ && is_digit(*p_))
            return error_peek(syntax::invalid_number);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        int_digits = 1;
        while (p_ != end_ && is_digit(*p_)) {
            const auto d = static_cast<std::uint64_t>(*p_ - '0');
            // Tests whether significand * 10 + d would pass the maximum without computing it.
            // After 1844674407370955161 a digit 5 still fits, and a 6 sets overflow.
            if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                overflow = true;
            if (!overflow)
                significand = significand * 10 + d;
            ++int_digits;
            ++p_;
        }
    } else {
        return error_consumed(syntax::invalid_number);
    }

    bool is_float = false;
    int frac_zeros = 0;  // zeros right after the point when the integer part is 0
    bool frac_nonzero = false;
    if (p_ != end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        const char* digits = p_;
        while (p_ != end_ && is_digit(*p_)) {
            if (*p_ != '0')
                frac_nonzero = true;
            else if (!frac_nonzero)
                ++frac_zeros;
            ++p_;
        }
        if (p_ == digits)
            return p_ == end_ ? error_peek(syntax::eof_value) : error_peek(syntax::invalid_number);
    }
    long exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        bool exp_negative = false;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
            exp_negative = *p_ == '-';
            ++p_;
        }
        if (p_ == end_)
            return error_consumed(syntax::eof_value);
        if (!is_digit(*p_++))
            return error_consumed(syntax::invalid_number);
        exponent = p_[-1] - '0';
        while (p_ != end_ && is_digit(*p_)) {
            // Growth stops once the value reaches 10^8, so it stays below 10^9 and fits a 32-bit
            // long. Further digits are still consumed.
            if (exponent < 100000000)
                exponent = exponent * 10 + (*p_ - '0');
            ++p_;
        }
        if (exp_negative)
            exponent = -exponent;
    }

    if (!is_float && !overflow) {
        if (!negative) {
            out.kind = Number::Kind::U64;
            out.u = significand;
            return true;
        }
        if (significand == 0) {
            // -0 is the integer zero.
            out.kind = Number::Kind::U64;
            out.u = 0;
            return true;
        }
        // The unsigned negation wraps, and the sign after the cast tells whether the value fits.
        // 9223372036854775808 becomes the smallest int64_t and stays an integer;
        // 9223372036854775809 becomes positive and takes the float branch.
        const auto neg = static_cast<std::int64_t>(0ULL - significand);
        if (neg >= 0) {
            // Magnitudes beyond the signed range read as floats.
            out.kind = Number::Kind::F64;
            out.d = -static_cast<double>(significand);
        } else {
            out.kind = Number::Kind::I64;
            out.i = neg;
        }
        return true;
    }
    double d = 0;
    // from_chars ignores the locale, and the scan above has limited the span to JSON's number
    // grammar, so words such as inf cannot reach it.
    auto r = std::from_chars(start, p_, d);
    // This code covers overflow and underflow alike, so the decimal magnitude separates them:
    // `1e400` gives 1 + 400 and fails, `1e-400` gives 1 - 400 and becomes zero, and `0.001e-400`
    // gives -400 - 2.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large fails; too small is zero.
        const long magnitude = int_digits > 0 ? int_digits + exponent : exponent - frac_zeros;
        if (magnitude > 0)
            return error_consumed(syntax::number_out_of_range);
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
        return error_consumed(syntax::number_out_of_range);
    }
    out.kind = Number::Kind::F64;
    out.d = d;
    return true;
}

// A string without escapes is returned as a view into the text, uncopied. The first backslash
// hands over to string_slow, which decodes into scratch_.
bool TextSource::read_string(std::string_view& out) {
    ++p_;  // the opening quote
    const char* start = p_;
    for (;;) {
        const char* q = p_;
        while (q != end_ && kPlainTable.v[static_cast<unsigned char>(*q)])
            ++q;
        p_ = q;
        if (q == end_)
            return error_consumed(syntax::eof_string);
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
            out = std::string_view(start, static_cast<std::size_t>(q - start));
            ++p_;
            return true;
        }
        if (c == '\\')
            return string_slow(start, out);
        if (c < 0x20) {
            ++p_;
            return error_consumed(syntax::control_character);
        }
        const int n = utf8_length(q, end_);
        if (n == 0) {
            ++p_;
            return error_consumed(syntax::invalid_unicode);
        }
        p_ += n;
    }
}

bool TextSource::hex4(unsigned& out) {
    // Fewer than four bytes left is reported as an end of text, whatever they are; moving p_ to
    // the end places the error there.
    if (end_ - p_ < 4) {
        p_ = end_;
        return error_consumed(syntax::eof_string);
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = text::hex_value(*p_++);
        if (h < 0)
            return error_consumed(syntax::invalid_escape);
        out = out * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// Entered with p_ on the first backslash and start just after the opening quote, so the prefix
// already checked is copied first. Each round then appends a run of plain bytes and handles the
// byte that stopped it.
bool TextSource::string_slow(const char* start, std::string_view& out) {
    scratch_.assign(start, p_);
    for (;;) {
        const char* q = p_;
        while (q != end_ && kPlainTable.v[static_cast<unsigned char>(*q)])
            ++q;
        scratch_.append(p_, q);
        p_ = q;
        if (q == end_)
            return error_consumed(syntax::eof_string);
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
            ++p_;
            out = scratch_;
            return true;
        }
        if (c < 0x20) {
            ++p_;
            return error_consumed(syntax::control_character);
        }
        if (c >= 0x80) {
            const int n = utf8_length(q, end_);
            if (n == 0) {
                ++p_;
                return error_consumed(syntax::invalid_unicode);
            }
            scratch_.append(q, static_cast<std::size_t>(n));
            p_ += n;
            continue;
        }
        // A backslash.
        ++p_;
        if (p_ == end_)
            return error_consumed(syntax::eof_string);
        const char e = *p_++;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                scratch_.push_back(e);
                break;
            case 'b':
                scratch_.push_back('\b');
                break;
            case 'f':
                scratch_.push_back('\f');
                break;
            case 'n':
                scratch_.push_back('\n');
                break;
            case 'r':
                scratch_.push_back('\r');
                break;
            case 't':
                scratch_.push_back('\t');
                break;
            case 'u': {
                unsigned n1 = 0;
                if (!hex4(n1))
                    return false;
                if (n1 >= 0xDC00 && n1 <= 0xDFFF)
                    return error_consumed(syntax::lone_leading_surrogate);
                if (n1 >= 0xD800 && n1 <= 0xDBFF) {
                    if (p_ == end_)
                        return error_consumed(syntax::eof_string);
                    if (*p_ != '\\') {
                        ++p_;
                        return error_consumed(syntax::unexpected_end_of_hex_escape);
                    }
                    ++p_;
                    if (p_ == end_)
                        return error_consumed(syntax::eof_string);
                    if (*p_ != 'u') {
                        ++p_;
                        return error_consumed(syntax::unexpected_end_of_hex_escape);
                    }
                    ++p_;
                    unsigned n2 = 0;
                    if (!hex4(n2))
                        return false;
                    if (n2 < 0xDC00 || n2 > 0xDFFF)
                        return error_consumed(syntax::lone_leading_surrogate);
                    text::append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
                } else {
                    text::append_utf8(scratch_, n1);
                }
                break;
            }
            default:
                return error_consumed(syntax::invalid_escape);
        }
    }
}

// A scalar is read in full so that the message can quote it; if it is malformed, its syntax error
// is reported instead. Before an array or object p_ stays on the bracket, so the column counts
// only the bytes in front of it.
bool TextSource::invalid_type(std::string_view expected) {
    switch (peek_kind()) {
        case Peek::Eof:
            return error_peek(syntax::eof_value);
        case Peek::Invalid:
            return error_peek(syntax::expected_value);
        case Peek::Null:
            if (!read_null())
                return false;
            return fail(json::invalid_type(found_null, expected));
        case Peek::True:
        case Peek::False: {
            bool b = false;
            if (!read_bool(b))
                return false;
            return fail(json::invalid_type(found_bool(b), expected));
        }
        case Peek::Number: {
            Number n;
            if (!read_number(n))
                return false;
            return fail(json::invalid_type(found_number(n), expected));
        }
        case Peek::String: {
            std::string_view s;
            if (!read_string(s))
                return false;
            return fail(json::invalid_type(found_string(s), expected));
        }
        case Peek::Seq:
            return fail(json::invalid_type(found_sequence, expected));
        case Peek::Map:
            return fail(json::invalid_type(found_map, expected));
    }
    return false;
}

bool TextSource::begin_seq() {
    // The count starts at 128 and reaches 0 on the 128th open container. begin_map draws on the
    // same counter, and the matching end call gives the level back.
    if (--remaining_depth_ == 0)
        return error_peek(syntax::recursion_limit);
    ++p_;
    return true;
}

// When has is true, p_ stands on the first byte of the element. The closing bracket is left in
// place for end_seq.
bool TextSource::next_element(SeqState& st, bool& has) {
    skip_ws();
    if (p_ == end_)
        return error_peek(syntax::eof_list);
    if (*p_ == ']') {
        has = false;
        return true;
    }
    // Only the first element comes without a comma. `[,1]` passes here and fails when the element
    // is read.
    if (st.first) {
        st.first = false;
    } else if (*p_ == ',') {
        ++p_;
        skip_ws();
    } else {
        return error_peek(syntax::expected_list_comma_or_end);
    }
    if (p_ == end_)
        return error_peek(syntax::eof_value);
    if (*p_ == ']')
        return error_peek(syntax::trailing_comma);
    has = true;
    return true;
}

// After a full loop over next_element the bracket is next. The other branches serve callers that
// stop after a fixed count: with two wanted, `[1,2,3]` fails as trailing characters and `[1,2,]`
// as a trailing comma.
bool TextSource::end_seq() {
    skip_ws();
    if (p_ == end_)
        return error_peek(syntax::eof_list);
    if (*p_ == ']') {
        ++p_;
        ++remaining_depth_;
        return true;
    }
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']')
            return error_peek(syntax::trailing_comma);
    }
    return error_peek(syntax::trailing_characters);
}

// st must be the state used for the elements already read, because it decides whether a comma is
// due. In content mode the surplus is skipped and counted: with two wanted, `[1,2,3,4]` reports a
// length of 4.
bool TextSource::end_fixed_seq(SeqState& st, std::size_t consumed) {
    if (!content_)
        return end_seq();
    std::size_t extra = 0;
    for (;;) {
        bool has = false;
        if (!next_element(st, has))
            return false;
        if (!has)
            break;
        if (!skip_value())
            return false;
        ++extra;
    }
    if (!end_seq())
        return false;
    if (extra != 0)
        return fail(invalid_length(consumed + extra, elements_in_sequence(consumed)));
    return true;
}

bool TextSource::begin_map() {
    if (--remaining_depth_ == 0)
        return error_peek(syntax::recursion_limit);
    ++p_;
    return true;
}

// Leaves p_ after the key's closing quote, so begin_value must follow to take the colon. The
// closing brace stays unread for end_map.
bool TextSource::next_key(MapState& st, std::string_view& key, bool& has) {
    skip_ws();
    if (p_ == end_)
        return error_peek(syntax::eof_object);
    if (*p_ == '}') {
        has = false;
        return true;
    }
    if (st.first) {
        st.first = false;
    } else if (*p_ == ',') {
        ++p_;
        skip_ws();
    } else {
        return error_peek(syntax::expected_object_comma_or_end);
    }
    if (p_ == end_)
        return error_peek(syntax::eof_value);
    if (*p_ == '"') {
        has = true;
        return read_string(key);
    }
    if (*p_ == '}')
        return error_peek(syntax::trailing_comma);
    return error_peek(syntax::key_must_be_a_string);
}

bool TextSource::begin_value() {
    skip_ws();
    if (p_ == end_)
        return error_peek(syntax::eof_object);
    if (*p_ != ':')
        return error_peek(syntax::expected_colon);
    ++p_;
    return true;
}

bool TextSource::end_map() {
    skip_ws();
    if (p_ == end_)
        return error_peek(syntax::eof_object);
    if (*p_ == '}') {
        ++p_;
        ++remaining_depth_;
        return true;
    }
    if (*p_ == ',')
        return error_peek(syntax::trailing_comma);
    return error_peek(syntax::trailing_characters);
}

// Anything but the brace after the single member, a comma included, is an expected-value error.
bool TextSource::end_enum_map() {
    skip_ws();
    if (p_ == end_)
        return error_consumed(syntax::eof_object);
    if (*p_ != '}') {
        ++p_;
        return error_consumed(syntax::expected_value);
    }
    ++p_;
    ++remaining_depth_;
    return true;
}

bool TextSource::map_size(std::size_t& n) {
    // The mark saves the depth too, since begin_map lowers it and no end_map raises it here. Both
    // are restored only on success.
    const Mark m = mark();
    n = 0;
    if (!begin_map())
        return false;
    MapState st;
    for (;;) {
        std::string_view key;
        bool has = false;
        if (!next_key(st, key, has))
            return false;
        if (!has)
            break;
        if (!begin_value() || !skip_value())
            return false;
        // A repeated key counts each time, so n may exceed the number of distinct keys.
        ++n;
    }
    rewind(m);
    return true;
}

// This and skip_value call each other; the depth limit in begin_seq and begin_map bounds the
// recursion.
bool TextSource::skip_container(bool array) {
    if (array) {
        if (!begin_seq())
            return false;
        SeqState st;
        for (;;) {
            bool has = false;
            if (!next_element(st, has))
                return false;
            if (!has)
                return end_seq();
            if (!skip_value())
                return false;
        }
    }
    if (!begin_map())
        return false;
    MapState st;
    for (;;) {
        std::string_view key;
        bool has = false;
        if (!next_key(st, key, has))
            return false;
        if (!has)
            return end_map();
        if (!begin_value() || !skip_value())
            return false;
    }
}

// Skipped values are checked as strictly as read ones, so a bad escape or an out-of-range number
// fails here too. Nothing is charged to the budget.
bool TextSource::skip_value() {
    switch (peek_kind()) {
        case Peek::Eof:
            return error_peek(syntax::eof_value);
        case Peek::Invalid:
            return error_peek(syntax::expected_value);
        case Peek::Null:
            return read_null();
        case Peek::True:
        case Peek::False: {
            bool b = false;
            return read_bool(b);
        }
        case Peek::Number: {
            Number n;
            return read_number(n);
        }
        case Peek::String: {
            std::string_view s;
            return read_string(s);
        }
        case Peek::Seq:
            return skip_container(true);
        case Peek::Map:
            return skip_container(false);
    }
    return false;
}

// An array or object is built in a local vector and moved into out only once complete, so a
// failure inside drops its elements.
bool TextSource::read_value(Value& out) {
    auto& data = out.data();
    switch (peek_kind()) {
        case Peek::Eof:
            return error_peek(syntax::eof_value);
        case Peek::Invalid:
            return error_peek(syntax::expected_value);
        case Peek::Null:
            data.emplace<std::monostate>();
            return read_null();
        case Peek::True:
        case Peek::False: {
            bool b = false;
            if (!read_bool(b))
                return false;
            data.emplace<bool>(b);
            return true;
        }
        case Peek::Number: {
            Number n;
            if (!read_number(n))
                return false;
            switch (n.kind) {
                case Number::Kind::U64:
                    data.emplace<std::uint64_t>(n.u);
                    break;
                case Number::Kind::I64:
                    data.emplace<std::int64_t>(n.i);
                    break;
                case Number::Kind::F64:
                    data.emplace<double>(n.d);
                    break;
            }
            return true;
        }
        case Peek::String: {
            std::string_view s;
            if (!read_string(s) || !hold(heap_bytes(s.size())))
                return false;
            data.emplace<std::string>(s);
            return true;
        }
        case Peek::Seq: {
            if (!begin_seq())
                return false;
            Array items;
            SeqState st;
            for (;;) {
                bool has = false;
                if (!next_element(st, has))
                    return false;
                if (!has)
                    break;
                // Nested reads do not touch items, so the reference from emplace_back stays valid
                // while the element is filled in place.
                if (!make_room(items) || !read_value(items.emplace_back()))
                    return false;
            }
            if (!end_seq() || !fit(items))
                return false;
            data.emplace<Array>(std::move(items));
            return true;
        }
        case Peek::Map: {
            if (!begin_map())
                return false;
            std::vector<Member> members;
            MapState st;
            for (;;) {
                std::string_view key;
                bool has = false;
                if (!next_key(st, key, has))
                    return false;
                if (!has)
                    break;
                if (!make_room(members) || !hold(heap_bytes(key.size())))
                    return false;
                // The key is copied before the value is read, because a string in the value may
                // overwrite scratch_, where an escaped key lies.
                Member& m = members.emplace_back(std::string(key), Value());
                if (!begin_value() || !read_value(m.second))
                    return false;
            }
            if (!end_map() || !fit(members))
                return false;
            // Members out of key order are sorted through a buffer of half of them.
            const std::size_t sort_buffer = (members.size() + 1) / 2 * sizeof(Member);
            // Five members count (5 + 1) / 2 = 3 extra while from_members runs. The amount is held
            // even if the keys prove to be in order, which is not known yet.
            if (!hold(sort_buffer))
                return false;
            data.emplace<Object>(Object::from_members(std::move(members)));
            release(sort_buffer);
            return true;
        }
    }
    return false;
}

bool TextSource::end_document() {
    skip_ws();
    if (p_ != end_)
        return error_peek(syntax::trailing_characters);
    return true;
}

// The short circuit keeps end_document from replacing the error of a failed read. The result owns
// its strings, so text need not outlive the call.
Result<Value, Error> parse(std::string_view text, Budget budget) {
    TextSource src(text, budget);
    Value v;
    if (!src.read_value(v) || !src.end_document())
        return err(src.take_error());
    return v;
}

}  // namespace kelm::base::json
