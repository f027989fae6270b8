// The simulated desktop's facade: the last error and its texts.
#include "platform/sim/desktop_shared.hpp"

namespace kelm::platform::sim {

namespace desktop_detail {
// Holds the last error code and an optional error description separately for each thread, and
// turns codes into system texts. Because the state is thread local, these methods read and write
// it without mutex_, and a failure on one thread never shows up on another.
thread_local Dword t_last_error = 0;
thread_local std::optional<std::u16string> t_error_info;
}  // namespace desktop_detail

namespace {

struct MessageEntry {
    std::uint32_t code;
    const char16_t* text;
};

// The system's texts for the codes the simulated desktop produces.
constexpr MessageEntry kMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {1400, u"Invalid window handle.\r\n"},
    {1921, u"The name of the file cannot be resolved by the system.\r\n"},
    {0x80004001u, u"Not implemented\r\n"},
    {0x80004002u, u"No such interface supported\r\n"},
    {0x80004003u, u"Invalid pointer\r\n"},
    {0x80004005u, u"Unspecified error\r\n"},
    {0x80010106u, u"Cannot change thread mode after it is set.\r\n"},
    {0x80040154u, u"Class not registered\r\n"},
    {0x800401F0u, u"CoInitialize has not been called.\r\n"},
};

}  // namespace

Dword SimDesktop::get_last_error() {
    return desktop_detail::t_last_error;
}

void SimDesktop::set_last_error(Dword code) {
    desktop_detail::t_last_error = code;
}

// An exact match wins. Otherwise a code such as 0x80070005 is cut to 5 and looked up again, giving
// "Access is denied." The cut code has a zero upper half, so the recursion goes one level at most.
std::u16string SimDesktop::format_message(Dword code) {
    for (const auto& m : kMessages) {
        if (m.code == code)
            return m.text;
    }
    // HRESULT_FROM_WIN32 codes carry the Win32 text.
    if ((code & 0xFFFF0000u) == 0x80070000u)
        return format_message(code & 0xFFFFu);
    // An unknown code gives an empty string, not an error.
    return {};
}

std::optional<std::u16string> SimDesktop::get_error_info_description() {
    auto d = std::move(desktop_detail::t_error_info);
    // Moving from an optional leaves it engaged, so without this reset a second call would return
    // a leftover string instead of nullopt. Reading the description therefore consumes it.
    desktop_detail::t_error_info.reset();
    return d;
}

}  // namespace kelm::platform::sim
