// The window commands: the list of top-level windows and a screenshot of one window's client
// area. Both run on the command's own worker thread; failures are AppError display texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "capture/screenshot.hpp"

namespace kelm::commands::window {

using kelm::capture::screenshot::ScreenshotResult;
using kelm::capture::screenshot::WindowInfo;

Result<std::vector<WindowInfo>, std::string> get_windows();
Result<ScreenshotResult, std::string> capture_window_screenshot(std::int64_t hwnd);

base::json::Written to_json(const WindowInfo& w);
base::json::Written to_json(const std::vector<WindowInfo>& list);
base::json::Written to_json(const ScreenshotResult& s);

}  // namespace kelm::commands::window
