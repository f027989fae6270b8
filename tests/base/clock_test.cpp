#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelm::base {
namespace {

TEST(VirtualClock, SleepsAdvanceAtOnceAndAreSummedAcrossThreads) {
    ScopedVirtualClock vc;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j)
                clock().sleep_ms(250);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(vc->total_slept(), std::chrono::milliseconds(100'000));
    EXPECT_EQ(clock().now_ms(), 100'000u);
    clock().sleep(Duration(-5));
    EXPECT_EQ(clock().now_ms(), 100'000u);
}

TEST(VirtualClock, RestoresThePreviousClock) {
    Clock* before = &clock();
    {
        ScopedVirtualClock vc;
        EXPECT_NE(&clock(), before);
    }
    EXPECT_EQ(&clock(), before);
}

// Threads that go on pausing while scopes come and go: a scope ends only once its sleepers are
// out, and a thread that took the clock just before never pauses on a freed one.
TEST(VirtualClock, ScopesOutliveTheirSleepers) {
    std::atomic<bool> done{false};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i) {
        sleepers.emplace_back([&] {
            while (!done.load())
                clock().sleep_ms(5);
        });
    }
    for (int i = 0; i < 200; ++i) {
        ScopedVirtualClock vc;
        vc->sleep_ms(1);
    }
    done = true;
    for (auto& t : sleepers)
        t.join();
}

TEST(StopSignal, EndsPausesOnEitherClock) {
    {
        // A clock of its own: a thread another test left behind may pause on the installed one.
        VirtualClock vc;
        StopSignal stop;
        EXPECT_TRUE(vc.sleep_unless_stopped(std::chrono::seconds(3), stop));
        EXPECT_EQ(vc.total_slept(), std::chrono::seconds(3));
        stop.stop();
        EXPECT_FALSE(vc.sleep_unless_stopped(std::chrono::seconds(3), stop));
        EXPECT_EQ(vc.total_slept(), std::chrono::seconds(3));
    }
    // The real clock: a pause of an hour ends when another thread stops it.
    SystemClock system;
    StopSignal stop;
    std::thread stopper([&] { stop.stop(); });
    EXPECT_FALSE(system.sleep_unless_stopped(std::chrono::hours(1), stop));
    stopper.join();
    EXPECT_TRUE(stop.stopped());
    StopSignal idle;
    EXPECT_TRUE(system.sleep_unless_stopped(Duration::zero(), idle));
}

// How often the condition is asked and how long the poll lasts on a clock of its own, for a
// condition that holds from the given ask on.
TEST(PollUntil, AsksUntilDoneTheLimitOrTheStop) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        int done_from_ask;  // 0: never
        Duration limit;
        bool stopped;
        PollEnd end;
        int asks;
        milliseconds slept;
    };
    const Case cases[] = {
        {"done at once", 1, milliseconds(1000), false, PollEnd::Done, 1, milliseconds(0)},
        {"done on the third ask", 3, milliseconds(1000), false, PollEnd::Done, 3,
         milliseconds(200)},
        {"done on the last ask, at the limit", 11, milliseconds(1000), false, PollEnd::Done, 11,
         milliseconds(1000)},
        {"never done", 0, milliseconds(1000), false, PollEnd::TimedOut, 11, milliseconds(1000)},
        {"a limit between pauses", 0, milliseconds(250), false, PollEnd::TimedOut, 4,
         milliseconds(300)},
        {"no limit", 500, Duration::max(), false, PollEnd::Done, 500, milliseconds(49'900)},
        {"stopped", 0, milliseconds(1000), true, PollEnd::Stopped, 1, milliseconds(0)},
    };
    for (const Case& c : cases) {
        VirtualClock vc;
        StopSignal stop;
        if (c.stopped)
            stop.stop();
        int asks = 0;
        const PollEnd end = poll_until(
            vc, c.limit, milliseconds(100), [&] { return ++asks == c.done_from_ask; },
            c.stopped ? &stop : nullptr);
        EXPECT_EQ(end, c.end) << c.name;
        EXPECT_EQ(asks, c.asks) << c.name;
        EXPECT_EQ(vc.total_slept(), c.slept) << c.name;
    }
}

}  // namespace
}  // namespace kelm::base
