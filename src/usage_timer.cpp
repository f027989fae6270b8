/*
 * Turns an activity count into batched seconds of use: a pass sleeps first, samples once, perhaps
 * flushes, and then asks go_on whether to go round again. The thread body runs this same loop with
 * a relaxed read of the shared count and a go_on that is constantly true.
 */
#include "usage_timer.hpp"

#include <limits>

#include "base/clock.hpp"
#include "base/json/value.hpp"

namespace kelm {

void usage_timer_loop(const shell::AppHandle& app, base::Clock& clock,
                      const std::function<std::size_t()>& active,
                      const std::function<bool(std::uint32_t)>& go_on) {
    std::uint32_t tick = 0;
    std::uint32_t seconds = 0;
    for (;;) {
        clock.sleep_ms(std::uint64_t{USAGE_TICK_SECS} * 1000);
        // The comparison comes before the addition, so the sum cannot wrap round to a small
        // number.
        if (active() != 0)
            seconds = seconds > std::numeric_limits<std::uint32_t>::max() - USAGE_TICK_SECS
                          ? std::numeric_limits<std::uint32_t>::max()
                          : seconds + USAGE_TICK_SECS;
        // The counter never resets; wrapping after 2^32 ticks (1300 years) is harmless.
        ++tick;
        // Three busy ticks out of six give 30 seconds at tick 6.
        if (tick % USAGE_FLUSH_TICKS == 0 && seconds != 0) {
            // A failed emit is ignored: the minute starts again from zero all the same.
            (void)app.emit_to("main", USAGE_FLUSH_EVENT, base::json::Object{{"seconds", seconds}});
            seconds = 0;
        }
        if (!go_on(tick))
            return;
    }
}

void run_usage_timer(shell::AppHandle app, ActiveCount active, std::shared_ptr<base::Clock> clock) {
    usage_timer_loop(
        app, *clock, [&] { return active->load(std::memory_order_relaxed); },
        [](std::uint32_t) { return true; });
    // Keeps the [[noreturn]] promise, since returning from such a function is undefined behaviour.
    for (;;)
        clock->sleep_ms(std::uint64_t{USAGE_TICK_SECS} * 1000);
}

}  // namespace kelm
