// The usage timer: every USAGE_TICK_SECS it samples whether any execution started by
// start_workflow is registered and, if so, adds the tick's seconds to a running total (saturating
// at the 32-bit maximum); on every USAGE_FLUSH_TICKS-th tick a non-zero total is emitted as
// usage:flush_seconds {"seconds": N} to the window `main` and starts again at zero, whatever the
// emit's outcome. Ticks are sleeps on the given clock, one after another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "shell/app_handle.hpp"

namespace kelm {

inline constexpr std::uint32_t USAGE_TICK_SECS = 10;
inline constexpr std::uint32_t USAGE_FLUSH_TICKS = 6;
inline constexpr std::string_view USAGE_FLUSH_EVENT = "usage:flush_seconds";

using ActiveCount = std::shared_ptr<std::atomic<std::size_t>>;

// The thread body; never returns. `clock` is the one installed where the thread is made: the
// thread may first run after another clock was installed, and it outlives every later one.
[[noreturn]] void run_usage_timer(shell::AppHandle app, ActiveCount active,
                                  std::shared_ptr<base::Clock> clock);

// The same loop with its sampling and its end open to tests: `active` is read once per tick,
// `go_on` is asked after each tick (with the tick number) whether to continue.
void usage_timer_loop(const shell::AppHandle& app, base::Clock& clock,
                      const std::function<std::size_t()>& active,
                      const std::function<bool(std::uint32_t)>& go_on);

}  // namespace kelm
