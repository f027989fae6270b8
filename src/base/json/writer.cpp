/*
 * Appends JSON text to a caller's string, piece by piece. Every value and key first passes through
 * before_value, which works out from the stack of open containers and the pending-key flag whether
 * a comma or a new line is due. Calls must therefore nest: each end closes the latest begin, and
 * inside an object a key comes before each value. Floats and strings are formatted by free
 * functions that can also be used without a Writer.
 */
#include "base/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json/value.hpp"
#include "base/json/written.hpp"
#include "base/text/utf.hpp"

namespace kelm::base::json {

namespace {

// Lays out the shortest digits of a scientific form ("d.ddde±x") as the project writes floats.
void lay_out(std::string& out, const char* first, const char* last) {
    if (*first == '-') {
        out.push_back('-');
        ++first;
    }
    // Shortest round-trip digits number at most 17 for a double, so 32 is ample.
    char digits[32];
    int n = 0;
    const char* p = first;
    for (; p != last && *p != 'e'; ++p) {
        if (*p != '.')
            digits[n++] = *p;
    }
    int exp10 = 0;
    if (p != last) {
        // from_chars rejects a leading plus sign, so it is stepped over; a minus is left for it to
        // read.
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), last, exp10);
    }
    const int k = exp10 + 1;  // value = 0.d1..dn x 10^k
    // Whole numbers below 1e16 are padded with zeros and keep ".0", so they read back as floats:
    // 1e15 has n = 1 and k = 16 and gets 15 zeros. 1e16 has k = 17 and falls through to the
    // exponent form.
    if (n <= k && k <= 16) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(k - n), '0');
        out.append(".0");
    } else if (0 < k && k <= 16) {
        // The point falls inside the digits: 12.5 has digits 125 and k = 2, giving 12 and then 5.
        out.append(digits, static_cast<std::size_t>(k));
        out.push_back('.');
        out.append(digits + k, static_cast<std::size_t>(n - k));
    } else if (-5 < k && k <= 0) {
        // Small fractions get -k zeros after the point: 0.001 arrives as 1e-03, so k = -2 and the
        // result is 0.001. The smallest power written this way is 1e-5, where k = -4.
        out.append("0.");
        out.append(static_cast<std::size_t>(-k), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out.push_back('e');
        char buf[8];
        // Back to the exponent of the d.ddd form. to_chars writes no plus sign and no leading
        // zeros, so 1e+20 becomes 1e20 and 1.5e-07 becomes 1.5e-7.
        auto r = std::to_chars(buf, buf + sizeof buf, k - 1);
        out.append(buf, r.ptr);
    }
}

template <typename F>
void append_floating(std::string& out, F f) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(f)) {
        out.append("null");
        return;
    }
    if (f == 0) {
        out.append(std::signbit(f) ? "-0.0" : "0.0");
        return;
    }
    char buf[64];
    // The overload follows F, so a float gets the shortest digits that identify it as a float;
    // widened to double first, 0.8f would come out as 0.800000011920929.
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    lay_out(out, buf, r.ptr);
}

constexpr char kHex[] = "0123456789abcdef";

// 0: as is; 'u': \u00XX; otherwise the letter after the backslash.
constexpr auto kEscape = [] {
    struct Table {
        char v[256];
    } t{};
    for (int c = 0; c < 0x20; ++c)
        t.v[c] = 'u';
    t.v[static_cast<unsigned char>('"')] = '"';
    t.v[static_cast<unsigned char>('\\')] = '\\';
    t.v[static_cast<unsigned char>('\n')] = 'n';
    t.v[static_cast<unsigned char>('\r')] = 'r';
    t.v[static_cast<unsigned char>('\t')] = 't';
    t.v[0x08] = 'b';
    t.v[0x0c] = 'f';
    return t;
}();

// Bytes that need no escape are copied in runs: run marks the first byte not yet written, and is
// flushed before each escape and once at the end.
void append_escaped(std::string& out, std::string_view s) {
    const char* run = s.data();
    const char* end = s.data() + s.size();
    for (const char* p = run; p != end; ++p) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed;
        // their entries are 0, so UTF-8 sequences pass through whole.
        const char e = kEscape.v[static_cast<unsigned char>(*p)];
        if (e == 0)
            continue;
        out.append(run, p);
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            // Two hex digits suffice because only bytes below 0x20 get here: 0x1f ends in 1f.
            const auto c = static_cast<unsigned char>(*p);
            out.append("00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        run = p + 1;
    }
    out.append(run, end);
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

void append_double(std::string& out, double d) {
    append_floating(out, d);
}

void append_float(std::string& out, float f) {
    append_floating(out, f);
}

std::string format_double(double d) {
    std::string s;
    append_double(s, d);
    return s;
}

std::string format_float(float f) {
    std::string s;
    append_float(s, f);
    return s;
}

void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    // ASCII is already valid UTF-8, so the simple byte test spares most strings the full check,
    // and only invalid text is copied for repair.
    if (is_ascii(s) || text::is_valid_utf8(s))
        append_escaped(out, s);
    else
        append_escaped(out, text::sanitize_utf8(s));
    out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    // The key has already placed the comma and indentation for this member, so its value follows
    // directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container takes no separator.
    if (has_items_.empty())
        return;
    if (has_items_.back())
        out_.push_back(',');
    has_items_.back() = true;
    if (pretty_)
        newline_indent(has_items_.size());
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::integer(std::int64_t i) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
}

void Writer::integer(std::uint64_t u) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
}

void Writer::f64(double d) {
    before_value();
    append_double(out_, d);
}

void Writer::f32(float f) {
    before_value();
    append_float(out_, f);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    has_items_.push_back(false);
}

void Writer::end_array() {
    // Read before the pop discards it. An empty container stays [] even in pretty form, while a
    // filled one puts its bracket on a new line at the depth left after the pop, level with the
    // line that opened it.
    const bool had = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had)
        newline_indent(has_items_.size());
    out_.push_back(']');
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    has_items_.push_back(false);
}

void Writer::key(std::string_view k) {
    before_value();
    append_quoted(out_, k);
    out_.push_back(':');
    if (pretty_)
        out_.push_back(' ');
    // Set last, since before_value above would otherwise consume it for the key itself.
    after_key_ = true;
}

void Writer::end_object() {
    const bool had = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had)
        newline_indent(has_items_.size());
    out_.push_back('}');
}

void Writer::value(const Value& v) {
    struct Visit {
        Writer& w;
        void operator()(std::monostate) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        void operator()(std::int64_t i) const { w.integer(i); }
        void operator()(std::uint64_t u) const { w.integer(u); }
        void operator()(double d) const { w.f64(d); }
        void operator()(float f) const { w.f32(f); }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const Array& a) const {
            w.begin_array();
            for (const auto& e : a)
                w.value(e);
            w.end_array();
        }
        void operator()(const Object& o) const {
            w.begin_object();
            for (const auto& [k, e] : o) {
                w.key(k);
                w.value(e);
            }
            w.end_object();
        }
    };
    // Containers recurse through value(), so nesting depth uses call stack.
    std::visit(Visit{*this}, v.data());
}

void Writer::written(const Written& w) {
    before_value();
    // Pasted verbatim: pretty form places the text but does not re-indent its inside.
    out_.append(w.text());
}

}  // namespace kelm::base::json
