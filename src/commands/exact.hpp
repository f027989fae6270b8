// The EXACT commands: its status, bringing it to the front, and waiting for it to appear. Every
// call searches the desktop afresh; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "exact/detector.hpp"
#include "workflow/exact_keyboard.hpp"

namespace kelm::commands::exact {

using kelm::exact::detector::ExactStatus;
using kelm::exact::detector::ExactWindow;

inline constexpr std::string_view NOT_RUNNING =
    "Exact PMS is not running. Please start Exact and try again.";

ExactStatus check_exact_status();
// Fails with NOT_RUNNING, with the keyboard's refusal while a chart or an agent task holds it
// (EXACT's focus is theirs then), or "Failed to focus Exact window: {}" with the focus error's
// text.
Result<ExactWindow, std::string> connect_to_exact(const kelm::workflow::ExactKeyboard& keyboard);
// `done` gets the window, "Exact PMS not found: Exact PMS not found within timeout" once the
// time-out has passed, or "... the program is ending" when the program ends first; any time-out
// is taken, the largest waits until EXACT appears. No thread is held while it waits.
void wait_for_exact_pms(std::uint64_t timeout_secs,
                        std::function<void(Result<ExactWindow, std::string>)> done);

base::json::Written to_json(const ExactWindow& w);
base::json::Written to_json(const ExactStatus& s);

}  // namespace kelm::commands::exact
