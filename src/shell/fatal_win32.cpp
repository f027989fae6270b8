#include <windows.h>

#include <string>

#include "base/text/utf.hpp"
#include "shell/fatal.hpp"

namespace kelm::shell {

void show_fatal_notice(std::string_view notice) {
    const std::u16string text = base::text::utf8_to_utf16(notice);
    const std::u16string title = base::text::utf8_to_utf16(FATAL_NOTICE_TITLE);
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                reinterpret_cast<const wchar_t*>(title.c_str()),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

bool ask_fatal_question(std::string_view question) {
    const std::u16string text = base::text::utf8_to_utf16(question);
    const std::u16string title = base::text::utf8_to_utf16(FATAL_NOTICE_TITLE);
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                       reinterpret_cast<const wchar_t*>(title.c_str()),
                       MB_YESNO | MB_DEFBUTTON2 | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL) ==
           IDYES;
}

}  // namespace kelm::shell
