#include "base/clock.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelm::base
