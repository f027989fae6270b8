// Quoting of texts inside the one-line text forms of targets, actions and the agent status.
#pragma once

#include <string>
#include <string_view>

namespace kelm::agent::text_form {

// The text between double quotes: \" \\ \t \r \n \0 for those characters, \u{hex} for other
// control and format characters and for combining marks; everything else unchanged.
std::string quote(std::string_view text);

}  // namespace kelm::agent::text_form
