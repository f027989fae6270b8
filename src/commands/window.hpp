// The window commands: the list of top-level windows and a screenshot of one window's client
// area. Both run on the command's own worker thread; failures are AppError display texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "base/runtime/call_gate.hpp"
#include "capture/screenshot.hpp"

namespace kelm::commands::window {

using kelm::capture::screenshot::ScreenshotResult;
using kelm::capture::screenshot::WindowInfo;

// A capture holds the window's pixels and their encodings until it is answered: only this many
// are taken at once, this many more wait their turn, and one beyond those is refused
// ("Too many screen captures at once ..."). The dispatcher holds the gate's permit from before the
// capture until the answer is handed over.
inline constexpr std::size_t MAX_CAPTURES_IN_FLIGHT = 4;
inline constexpr std::size_t MAX_WAITING_CAPTURES = 12;
base::runtime::CallGate& capture_gate();

Result<std::vector<WindowInfo>, std::string> get_windows();
Result<ScreenshotResult, std::string> capture_window_screenshot(std::int64_t hwnd);

base::json::Written to_json(const WindowInfo& w);
base::json::Written to_json(const std::vector<WindowInfo>& list);
base::json::Written to_json(const ScreenshotResult& s);

}  // namespace kelm::commands::window
