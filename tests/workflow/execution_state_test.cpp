/*
 * Checks the registry through which other code reaches a running workflow by its id. A run
 * registers the sending half of a reply channel, optionally with a cancel flag and a flag saying
 * that a question is open; respond passes a reply to the receiver the test holds. Removing the run
 * drops the sender, raises the cancel flag and ends a wait for the overlay. Copies of the registry
 * share one set of data, and overlay ownership is recorded beside the runs.
 */
#include "workflow/execution_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/runtime/channel.hpp"

namespace kelm::workflow::context {
namespace {

using base::runtime::channel;

// The asked flag is the gate: respond succeeds only while it is true and clears it on success, so
// a question takes one reply and the run must set the flag again for the next.
TEST(ExecutionRegistry, RespondTakesOneReplyPerOpenQuestion) {
    WorkflowExecutionState registry;
    auto [tx, rx] = channel<std::string>(1);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    registry.register_execution("run-1", std::move(tx), nullptr, asked);
    EXPECT_EQ(registry.active(), 1u);
    const std::string not_asked = "Failed to send response: the run is not waiting for an answer";

    EXPECT_EQ(registry.respond("abc", "x").error(), "No active execution with id: abc");
    EXPECT_EQ(registry.respond("run-1", "unasked").error(), not_asked);
    asked->store(true);
    ASSERT_TRUE(registry.respond("run-1", "first").ok());
    EXPECT_FALSE(asked->load());
    // The first reply is still unread and fills the one-place channel, yet the error is the one
    // about not waiting, so the flag is consulted before the channel.
    EXPECT_EQ(registry.respond("run-1", "second").error(), not_asked);
    EXPECT_EQ(rx.recv(), "first");
    // The channel is empty again here, but room in it is not enough without an open question.
    EXPECT_EQ(registry.respond("run-1", "after").error(), not_asked);
    asked->store(true);
    ASSERT_TRUE(registry.respond("run-1", "third").ok());
    EXPECT_EQ(rx.recv(), "third");

    // A reply queued before the removal is still delivered, then the channel ends.
    asked->store(true);
    ASSERT_TRUE(registry.respond("run-1", "late").ok());
    registry.remove("run-1");
    EXPECT_EQ(registry.active(), 0u);
    EXPECT_EQ(rx.recv(), "late");
    // The end of the channel shows up as nullopt because the registry held the only sender, moved
    // in at registration.
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(registry.respond("run-1", "gone").error(), "No active execution with id: run-1");
}

TEST(ExecutionRegistry, ReceiverGoneIsAClosedChannel) {
    WorkflowExecutionState registry;
    {
        auto [tx, rx] = channel<std::string>(1);
        // The flag starts out true so that respond gets past the question check and meets the
        // closed channel. The receiver dies with this block, while the registry keeps the sender.
        registry.register_execution("run", std::move(tx), nullptr,
                                    std::make_shared<std::atomic<bool>>(true));
    }
    EXPECT_EQ(registry.respond("run", "x").error(), "Failed to send response: channel closed");
}

TEST(ExecutionRegistry, CountsRegistrationsOnceAndRemovalsOnce) {
    WorkflowExecutionState registry;
    const WorkflowExecutionState copy = registry;  // copies share the data
    auto [tx1, rx1] = channel<std::string>(1);
    auto [tx2, rx2] = channel<std::string>(1);
    auto [tx3, rx3] = channel<std::string>(1);
    auto first_flag = std::make_shared<std::atomic<bool>>(false);
    // Only this registration of "a" has a cancel flag, which lets the test see what happens to a
    // run whose id is taken over.
    registry.register_execution("a", std::move(tx1), first_flag);
    registry.register_execution("b", std::move(tx2));
    EXPECT_EQ(copy.active(), 2u);
    // The same id again replaces the sender, closing the first channel, without counting.
    registry.register_execution("a", std::move(tx3));
    EXPECT_EQ(copy.active(), 2u);
    // This returns at once only because the replaced sender was destroyed; a sender still held
    // somewhere would leave the call blocked.
    EXPECT_EQ(rx1.recv(), std::nullopt);
    // The run that lost its id is treated as cancelled, just as if it had been removed.
    EXPECT_TRUE(first_flag->load());

    copy.remove("missing");
    EXPECT_EQ(registry.active(), 2u);
    registry.remove("b");
    // The second removal finds nothing and must leave the count alone; lowering it again would
    // give 0 instead of 1.
    registry.remove("b");
    EXPECT_EQ(registry.active(), 1u);
    EXPECT_EQ(*registry.active_counter(), 1u);
}

TEST(ExecutionRegistry, RemovalMarksTheRunCancelledAndWakesAWaitingPrompt) {
    WorkflowExecutionState registry;
    auto [tx, rx] = channel<std::string>(1);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    registry.register_execution("run", std::move(tx), flag);
    // Starts with a value so that the nullopt checked later can only come from recv returning.
    std::optional<std::string> got = "unset";
    std::thread waiter([&, r = std::move(rx)]() mutable { got = r.recv(); });
    // The thread may or may not have reached recv by now. Both orders end the same way, since a
    // closed, empty channel also ends a receive that begins later.
    registry.remove("run");
    waiter.join();
    EXPECT_EQ(got, std::nullopt);
    EXPECT_TRUE(flag->load());
}

TEST(ExecutionRegistry, OverlayBelongsToTheRunThatOpenedItLast) {
    WorkflowExecutionState registry;
    EXPECT_TRUE(registry.release_overlay("anyone"));  // no owner known
    registry.set_overlay_owner(std::string("old"));
    registry.set_overlay_owner(std::string("new"));
    // A refused release must leave the owner in place, otherwise an older run that ends late would
    // take the overlay away from the newer one.
    EXPECT_FALSE(registry.release_overlay("old"));
    EXPECT_EQ(registry.overlay_owner(), "new");
    EXPECT_TRUE(registry.release_overlay("new"));
    EXPECT_EQ(registry.overlay_owner(), std::nullopt);
}

// The run waits on the real clock here: the overlay's word or the run's removal ends the wait
// long before its bound.
TEST(ExecutionRegistry, OverlayReadyOrRemovalEndsTheRunsWait) {
    // Only a ceiling: a missed wake-up shows as a long stall, not as a quick pass.
    constexpr auto bound = std::chrono::minutes(10);
    WorkflowExecutionState registry;
    EXPECT_FALSE(registry.overlay_ready("unknown"));
    EXPECT_FALSE(registry.wait_overlay_ready("unknown", bound));

    for (const bool said_ready : {true, false}) {
        auto [tx, rx] = channel<std::string>(1);
        registry.register_execution("run", std::move(tx));
        // Tells only that the thread has started, not that it is already inside the wait. The
        // signal may therefore come first, so readiness has to be remembered, and a wait for an id
        // already removed has to return false.
        std::atomic<bool> waiting{false};
        std::optional<bool> ready;
        std::thread run([&] {
            waiting = true;
            ready = registry.wait_overlay_ready("run", bound);
        });
        while (!waiting)
            std::this_thread::yield();
        if (said_ready) {
            EXPECT_TRUE(registry.overlay_ready("run"));
        } else {
            registry.remove("run");
        }
        run.join();
        // Read after the join, so the thread's write is complete. Readiness gives true and removal
        // gives false.
        EXPECT_EQ(ready, said_ready);
        // Once ready, a later wait (the card already up) returns at once.
        if (said_ready) {
            EXPECT_TRUE(registry.wait_overlay_ready("run", bound));
        }
        // Clears the ready state before the id is registered again; after the removal case it is a
        // harmless repeat.
        registry.remove("run");
    }
}

}  // namespace
}  // namespace kelm::workflow::context
