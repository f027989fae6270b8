// Window search by a piece of the title (case-insensitive, first visible match in enumeration
// order), bringing a window to the front, the list of window titles and waiting for a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "error.hpp"
#include "platform/types.hpp"

namespace kelm::system::window {

inline constexpr std::uint64_t WAIT_FOR_WINDOW_POLL_MS = 250;

struct WindowTitle {
    platform::Hwnd hwnd = 0;
    std::string title;
    friend bool operator==(const WindowTitle&, const WindowTitle&) = default;
};

// Restores a minimised window, raises it and asks for the foreground; never fails (the system
// may refuse the foreground change).
void focus_window(platform::Hwnd hwnd);
Result<platform::Hwnd, AppError> find_window_by_title(std::string_view text);
Result<platform::Hwnd, AppError> focus_window_by_title(std::string_view text);
// Visible windows with a title, the desktop ("Program Manager") left out.
std::vector<WindowTitle> list_window_titles();
// Searches at once, then every WAIT_FOR_WINDOW_POLL_MS until more than `timeout_ms` has passed.
// Blocks the calling thread through the clock.
Result<platform::Hwnd, AppError> wait_for_window(std::string_view text, std::uint64_t timeout_ms);

}  // namespace kelm::system::window
