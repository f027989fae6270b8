// The patient in view, read from EXACT's window title: the bracketed text that begins with the
// patient's name and runs up to the first " - DOB" marker (ASCII letters in any case) that is no
// word's beginning: "Ann Lee - Dobbs - DOB: 1980" is Ann Lee - Dobbs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm::exact::patient_title {

std::optional<std::string> parse_patient_name(std::string_view title);
// The patient's date of birth: the text after the marker (one ':' skipped) up to the closing
// "]", trimmed; none without a patient name or with nothing after the marker.
std::optional<std::string> parse_patient_date_of_birth(std::string_view title);

}  // namespace kelm::exact::patient_title
