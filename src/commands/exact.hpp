// The EXACT commands: its status, bringing it to the front, and waiting for it to appear. Every
// call searches the desktop afresh; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "exact/detector.hpp"

namespace kelm::commands::exact {

using kelm::exact::detector::ExactStatus;
using kelm::exact::detector::ExactWindow;

inline constexpr std::string_view NOT_RUNNING =
    "Exact PMS is not running. Please start Exact and try again.";

ExactStatus check_exact_status();
// Fails with NOT_RUNNING, or "Failed to focus Exact window: {}" with the focus error's text.
Result<ExactWindow, std::string> connect_to_exact();
// The longest wait asked for that is taken; a longer one is refused before the first search.
inline constexpr std::uint64_t EXACT_WAIT_MAX_SECS = 86'400;
// "Exact PMS not found: Exact PMS not found within timeout" once the time-out has passed; a
// time-out beyond EXACT_WAIT_MAX_SECS is refused at once.
Result<ExactWindow, std::string> wait_for_exact_pms(std::uint64_t timeout_secs);

base::json::Written to_json(const ExactWindow& w);
base::json::Written to_json(const ExactStatus& s);

}  // namespace kelm::commands::exact
