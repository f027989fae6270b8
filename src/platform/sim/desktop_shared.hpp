// What the simulated desktop's source files share: the records behind its handles and the helpers
// more than one of them uses. Only those files include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/sim/desktop.hpp"

namespace kelm::platform::sim {

namespace desktop_detail {

// The calling thread's last error and error description, as the facade sets them.
extern thread_local Dword t_last_error;
extern thread_local std::optional<std::u16string> t_error_info;

// Stops at the limits instead of wrapping: 2147483647 + 8, added in 64 bits, comes back as
// 2147483647.
inline std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Only A to Z change, one unit for one, so the length stays the same; create_file_w cuts paths on
// that basis.
inline std::u16string ascii_lower(std::u16string s) {
    for (auto& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return s;
}

// "C:\Apps\Calc.EXE" -> "calc".
inline std::u16string program_key(const std::u16string& path) {
    auto slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    name = ascii_lower(name);
    // The size test keeps a file named just ".exe" from ending up with an empty key.
    if (name.size() > 4 && name.ends_with(u".exe"))
        name.resize(name.size() - 4);
    return name;
}

// The short prefix matches in any case and the rest keeps its spelling; other keys pass through
// unchanged.
inline std::u16string registry_key_form(std::u16string key) {
    if (ascii_lower(key.substr(0, 5)) == u"hklm\\")
        key = u"HKEY_LOCAL_MACHINE\\" + key.substr(5);
    else if (ascii_lower(key.substr(0, 5)) == u"hkcu\\")
        key = u"HKEY_CURRENT_USER\\" + key.substr(5);
    return key;
}

// Cuts the text to leave room for the terminator and returns the length without it. "notepad.exe"
// in a buffer of 8 becomes "notepad" and returns 7. A null or empty buffer gives 0 and is not
// written.
inline int copy_text(const std::u16string& text, char16_t* buffer, int max_count) {
    if (buffer == nullptr || max_count <= 0)
        return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), max_count - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

}  // namespace desktop_detail

struct SimDesktop::Window {
    Hwnd hwnd = 0;
    WindowSpec spec;
    // The rectangle for the normal state only; use current_rect for where the window is now.
    Rect normal_rect;
    ShowState state = ShowState::Normal;
    bool visible = true;
    bool enabled = true;
    std::shared_ptr<SimElement> root;
    // Weak, so focus does not keep a removed element alive; deliver_key falls back to the root.
    std::weak_ptr<SimElement> focus;
    Hwnd last_active_popup = 0;
    // When set, paint_window draws this in place of the elements.
    std::optional<Framebuffer> content;
    Dword thread_id = 0;
};

struct SimDesktop::Dc {
    enum class Kind { Screen, Window, Memory };
    Kind kind = Kind::Screen;
    Hwnd hwnd = 0;
    Hgdiobj selected = 0;
    Hgdiobj stock = 0;
};

struct SimDesktop::Bitmap {
    Framebuffer pixels;
    bool stock = false;
    Hdc selected_into = 0;
};

struct SimDesktop::Process {
    std::u16string image;
    ProcessOptions options;
    // A record can outlive its process: open_process refuses it once this is false, but handles
    // opened before still find it.
    bool alive = true;
};

}  // namespace kelm::platform::sim
