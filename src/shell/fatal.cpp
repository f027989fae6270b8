/*
 * Reports a start-up error to standard error and the log before any message box opens, so the
 * reason is on record while the box waits. The offering variant then opens a link, but only on an
 * explicit yes.
 */
#include "shell/fatal.hpp"

#include <cstdio>
#include <string>

#include "base/log/log.hpp"
#include "base/text/utf.hpp"
#include "platform/platform.hpp"

namespace kelm::shell {

namespace {

void tell(std::string_view reason) {
    // A string_view need not end in a null character, hence the explicit length.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    std::fflush(stderr);
    base::log::error(FATAL_LOG_TARGET, "{}", reason);
}

}  // namespace

void report_fatal(std::string_view reason, std::string_view notice) {
    tell(reason);
    show_fatal_notice(notice);
}

void report_fatal_offering(std::string_view reason, std::string_view question,
                           std::string_view link) {
    tell(reason);
    const std::optional<bool> yes = ask_fatal_question(question);
    if (!yes) {
        base::log::error(FATAL_LOG_TARGET, "{} not opened: the question was not answered", link);
        return;
    }
    if (!*yes) {
        base::log::info(FATAL_LOG_TARGET, "{} not opened: declined", link);
        return;
    }
    const std::intptr_t opened = platform::api().shell_execute_w(
        0, u"open", base::text::utf8_to_utf16(link), u"", platform::sw::ShowNormal);
    // ShellExecuteW signals success by a value above 32; smaller ones are error codes.
    if (opened > 32)
        base::log::info(FATAL_LOG_TARGET, "opened {}", link);
    else
        base::log::error(FATAL_LOG_TARGET, "{} could not be opened (error {})", link, opened);
}

}  // namespace kelm::shell
