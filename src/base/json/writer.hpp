// JSON text out. Compact by default; the pretty form indents by two spaces and puts one member
// or element per line. Strings are written as UTF-8 with only \" \\ \n \r \t \b \f and \u00XX
// (other control characters) escaped; invalid UTF-8 becomes U+FFFD. Floats are written in their
// shortest round-trip form (32-bit floats in their own): 1.0, 1.5, 0.001, 1e20, 1.5e-7; a float
// that is not finite is written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::base::json {

class Value;
class Written;

void append_double(std::string& out, double d);
void append_float(std::string& out, float f);
std::string format_double(double d);
std::string format_float(float f);
// The quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view s);

class Writer {
  public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void integer(std::uint64_t u);
    void f64(double d);
    void f32(float f);
    void string(std::string_view s);
    void value(const Value& v);
    // A value this module wrote before, as it stands.
    void written(const Written& w);

    void begin_array();
    void end_array();
    void begin_object();
    // The next value written is this member's.
    void key(std::string_view k);
    void end_object();

  private:
    void before_value();
    void newline_indent(std::size_t depth);

    std::string& out_;
    bool pretty_;
    // Per open container: whether it has an element yet. A key leaves the next value pending.
    std::vector<bool> has_items_;
    bool after_key_ = false;
};

}  // namespace kelm::base::json
