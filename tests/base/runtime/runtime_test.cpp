#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/runtime/channel.hpp"
#include "support/latch.hpp"

namespace kelm::base::runtime {
namespace {

// Waits (in real time, as housekeeping of the pool does) until a condition holds.
bool eventually(const std::function<bool()>& condition) {
    SystemClock real;
    return poll_until(real, std::chrono::seconds(20), std::chrono::milliseconds(1), condition) ==
           PollEnd::Done;
}

TEST(Runtime, JoinYieldsTheValueOfTasksAndJobs) {
    auto task = spawn([] { return 42; });
    auto job = spawn_blocking([] { return std::string("tree text"); });
    std::atomic<bool> ran{false};
    auto unit = spawn([&] { ran = true; });
    auto nested = spawn([] {
        return spawn_blocking([] { return Result<int>(err("Element not found: OK")); }).join();
    });

    EXPECT_EQ(task.join().value(), 42);
    EXPECT_EQ(job.join().value(), "tree text");
    EXPECT_TRUE(unit.join().ok());
    EXPECT_TRUE(ran);
    auto outer = nested.join();
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(outer->ok());
    EXPECT_EQ(outer->value().error(), "Element not found: OK");
    // A second join has nothing left to give.
    EXPECT_EQ(task.join().error(), kAlreadyJoined);
    EXPECT_TRUE(task.is_finished());
}

TEST(Runtime, EscapedExceptionsBecomeTheJoinErrorText) {
    struct Case {
        std::function<int()> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[]() -> int { throw std::runtime_error("boom"); }, "task panicked: boom"},
        {[]() -> int { throw std::out_of_range("index 7 out of range"); },
         "task panicked: index 7 out of range"},
        {[]() -> int { throw 42; }, "task panicked: unknown exception"},
        {[]() -> int { throw std::string("text"); }, "task panicked: unknown exception"},
    };
    log::ScopedCapture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(spawn(c.body).join().error(), c.expected);
        EXPECT_EQ(spawn_blocking(c.body).join().error(), c.expected);
        EXPECT_EQ(fmt::format("Task join error: {}", spawn_blocking(c.body).join().error()),
                  "Task join error: " + c.expected);
    }
    EXPECT_TRUE(capture.contains("task panicked: boom"));
    // The runtime goes on working after a task failed.
    EXPECT_EQ(spawn([] { return 1; }).join().value(), 1);
}

TEST(Runtime, TasksBlockingOnEachOtherNeverDeadlock) {
    Runtime rt;
    // 48 tasks that can only finish once all of them run at the same time.
    constexpr int kTogether = 48;
    test::Latch all_running(kTogether);
    std::vector<JoinHandle<int>> handles;
    for (int i = 0; i < kTogether; ++i) {
        handles.push_back(rt.spawn([&all_running, i] {
            all_running.arrive_and_wait();
            return i;
        }));
    }
    for (int i = 0; i < kTogether; ++i)
        EXPECT_EQ(handles[i].join().value(), i);

    // A chain: each task spawns the next and waits for it, the last one waits on a blocking job
    // that in turn waits for a task spawned after the whole chain.
    auto ends = channel<int>(1);
    auto& tx = ends.first;
    auto& rx = ends.second;
    std::function<int(int)> chain = [&](int depth) -> int {
        if (depth == 0)
            return rt.spawn_blocking([&rx] { return rx.recv().value_or(-1); }).join().value_or(-2);
        return rt.spawn([&chain, depth] { return chain(depth - 1); }).join().value_or(-3) + 1;
    };
    auto top = rt.spawn([&] { return chain(40); });
    auto feeder = rt.spawn([tx = std::move(tx)]() mutable { return tx.send(100).ok(); });
    EXPECT_TRUE(feeder.join().value());
    EXPECT_EQ(top.join().value(), 140);
    EXPECT_GE(rt.worker_threads(), 1u);
}

TEST(Runtime, PoolsStopGrowingAtTheirCeilingAndTheRestWaitTheirTurn) {
    Runtime rt(std::chrono::minutes(10), ThreadCeilings{.workers = 4, .blocking = 2});
    test::Latch release(1);
    std::atomic<int> running{0}, most{0};
    auto hold = [&] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        release.wait();
        --running;
    };
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < 40; ++i)
        handles.push_back(i % 2 ? rt.spawn(hold) : rt.spawn_blocking(hold));
    ASSERT_TRUE(eventually([&] { return running.load() == 6; }));
    EXPECT_EQ(rt.worker_threads(), 4u);
    EXPECT_EQ(rt.blocking_threads(), 2u);
    release.count_down();
    for (auto& h : handles)
        EXPECT_TRUE(h.join().ok());
    EXPECT_EQ(most.load(), 6);
    // Work that waited past the ceiling ends cancelled at a shutdown, never lost.
    test::Latch again(1);
    std::atomic<bool> started{false};
    auto busy = rt.spawn([&] {
        started = true;
        again.wait();
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::vector<JoinHandle<int>> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.push_back(rt.spawn([i] { return i; }));
    rt.shutdown();
    again.count_down();
    EXPECT_TRUE(busy.join().ok());
    for (auto& w : waiting) {
        auto r = w.join();
        EXPECT_TRUE(r.ok() || r.error() == kCancelled);
    }
}

TEST(Runtime, IdleThreadsAreReusedAndRetire) {
    {
        Runtime rt(std::chrono::minutes(10));
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(
                eventually([&] { return rt.worker_threads() == rt.idle_worker_threads(); }));
            EXPECT_EQ(rt.spawn([i] { return i; }).join().value(), i);
        }
        EXPECT_EQ(rt.worker_threads(), 1u);
    }

    Runtime rt(std::chrono::milliseconds(50));
    test::Latch release(1);
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(rt.spawn_blocking([&release] { release.wait(); }));
    EXPECT_EQ(rt.blocking_threads(), 6u);
    release.count_down();
    for (auto& h : handles)
        EXPECT_TRUE(h.join().ok());
    EXPECT_TRUE(eventually([&] { return rt.blocking_threads() == 0 && rt.worker_threads() == 0; }));
    // A retired pool starts again on demand.
    EXPECT_EQ(rt.spawn_blocking([] { return 5; }).join().value(), 5);
}

TEST(Runtime, ShutdownCancelsNewWorkAndDoesNotWaitForBusyTasks) {
    auto rt = std::make_unique<Runtime>();
    auto [tx, rx] = channel<int>(1);
    auto busy = rt->spawn([rx = std::move(rx)]() mutable { return rx.recv().value_or(0); });
    rt->shutdown();
    EXPECT_EQ(rt->spawn([] { return 1; }).join().error(), kCancelled);
    EXPECT_EQ(rt->spawn_blocking([] { return 1; }).join().error(), kCancelled);
    EXPECT_EQ(rt->spawn_after(std::chrono::seconds(1), [] { return 1; }).join().error(),
              kCancelled);
    rt.reset();  // the busy task is still blocked; destroying the runtime must not wait for it
    ASSERT_TRUE(tx.send(7).ok());
    EXPECT_EQ(busy.join().value(), 7);
}

TEST(Runtime, DelayedTasksSleepThroughTheClock) {
    ScopedVirtualClock vc;
    auto later = spawn_after(std::chrono::seconds(3), [] { return clock().now_ms(); });
    EXPECT_GE(later.join().value(), 3000u);
    EXPECT_EQ(vc->total_slept(), std::chrono::seconds(3));

    vc->reset_total();
    std::atomic<int> ran{0};
    std::vector<JoinHandle<void>> handles;
    for (int ms : {0, 200, 1500})
        handles.push_back(spawn_after(std::chrono::milliseconds(ms), [&ran] { ++ran; }));
    for (auto& h : handles)
        EXPECT_TRUE(h.join().ok());
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(vc->total_slept(), std::chrono::milliseconds(1700));

    auto failing = spawn_after(std::chrono::milliseconds(10),
                               []() -> int { throw std::runtime_error("late"); });
    EXPECT_EQ(failing.join().error(), "task panicked: late");
}

// A delayed task that only starts once another clock is installed (its test has ended and the
// next one began) pauses on the clock it was asked on.
TEST(Runtime, ADelayedTaskThatStartsLateKeepsItsClock) {
    Runtime rt(kDefaultKeepAlive, ThreadCeilings{.workers = 1});
    test::Latch release(1);
    ScopedVirtualClock asked_on;
    auto busy = rt.spawn([&] { release.wait(); });
    // Behind the busy task: the only worker is taken.
    auto later = rt.spawn_after(std::chrono::seconds(3), [] {});
    ScopedVirtualClock next;
    release.count_down();
    EXPECT_TRUE(busy.join().ok());
    EXPECT_TRUE(later.join().ok());
    EXPECT_EQ(next->total_slept(), Duration::zero());
    EXPECT_EQ(next->now(), Duration::zero());
    EXPECT_EQ(asked_on->total_slept(), std::chrono::seconds(3));
}

// The overlay's close after a run is such a delayed task: a shutdown ends its pause (on the
// real clock here) and it never runs.
TEST(Runtime, ShutdownEndsDelayedTasksThatArePausing) {
    Runtime rt;
    std::atomic<bool> ran{false};
    auto later = rt.spawn_after(std::chrono::hours(1), [&ran] { ran = true; });
    ASSERT_TRUE(eventually([&] { return rt.worker_threads() == 1; }));
    rt.shutdown();
    EXPECT_EQ(later.join().error(), kCancelled);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(rt.wait_for_threads(std::chrono::minutes(1)));
}

TEST(Runtime, WaitForThreadsJoinsBusyTasksAfterShutdown) {
    Runtime rt;
    auto [tx, rx] = channel<int>(1);
    std::atomic<bool> finished{false};
    auto busy = rt.spawn([rx = std::move(rx), &finished]() mutable {
        const int v = rx.recv().value_or(0);
        finished = true;
        return v;
    });
    auto job = rt.spawn_blocking([] { return 2; });
    EXPECT_EQ(job.join().value(), 2);
    rt.shutdown();
    // The busy task still waits for its value; the wait gives up without it.
    EXPECT_FALSE(rt.wait_for_threads(std::chrono::milliseconds(1)));
    ASSERT_TRUE(tx.send(7).ok());
    EXPECT_TRUE(rt.wait_for_threads(std::chrono::minutes(1)));
    EXPECT_TRUE(finished);
    EXPECT_EQ(rt.worker_threads(), 0u);
    EXPECT_EQ(rt.blocking_threads(), 0u);
    EXPECT_EQ(busy.join().value(), 7);
}

// Leaves a task of the process-wide runtime blocked for good: the test binary must still exit.
TEST(Runtime, ProcessExitDoesNotWaitForABlockedTask) {
    auto* forever = new std::pair<Sender<int>, Receiver<int>>(channel<int>(1));
    auto blocked = spawn_blocking([forever] { return forever->second.recv().value_or(0); });
    EXPECT_FALSE(blocked.is_finished());
}

}  // namespace
}  // namespace kelm::base::runtime
