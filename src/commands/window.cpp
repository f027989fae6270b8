/*
 * Lists windows and captures one of them, with errors turned into texts. A screenshot goes from
 * window handle to image to base64 PNG, and the first step that fails ends it. The capture itself
 * does not enter capture_gate, so the caller must hold a permit around it.
 */
#include "commands/window.hpp"

#include "base/json/decode.hpp"

namespace kelm::commands::window {

namespace screenshot = kelm::capture::screenshot;
namespace json = base::json;

Result<std::vector<WindowInfo>, std::string> get_windows() {
    auto r = screenshot::list_windows();
    if (!r.ok())
        return err(r.error().to_string());
    return std::move(r).value();
}

base::runtime::CallGate& capture_gate() {
    // Built once, on the first call, so all callers share the same 4 running and 12 waiting
    // places.
    static base::runtime::CallGate gate(MAX_CAPTURES_IN_FLIGHT, MAX_WAITING_CAPTURES,
                                        "screen captures", "the capture was cancelled");
    return gate;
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
    // The size is taken from the captured window's info, not measured from the PNG.
    out.width = captured->info.rect.width;
    out.height = captured->info.rect.height;
    out.window_title = std::move(captured->info.title);
    return out;
}

json::Written to_json(const WindowInfo& w) {
    return json::to_written(w);
}

json::Written to_json(const std::vector<WindowInfo>& list) {
    return json::to_written(list);
}

json::Written to_json(const ScreenshotResult& s) {
    return json::to_written(s);
}

}  // namespace kelm::commands::window
