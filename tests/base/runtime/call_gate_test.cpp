#include "base/runtime/call_gate.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "support/latch.hpp"

namespace kelm::base::runtime {
namespace {

// A thousand callers at once against a gate of 4 running and 12 waiting: exactly the bounds get
// in, every other caller is refused naming the full gate, and the gate's own counts never pass
// them, whatever order the callers' threads run in.
TEST(CallGate, AThousandCallersAtOnceStayWithinBothBounds) {
    constexpr std::size_t RUNNING = 4, WAITING = 12, CALLERS = 1000;
    CallGate gate(RUNNING, WAITING, "tries", "given up");
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::size_t taken = 0;
    std::vector<std::string> refusals;
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < CALLERS; ++i)
        callers.emplace_back([&] {
            auto permit = gate.enter();
            std::unique_lock lock(mutex);
            if (!permit.ok()) {
                refusals.push_back(permit.error());
                changed.notify_all();
                return;
            }
            ++taken;
            changed.notify_all();
            // Held until every caller has been let in, queued or refused.
            changed.wait(lock, [&] { return release; });
        });
    {
        SystemClock real;
        const auto settled =
            poll_until(real, std::chrono::seconds(60), std::chrono::milliseconds(1), [&] {
                std::lock_guard lock(mutex);
                return taken + refusals.size() + gate.waiting() == CALLERS;
            });
        EXPECT_EQ(settled, PollEnd::Done);
        std::lock_guard lock(mutex);
        EXPECT_EQ(taken, RUNNING);
        EXPECT_EQ(gate.running(), RUNNING);
        EXPECT_EQ(gate.waiting(), WAITING);
        release = true;
        changed.notify_all();
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(taken, RUNNING + WAITING);
    EXPECT_EQ(refusals.size(), CALLERS - RUNNING - WAITING);
    for (const auto& r : refusals)
        ASSERT_EQ(r, "Too many tries at once (4 running, 12 waiting); try again shortly");
    EXPECT_EQ(gate.most_running(), RUNNING);
    EXPECT_EQ(gate.most_waiting(), WAITING);
    EXPECT_EQ(gate.running(), 0u);
    EXPECT_EQ(gate.waiting(), 0u);
}

// The same flood with calls that end while others still arrive: a slot freed and not yet taken
// by the caller first in line lets nobody else queue past the bound.
TEST(CallGate, AFloodWhoseCallsEndWhileOthersArriveStaysWithinBothBounds) {
    constexpr std::size_t RUNNING = 4, WAITING = 12, CALLERS = 1000;
    CallGate gate(RUNNING, WAITING, "tries", "given up");
    test::Latch start(CALLERS);
    std::mutex mutex;
    std::size_t taken = 0;
    std::vector<std::string> refusals;
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < CALLERS; ++i)
        callers.emplace_back([&] {
            start.arrive_and_wait();
            auto permit = gate.enter();
            if (permit.ok()) {
                // A little work while holding the turn, so that turns end throughout the flood.
                for (int spin = 0; spin < 100; ++spin)
                    std::this_thread::yield();
            }
            std::lock_guard lock(mutex);
            if (permit.ok())
                ++taken;
            else
                refusals.push_back(permit.error());
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(taken + refusals.size(), CALLERS);
    EXPECT_GE(taken, RUNNING + WAITING);
    for (const auto& r : refusals)
        ASSERT_EQ(r, "Too many tries at once (4 running, 12 waiting); try again shortly");
    EXPECT_LE(gate.most_running(), RUNNING);
    EXPECT_LE(gate.most_waiting(), WAITING);
}

}  // namespace
}  // namespace kelm::base::runtime
