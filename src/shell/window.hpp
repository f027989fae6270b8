// Windows of the shell, known by label. A Window is a handle (label and application), not the
// window itself: the host owns every window, and each request may fail with a text, for
// instance when the window has been closed meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell {

class App;

struct LogicalSize {
    double width = 800;
    double height = 600;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// What a window is created with; the defaults are those of an ordinary application window.
struct WindowOptions {
    std::string label;
    // Page of the packaged front end, relative to the application's origin ("index.html?...").
    std::string url = "index.html";
    std::string title;
    LogicalSize inner_size;
    // Absent: the host places the window.
    std::optional<LogicalPosition> position;
    bool resizable = true;
    bool decorations = true;
    // The window and its web view.
    bool transparent = false;
    bool always_on_top = false;
    // Whether the window (and its web view) takes the focus when created.
    bool focused = true;
    bool skip_taskbar = false;
    bool visible = true;

    friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

// A monitor in physical pixels.
struct Monitor {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;

    double logical_width() const { return width / scale_factor; }
    double logical_height() const { return height / scale_factor; }
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

enum class WindowRequest { Minimize, Unminimize, Show, Hide, SetFocus, Close };

std::string_view request_name(WindowRequest request);

class Window {
  public:
    const std::string& label() const { return label_; }

    Result<void> minimize() const { return request(WindowRequest::Minimize); }
    // Leaves the minimized state (restores the window when it is minimized).
    Result<void> unminimize() const { return request(WindowRequest::Unminimize); }
    Result<void> show() const { return request(WindowRequest::Show); }
    Result<void> hide() const { return request(WindowRequest::Hide); }
    Result<void> set_focus() const { return request(WindowRequest::SetFocus); }
    Result<void> close() const { return request(WindowRequest::Close); }
    Result<void> request(WindowRequest request) const;

  private:
    friend class AppHandle;
    friend class App;
    Window(std::shared_ptr<App> app, std::string label)
        : app_(std::move(app)), label_(std::move(label)) {}

    std::shared_ptr<App> app_;
    std::string label_;
};

}  // namespace kelm::shell
