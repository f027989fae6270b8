#include "commands/window.hpp"

namespace kelm::commands::window {

namespace screenshot = kelm::capture::screenshot;
namespace json = base::json;

Result<std::vector<WindowInfo>, std::string> get_windows() {
    auto r = screenshot::list_windows();
    if (!r.ok())
        return err(r.error().to_string());
    return std::move(r).value();
}

Result<ScreenshotResult, std::string> capture_window_screenshot(std::int64_t hwnd) {
    auto captured = screenshot::capture_window(static_cast<platform::Hwnd>(hwnd));
    if (!captured.ok())
        return err(captured.error().to_string());
    auto png = screenshot::image_to_base64_png(captured->image);
    if (!png.ok())
        return err(png.error().to_string());
    ScreenshotResult out;
    out.base64 = std::move(png).value();
    out.width = captured->info.rect.width;
    out.height = captured->info.rect.height;
    out.window_title = std::move(captured->info.title);
    return out;
}

json::Value to_json(const WindowInfo& w) {
    json::Object o;
    o["hwnd"] = w.hwnd;
    o["title"] = w.title;
    o["class_name"] = w.class_name;
    o["rect"] = json::Object{
        {"x", w.rect.x}, {"y", w.rect.y}, {"width", w.rect.width}, {"height", w.rect.height}};
    o["process_id"] = w.process_id;
    return o;
}

json::Value to_json(const std::vector<WindowInfo>& list) {
    json::Array a;
    a.reserve(list.size());
    for (const auto& w : list)
        a.push_back(to_json(w));
    return a;
}

json::Value to_json(const ScreenshotResult& s) {
    json::Object o;
    o["base64"] = s.base64;
    o["width"] = s.width;
    o["height"] = s.height;
    o["window_title"] = s.window_title;
    return o;
}

}  // namespace kelm::commands::window
