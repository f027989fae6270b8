/*
 * Renders a JSON value, or a plain string, as readable text for messages. A visitor walks the
 * value recursively and appends to one output string, so nested arrays and objects need no
 * temporaries. Strings and object keys share the escaping routine that also serves the two string
 * functions; a flag tells it whether quotes and backslashes need a backslash.
 */
#include "base/json/debug.hpp"

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf.hpp"

namespace kelm::base::json {

namespace {

void append_debug(std::string& out, const Value& v) {
    struct Visit {
        std::string& out;
        void operator()(std::monostate) const { out.append("Null"); }
        void operator()(bool b) const { out.append(b ? "Bool(true)" : "Bool(false)"); }
        void operator()(std::int64_t i) const {
            fmt::format_to(std::back_inserter(out), "Number({})", i);
        }
        void operator()(std::uint64_t u) const {
            fmt::format_to(std::back_inserter(out), "Number({})", u);
        }
        void operator()(double d) const {
            out.append("Number(");
            append_double(out, d);
            out.push_back(')');
        }
        // Kept apart from double because widening changes the digits: 0.1f as a double is
        // 0.10000000149011612.
        void operator()(float f) const {
            out.append("Number(");
            append_float(out, f);
            out.push_back(')');
        }
        void operator()(const std::string& s) const {
            out.append("String(");
            append_quote_debug(out, s);
            out.push_back(')');
        }
        void operator()(const Array& a) const {
            out.append("Array [");
            bool first = true;
            for (const auto& e : a) {
                if (!first)
                    out.append(", ");
                first = false;
                append_debug(out, e);
            }
            out.push_back(']');
        }
        void operator()(const Object& o) const {
            out.append("Object {");
            bool first = true;
            for (const auto& [k, e] : o) {
                if (!first)
                    out.append(", ");
                first = false;
                append_quote_debug(out, k);
                out.append(": ");
                append_debug(out, e);
            }
            out.push_back('}');
        }
    };
    std::visit(Visit{out}, v.data());
}

}  // namespace

std::string debug_form(const Value& v) {
    std::string out;
    append_debug(out, v);
    return out;
}

namespace {

// The debug form's escapes; quotes and backslashes only inside a quoted string.
void append_escaped(std::string& out, std::string_view in, bool quoted) {
    // Stays empty for valid input, which is then read in place without a copy. Only invalid input
    // is repaired, and that is never empty, so an empty result can serve as the sign for "use the
    // original".
    const std::string fixed = text::is_valid_utf8(in) ? std::string() : text::sanitize_utf8(in);
    const std::string_view s = fixed.empty() ? in : std::string_view(fixed);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
            case '\\':
                if (quoted)
                    out.push_back('\\');
                out.push_back(static_cast<char>(c));
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case 0:
                out.append("\\0");
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
            // U+0080..U+009F, the C1 controls.
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                           static_cast<unsigned char>(s[i + 1]));
            // The second byte is already part of the escape and must not be copied again.
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

}  // namespace

void append_quote_debug(std::string& out, std::string_view in) {
    out.push_back('"');
    append_escaped(out, in, true);
    out.push_back('"');
}

std::string escape_controls(std::string_view s) {
    std::string out;
    append_escaped(out, s, false);
    return out;
}

std::string quote_debug(std::string_view s) {
    std::string out;
    append_quote_debug(out, s);
    return out;
}

}  // namespace kelm::base::json
