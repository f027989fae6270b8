// Screen and window capture through GDI, PNG and Base64 encoding, and the window list.
// Every device context and bitmap a capture takes is given back on every path. Captured pixels
// are RGBA, rows top to bottom, and opaque (the device leaves the fourth byte undefined).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/describe.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "platform/types.hpp"

namespace kelm::capture::screenshot {

// The client rectangle: x and y are 0.
struct WindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct WindowInfo {
    std::int64_t hwnd = 0;
    std::string title;
    std::string class_name;
    WindowRect rect;
    std::uint32_t process_id = 0;
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

struct ScreenshotResult {
    std::string base64;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string window_title;
};

constexpr auto describe_json(base::json::For<WindowRect>) {
    using base::json::field;
    return base::json::record<WindowRect>(
        "WindowRect", field("x", &WindowRect::x), field("y", &WindowRect::y),
        field("width", &WindowRect::width), field("height", &WindowRect::height));
}
constexpr auto describe_json(base::json::For<WindowInfo>) {
    using base::json::field;
    return base::json::record<WindowInfo>(
        "WindowInfo", field("hwnd", &WindowInfo::hwnd), field("title", &WindowInfo::title),
        field("class_name", &WindowInfo::class_name), field("rect", &WindowInfo::rect),
        field("process_id", &WindowInfo::process_id));
}
constexpr auto describe_json(base::json::For<ScreenshotResult>) {
    using base::json::field;
    return base::json::record<ScreenshotResult>(
        "ScreenshotResult", field("base64", &ScreenshotResult::base64),
        field("width", &ScreenshotResult::width), field("height", &ScreenshotResult::height),
        field("window_title", &ScreenshotResult::window_title));
}

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

struct WindowCapture {
    RgbaImage image;
    WindowInfo info;
};

Result<WindowInfo, AppError> get_window_info(platform::Hwnd hwnd);
// Visible windows with a title whose client area is more than 100 pixels both ways.
Result<std::vector<WindowInfo>, AppError> list_windows();
Result<RgbaImage, AppError> capture_screen();
// The client area through the window's own device context.
Result<WindowCapture, AppError> capture_window(platform::Hwnd hwnd);
// What the screen shows where the window is, frame and overlapping windows included.
Result<WindowCapture, AppError> capture_window_region(platform::Hwnd hwnd);

// PNG with 8-bit RGB pixels (RGBA when not every pixel is opaque), built in memory.
Result<std::vector<std::uint8_t>, AppError> encode_png(const RgbaImage& image);
Result<std::string, AppError> image_to_base64_png(const RgbaImage& image);
// Encodes whatever the encoder produced; empty text when it produced nothing.
std::string image_to_base64_png_infallible(const RgbaImage& image);

}  // namespace kelm::capture::screenshot
