// The handle of a spawned task or blocking job: join() waits for the end and yields the
// task's value, or the runtime's description of why there is none (the text that fills the
// "Task join error: {}" family of messages).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace kelm::base::runtime {

// An exception escaped the task: "task panicked: " followed by its what() text.
inline constexpr std::string_view kPanicPrefix = "task panicked: ";
// The task was dropped before it ran (the runtime was shutting down).
inline constexpr std::string_view kCancelled = "task was cancelled";
// join() called a second time.
inline constexpr std::string_view kAlreadyJoined = "task already joined";

std::string panic_text(std::string_view what);

namespace detail {

template <typename T>
class JoinState {
  public:
    // The first outcome wins; later ones are ignored.
    void set(Result<T, std::string> outcome) {
        std::lock_guard lock(mutex_);
        if (outcome_ || taken_)
            return;
        outcome_.emplace(std::move(outcome));
        done_.notify_all();
    }

    Result<T, std::string> take() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return outcome_.has_value() || taken_; });
        if (taken_)
            return err(std::string(kAlreadyJoined));
        taken_ = true;
        Result<T, std::string> outcome = std::move(*outcome_);
        outcome_.reset();
        return outcome;
    }

    bool finished() const {
        std::lock_guard lock(mutex_);
        return outcome_.has_value() || taken_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Result<T, std::string>> outcome_;
    bool taken_ = false;
};

}  // namespace detail

// Move-only. Dropping the handle detaches the task; it still runs to its end.
template <typename T>
class JoinHandle {
  public:
    using value_type = T;

    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept = default;
    JoinHandle(const JoinHandle&) = delete;
    JoinHandle& operator=(const JoinHandle&) = delete;

    // Waits for the task. Yields its value once; later calls yield kAlreadyJoined.
    Result<T, std::string> join() { return state_->take(); }
    // True once the task has ended (or was joined).
    bool is_finished() const { return state_->finished(); }

  private:
    std::shared_ptr<detail::JoinState<T>> state_;
};

}  // namespace kelm::base::runtime
