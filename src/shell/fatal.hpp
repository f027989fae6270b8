// A fatal start-up error, reported everywhere a user or a support person may look: standard
// error, the log (at error level, once logging is installed) and, on Windows, where a program
// without a console has no standard error to show, a message box titled with the product name.
#pragma once

#include <optional>
#include <string_view>

namespace kelm::shell {

inline constexpr std::string_view FATAL_LOG_TARGET = "kelm_lib";
inline constexpr std::string_view FATAL_NOTICE_TITLE = "Kelm";
// The exit code of a program ended by a fatal start-up error.
inline constexpr int FATAL_EXIT_CODE = 1;

// `reason` goes to standard error and the log; `notice` (plain words for the user) to the
// message box. Returns once the user has closed the box.
void report_fatal(std::string_view reason, std::string_view notice);
inline void report_fatal(std::string_view reason) {
    report_fatal(reason, reason);
}

// As report_fatal, with a notice that asks a yes-or-no question (no is the default answer): on
// yes, `link` opens with the system's handler. Returns once the user has answered.
void report_fatal_offering(std::string_view reason, std::string_view question,
                           std::string_view link);

// Shows the message box where the build has one; does nothing elsewhere.
void show_fatal_notice(std::string_view notice);
// Asks in a message box where the build has one: true for yes, false for no. No answer where the
// build has no box, or when the box could not be shown or ended before the user answered (a
// quit already queued): that is never taken for a no.
std::optional<bool> ask_fatal_question(std::string_view question);

}  // namespace kelm::shell
