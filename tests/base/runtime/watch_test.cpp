#include "base/runtime/watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace kelm::base::runtime {
namespace {

TEST(Watch, ReceiversReadTheCurrentValueAndSeeChanges) {
    auto [tx, rx] = watch_channel(false);
    EXPECT_FALSE(rx.current());
    EXPECT_FALSE(rx.has_changed());

    ASSERT_TRUE(tx.send(true).ok());
    WatchReceiver<bool> clone = rx;  // sees the same value, and the same unseen change
    EXPECT_TRUE(rx.current());
    EXPECT_TRUE(clone.current());
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(rx.changed());  // returns at once, the change is pending
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(clone.has_changed());

    // Two sends before a look: one change, the last value.
    ASSERT_TRUE(tx.send(false).ok());
    ASSERT_TRUE(tx.send(true).ok());
    EXPECT_TRUE(rx.changed());
    EXPECT_TRUE(rx.current());
    EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, AWaitingReceiverWakesOnSendAndWhenTheSenderGoes) {
    auto ends = watch_channel(0);
    auto& tx = ends.first;
    auto& rx = ends.second;
    std::optional<WatchSender<int>> sender(std::move(tx));
    std::thread waiter([&rx] {
        EXPECT_TRUE(rx.changed());
        EXPECT_EQ(rx.current(), 7);
        EXPECT_FALSE(rx.changed());  // the sender is gone and nothing new came
        EXPECT_EQ(rx.current(), 7);
    });
    ASSERT_TRUE(sender->send(7).ok());
    // Let the first wait see 7 before the sender goes; a pending change is reported first.
    while (rx.has_changed())
        std::this_thread::yield();
    sender.reset();
    waiter.join();
}

TEST(Watch, SendFailsOnceNoReceiverIsLeft) {
    auto [tx, rx] = watch_channel(std::string("idle"));
    {
        auto moved = std::move(rx);
        ASSERT_TRUE(tx.send("running").ok());
        EXPECT_EQ(moved.current(), "running");
    }
    EXPECT_EQ(tx.send("stopped").error(), kChannelClosed);
}

}  // namespace
}  // namespace kelm::base::runtime
