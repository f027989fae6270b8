#include "base/runtime/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace kelm::base::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Timer, FiresByDeadlineOnOneThreadAndEndsWhatPendsAtTheStop) {
    ScopedVirtualClock clock;
    Timer timer;
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto note = [&](std::string what) {
        return [&, what](bool fired) {
            std::lock_guard lock(mutex);
            seen.push_back(what + (fired ? "" : " ended"));
        };
    };
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    timer.call_after(3s, note("3 s"));
    timer.call_after(1s, note("1 s"));
    // A callback that adds one: due at 3 s too, after the one added earlier.
    timer.call_after(2s, [&](bool) {
        note("2 s")(true);
        timer.call_after(1s, note("2 s + 1 s"));
    });
    timer.call_after(std::chrono::hours(24 * 365), note("a year"));
    timer.call_after(Duration::max(), note("never"));
    EXPECT_EQ(timer.pending(), 5u);

    SystemClock real;
    ASSERT_EQ(poll_until(real, 30s, 1ms, [&] { return count() == 4; }), PollEnd::Done);
    EXPECT_GE(clock->now(), Duration(3s));
    EXPECT_EQ(timer.thread_count(), 1u);
    timer.stop();
    ASSERT_TRUE(timer.wait_for_thread(30s));
    // Added after the stop: ended at once, on this thread.
    timer.call_after(0s, note("late"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1 s", "2 s", "3 s", "2 s + 1 s", "a year ended",
                                              "never ended", "late ended"}));
    EXPECT_EQ(timer.pending(), 0u);
    EXPECT_EQ(timer.thread_count(), 0u);
}

// A callback that throws ends its own wait with the exception's text, whether it fired or was
// ended by the stop, and the timer goes on with the rest.
TEST(Timer, ACallbackThatThrowsFailsItsWaitAndTheTimerServesOn) {
    ScopedVirtualClock clock;
    Timer timer;
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    const auto failed = [&](std::string name) {
        return [&, name](const std::string& what) { note(name + " failed: " + what); };
    };
    timer.call_after(
        1s, [](bool) { throw std::runtime_error("the desktop went away"); }, failed("1 s"));
    timer.call_after(
        2s, [](bool) { throw 7; }, failed("2 s"));
    // No handler: logged, and nothing else.
    timer.call_after(2s, [](bool) { throw std::runtime_error("nobody waits"); });
    timer.call_after(3s, [&](bool fired) { note(fired ? "3 s" : "3 s ended"); });
    timer.call_after(
        std::chrono::hours(1),
        [](bool fired) {
            if (!fired)
                throw std::runtime_error("at the stop");
        },
        failed("an hour"));

    SystemClock real;
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    ASSERT_EQ(poll_until(real, 30s, 1ms, [&] { return count() == 3; }), PollEnd::Done);
    EXPECT_EQ(timer.thread_count(), 1u);
    timer.stop();
    ASSERT_TRUE(timer.wait_for_thread(30s));
    // After the stop, on this thread.
    timer.call_after(
        0s, [](bool) { throw std::runtime_error("late"); }, failed("late"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1 s failed: the desktop went away",
                                              "2 s failed: unknown exception", "3 s",
                                              "an hour failed: at the stop", "late failed: late"}));
}

}  // namespace
}  // namespace kelm::base::runtime
