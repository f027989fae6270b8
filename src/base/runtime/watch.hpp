// Single-value broadcast ("watch") channel: one current value and no queue. A send replaces
// the value and wakes every receiver waiting for a change; a receiver reads the current value
// at any time without waiting. Receivers are cloned by copying (a copy has seen what the
// original has seen). A send is refused, and its value not stored, once no receiver is left;
// when the last sender is gone, waits for a change end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/runtime/channel.hpp"

namespace kelm::base::runtime {

namespace detail {

template <typename T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    std::condition_variable changed;
    T value;
    std::uint64_t version = 0;
    std::size_t senders = 1;
    std::size_t receivers = 1;
};

}  // namespace detail

template <typename T>
class WatchSender {
  public:
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
    WatchSender(const WatchSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
    WatchSender& operator=(WatchSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~WatchSender() {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0)
            state_->changed.notify_all();
    }

    // Replaces the value; fails with kChannelClosed when no receiver is left.
    Result<void> send(T value) {
        if (!state_)
            return err(std::string(kChannelClosed));
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0)
            return err(std::string(kChannelClosed));
        state_->value = std::move(value);
        ++state_->version;
        state_->changed.notify_all();
        return {};
    }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
  public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
        : state_(std::move(state)) {}
    WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
        }
    }
    WatchReceiver(WatchReceiver&& other) noexcept
        : state_(std::move(other.state_)), seen_(other.seen_) {}
    WatchReceiver& operator=(WatchReceiver other) noexcept {
        std::swap(state_, other.state_);
        std::swap(seen_, other.seen_);
        return *this;
    }
    ~WatchReceiver() {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    // A copy of the current value; does not count as having seen it.
    T current() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // True when a value was sent since this receiver last saw one.
    bool has_changed() const {
        std::lock_guard lock(state_->mutex);
        return state_->version != seen_;
    }

    // Waits until a value is sent that this receiver has not seen and marks it seen (true),
    // or until every sender is gone with nothing new (false).
    bool changed() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock,
                             [&] { return state_->version != seen_ || state_->senders == 0; });
        if (state_->version == seen_)
            return false;
        seen_ = state_->version;
        return true;
    }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

// A watch channel holding `initial`, with one sender and one receiver.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace kelm::base::runtime
