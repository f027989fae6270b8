// The JSON debug form used in error texts and logs of variable values: Null, Bool(true),
// Number(1.5), String("a\"b"), Array [Number(1), Null], Object {"k": String("v")}. Numbers show
// their JSON text; strings are quoted with quotes, backslashes and control characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace kelm::base::json {

class Value;

std::string debug_form(const Value& v);

// The string between double quotes; \" \\ \t \r \n \0 for those characters and \u{hex} for the
// other control characters (C0, DEL, C1); everything else unchanged. Invalid UTF-8 shows as
// U+FFFD.
std::string quote_debug(std::string_view s);
void append_quote_debug(std::string& out, std::string_view s);

// The text with its control characters escaped as in quote_debug, without the quotes and with
// quotes and backslashes as they are: for request text copied into an error text.
std::string escape_controls(std::string_view s);

}  // namespace kelm::base::json
