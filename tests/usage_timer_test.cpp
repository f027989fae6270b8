#include "usage_timer.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "shell/headless/host.hpp"

namespace kelm {
namespace {

using base::json::Object;
using base::json::Value;
using shell::headless::HeadlessApp;
using shell::headless::Op;

struct Timeline {
    // Virtual seconds during which executions are active: [from, to).
    std::vector<std::pair<int, int>> active;
    int count = 1;
};

// Runs the timer for `ticks` ticks on a virtual clock and answers the flushes: the virtual
// second of each and its payload.
std::vector<std::pair<std::uint64_t, Value>> run_timer(const Timeline& t, std::uint32_t ticks,
                                                       bool with_main = true) {
    base::ScopedVirtualClock clock;
    shell::Builder b;
    shell::AppConfig config;
    if (with_main) {
        shell::WindowOptions w;
        w.label = "main";
        config.windows = {w};
    }
    auto app = HeadlessApp::build(b, config);
    EXPECT_TRUE(app.ok());
    EXPECT_TRUE(app->start().ok());
    std::vector<std::pair<std::uint64_t, Value>> flushes;
    std::size_t seen = 0;
    usage_timer_loop(
        app->handle(), *clock,
        [&] {
            const auto s = static_cast<int>(clock->now_ms() / 1000);
            for (auto [from, to] : t.active)
                if (s >= from && s < to)
                    return static_cast<std::size_t>(t.count);
            return std::size_t{0};
        },
        [&](std::uint32_t tick) {
            auto events = app->host().events_named(USAGE_FLUSH_EVENT);
            for (; seen < events.size(); ++seen) {
                EXPECT_EQ(events[seen].target, std::optional<std::string>("main"));
                flushes.emplace_back(clock->now_ms() / 1000, events[seen].payload);
            }
            return tick < ticks;
        });
    return flushes;
}

Value secs(std::uint32_t n) {
    return Object{{"seconds", n}};
}

TEST(UsageTimer, SamplesOncePerTickAndFlushesEveryMinute) {
    using F = std::vector<std::pair<std::uint64_t, Value>>;
    EXPECT_EQ(run_timer({{}}, 30), F{});
    EXPECT_EQ(run_timer({{{5, 35}}}, 12), (F{{60, secs(30)}}));
    EXPECT_EQ(run_timer({{{0, 1000}}}, 18), (F{{60, secs(60)}, {120, secs(60)}, {180, secs(60)}}));
    // Two executions at once count once.
    EXPECT_EQ(run_timer({{{0, 1000}}, 2}, 6), (F{{60, secs(60)}}));
    // Never sampled: between ticks.
    EXPECT_EQ(run_timer({{{61, 69}}}, 12), F{});
    // Activity only in the second minute: the tick at 60 s is still the first minute's.
    EXPECT_EQ(run_timer({{{61, 121}}}, 12), (F{{120, secs(60)}}));
}

TEST(UsageTimer, AFailedFlushStartsTheNextMinuteFromZero) {
    // Without a window labelled main the event reaches nobody; the total restarts all the same.
    auto flushes = run_timer({{{0, 1000}}}, 12, false);
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(flushes[1].second, secs(60));
}

}  // namespace
}  // namespace kelm
