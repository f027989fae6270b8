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

}  // namespace
}  // namespace kelm::base
