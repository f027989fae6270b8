#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "base/log/log.hpp"
#include "base/text/utf.hpp"
#include "shell/fatal.hpp"

namespace kelm::shell {

namespace {

// The button pressed, or none when the box could not be made or a quit already in the thread's
// queue ended it before anyone read it.
int message_box(std::string_view text, UINT style, std::initializer_list<int> buttons) {
    const std::u16string wide = base::text::utf8_to_utf16(text);
    const std::u16string title = base::text::utf8_to_utf16(FATAL_NOTICE_TITLE);
    const int answer = MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()),
                                   reinterpret_cast<const wchar_t*>(title.c_str()),
                                   style | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
        base::log::error(FATAL_LOG_TARGET,
                         "the message box could not be shown, or ended unread ({}, error {})",
                         answer, GetLastError());
        return 0;
    }
    return answer;
}

}  // namespace

void show_fatal_notice(std::string_view notice) {
    message_box(notice, MB_OK, {IDOK});
}

std::optional<bool> ask_fatal_question(std::string_view question) {
    switch (message_box(question, MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO})) {
        case IDYES:
            return true;
        case IDNO:
            return false;
        default:
            return std::nullopt;
    }
}

}  // namespace kelm::shell
