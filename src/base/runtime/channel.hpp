// Bounded multi-producer, single-consumer channel. Senders are copyable handles; when the last
// one is gone the channel is closed for the receiver, which still gets every queued item
// first. When the receiver is gone, sends fail and queued items are dropped.
//
// There is no receive with a time limit: the program's time runs on kelm::base::clock(), and a
// wait on a condition variable can only take real time, which the virtual clock of the tests
// neither sees nor shortens. A bounded wait polls try_recv() between clock().sleep_ms()
// pauses, which behaves the same under both clocks.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace kelm::base::runtime {

// The two refusals of a send, as the callers report them.
inline constexpr std::string_view kNoCapacity = "no available capacity";
inline constexpr std::string_view kChannelClosed = "channel closed";

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable items;
    std::condition_variable room;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_open = true;
};

}  // namespace detail

template <typename T>
class Sender {
  public:
    // A sender of no channel: every send fails with kChannelClosed.
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues the value when there is room, without waiting.
    Result<void> try_send(T value) {
        if (!state_)
            return err(std::string(kChannelClosed));
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_open)
            return err(std::string(kChannelClosed));
        if (state_->queue.size() >= state_->capacity)
            return err(std::string(kNoCapacity));
        state_->queue.push_back(std::move(value));
        state_->items.notify_one();
        return {};
    }

    // Waits for room; fails only when the receiver is gone (also while waiting).
    Result<void> send(T value) {
        if (!state_)
            return err(std::string(kChannelClosed));
        std::unique_lock lock(state_->mutex);
        state_->room.wait(lock, [&] {
            return !state_->receiver_open || state_->queue.size() < state_->capacity;
        });
        if (!state_->receiver_open)
            return err(std::string(kChannelClosed));
        state_->queue.push_back(std::move(value));
        state_->items.notify_one();
        return {};
    }

    // True once the receiver is gone.
    bool is_closed() const {
        if (!state_)
            return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_open;
    }

    // Drops this handle now; the last one closes the channel.
    void reset() {
        if (!state_)
            return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0)
                state_->items.notify_all();
        }
        state_.reset();
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close_receiver();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close_receiver(); }

    // The next item; waits while the queue is empty and a sender exists. nullopt once every
    // sender is gone and nothing is queued.
    std::optional<T> recv() {
        if (!state_)
            return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->items.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop();
    }

    // The next item if one is queued, without waiting.
    std::optional<T> try_recv() {
        if (!state_)
            return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop();
    }

    // True when every sender is gone and nothing is queued: recv() would end at once.
    bool is_finished() const {
        if (!state_)
            return true;
        std::lock_guard lock(state_->mutex);
        return state_->queue.empty() && state_->senders == 0;
    }

  private:
    std::optional<T> pop() {
        if (state_->queue.empty())
            return std::nullopt;
        std::optional<T> item(std::move(state_->queue.front()));
        state_->queue.pop_front();
        state_->room.notify_one();
        return item;
    }

    void close_receiver() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_open = false;
            dropped.swap(state_->queue);
            state_->room.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` items (a capacity of 0 is taken as 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kelm::base::runtime
