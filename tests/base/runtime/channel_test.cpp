/*
 * Checks a bounded channel's capacity, order and closing. A table of scripts runs step by step on
 * one thread where each outcome is fixed; the tests after it use threads for waiting, waking and
 * many senders. Closing works from both ends: a dropped receiver makes sends fail, while recv
 * first hands out what is queued and ends only when the last sender is gone.
 */
#include "base/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelm::base::runtime {
namespace {

enum class Op { TrySend, Send, Recv, TryRecv, DropReceiver, DropSender, CloneSender, DropClone };

// What an operation gave: "ok", an error text, an item, "<end>" (recv ended) or "<empty>".
struct Step {
    Op op;
    // Read by TrySend and Send only.
    const char* arg;
    // Empty for the drop and clone steps, which leave the outcome empty too.
    const char* expected;
};

struct Script {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
};

std::string outcome(const Result<void>& r) {
    return r.ok() ? "ok" : r.error();
}

TEST(Channel, CapacityAndClosingFollowTheTable) {
    // Scripts run on one thread, so a blocking step must be able to finish at once: Recv needs a
    // queued item or no senders left, Send needs room or a closed channel. Otherwise the test
    // hangs.
    const std::vector<Script> scripts = {
        {"one slot refuses a second item until it is taken",
         1,
         {{Op::TrySend, "a", "ok"},
          {Op::TrySend, "b", "no available capacity"},
          {Op::Recv, "", "a"},
          {Op::TrySend, "c", "ok"},
          {Op::TryRecv, "", "c"},
          {Op::TryRecv, "", "<empty>"}}},
        {"capacity zero is taken as one",
         0,
         {{Op::TrySend, "a", "ok"}, {Op::TrySend, "b", "no available capacity"}}},
        {"three slots keep their order",
         3,
         {{Op::TrySend, "a", "ok"},
          {Op::Send, "b", "ok"},
          {Op::TrySend, "c", "ok"},
          {Op::TrySend, "d", "no available capacity"},
          {Op::TryRecv, "", "a"},
          {Op::TrySend, "d", "ok"},
          {Op::Recv, "", "b"},
          {Op::Recv, "", "c"},
          {Op::Recv, "", "d"}}},
        {"a gone receiver closes the channel, even when it is full",
         1,
         {{Op::TrySend, "a", "ok"},
          {Op::DropReceiver, "", ""},
          {Op::TrySend, "b", "channel closed"},
          {Op::Send, "b", "channel closed"}}},
        {"queued items outlive the last sender",
         2,
         {{Op::TrySend, "a", "ok"},
          {Op::TrySend, "b", "ok"},
          {Op::DropSender, "", ""},
          {Op::Recv, "", "a"},
          {Op::Recv, "", "b"},
          {Op::Recv, "", "<end>"},
          {Op::TryRecv, "", "<empty>"}}},
        {"a copy keeps the channel open after the original is dropped",
         1,
         {{Op::CloneSender, "", ""},
          {Op::DropSender, "", ""},
          {Op::TryRecv, "", "<empty>"},
          {Op::DropClone, "", ""},
          {Op::Recv, "", "<end>"}}},
        {"a dropped sender handle cannot send",
         1,
         {{Op::CloneSender, "", ""},
          {Op::DropSender, "", ""},
          {Op::TrySend, "a", "channel closed"},
          {Op::Send, "a", "channel closed"}}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        auto [tx, rx] = channel<std::string>(script.capacity);
        // Held in an optional so that a step can destroy it in mid-script; no Recv or TryRecv may
        // follow DropReceiver.
        std::optional<Receiver<std::string>> receiver(std::move(rx));
        // Starts without a channel, so it does not hold one open in scripts that never clone.
        Sender<std::string> clone;
        for (const auto& step : script.steps) {
            std::string got;
            switch (step.op) {
                case Op::TrySend:
                    got = outcome(tx.try_send(step.arg));
                    break;
                case Op::Send:
                    got = outcome(tx.send(step.arg));
                    break;
                case Op::Recv:
                    got = receiver->recv().value_or("<end>");
                    break;
                case Op::TryRecv:
                    got = receiver->try_recv().value_or("<empty>");
                    break;
                case Op::DropReceiver:
                    receiver.reset();
                    EXPECT_TRUE(tx.is_closed());
                    break;
                case Op::DropSender:
                    tx.reset();
                    break;
                case Op::CloneSender:
                    clone = tx;
                    break;
                case Op::DropClone:
                    clone.reset();
                    break;
            }
            EXPECT_EQ(got, step.expected);
        }
    }
}

TEST(Channel, WaitingReceiverWakesWhenTheLastSenderDrops) {
    auto ends = channel<std::string>(1);
    auto& tx = ends.first;
    auto& rx = ends.second;
    Sender<std::string> copy = tx;
    // The thread may reach recv before or after the senders go; both orders must end in nullopt.
    std::thread waiter([&rx] { EXPECT_EQ(rx.recv(), std::nullopt); });
    tx.reset();
    EXPECT_FALSE(rx.is_finished());  // the copy still holds it open
    copy.reset();
    waiter.join();
    EXPECT_TRUE(rx.is_finished());
}

TEST(Channel, WaitingReceiverGetsAnItemSentFromAnotherThread) {
    auto ends = channel<std::string>(1);
    auto& tx = ends.first;
    auto& rx = ends.second;
    std::thread waiter([&rx] {
        EXPECT_EQ(rx.recv(), "yes");
        EXPECT_EQ(rx.recv(), std::nullopt);
    });
    // The sender moves into the thread and is destroyed with it, which closes the channel. "yes"
    // was queued before that, so the first recv gets it and the second one ends.
    std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.try_send("yes").ok()); }).join();
    waiter.join();
}

TEST(Channel, BlockingSendWaitsForRoomOrFailsWhenTheReceiverGoes) {
    auto ends = channel<int>(1);
    auto& tx = ends.first;
    auto& rx = ends.second;
    ASSERT_TRUE(tx.try_send(1).ok());
    // The single slot holds 1, so this send can finish only after the first recv has made room.
    std::thread sender([&tx] { EXPECT_TRUE(tx.send(2).ok()); });
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    sender.join();

    ASSERT_TRUE(tx.try_send(3).ok());
    std::optional<Receiver<int>> receiver(std::move(rx));
    // Nobody takes the 3, so this send cannot succeed. Whether it is already waiting when the
    // receiver goes or starts later, it gets the same error.
    std::thread blocked([&tx] { EXPECT_EQ(tx.send(4).error(), kChannelClosed); });
    receiver.reset();
    blocked.join();
}

TEST(Channel, ManyProducersDeliverEverythingInTheirOwnOrder) {
    // Eight producers share four slots, so they often have to wait for room.
    constexpr int kProducers = 8, kItems = 2000;
    auto ends = channel<std::pair<int, int>>(4);
    auto& tx = ends.first;
    auto& rx = ends.second;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, tx]() mutable {
            for (int i = 0; i < kItems; ++i)
                EXPECT_TRUE(tx.send({p, i}).ok());
        });
    }
    // Each producer has its own copy; this original must go as well, or recv would wait forever
    // after the last item.
    tx.reset();
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto item = rx.recv()) {
        // Producers may interleave freely, but each one's numbers must rise by one from 0: {2,0},
        // {5,0}, {2,1} passes, {2,1} before {2,0} does not.
        EXPECT_EQ(item->second, next[item->first]++);
        ++total;
    }
    EXPECT_EQ(total, kProducers * kItems);
    // Joined only after the channel is drained, since producers waiting for room would never
    // finish without a reader.
    for (auto& t : producers)
        t.join();
}

}  // namespace
}  // namespace kelm::base::runtime
