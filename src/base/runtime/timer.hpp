// The runtime's timer: callbacks due after a pause on kelm::base::clock(), all of them kept by
// one thread (started with the first), so a thousand pending pauses hold no thread each.
//
// - A callback runs on the timer thread with `true` once its pause has passed, or with `false`
//   when the timer stopped first (then on the timer thread too, or at once on the caller's
//   thread for a callback added after the stop). Callbacks must be short: the timer waits for
//   each before the next.
// - A callback may add new callbacks and may stop the timer.
// - A callback that throws is logged and its `failed` handler, when it has one, is called with
//   the exception's text, so that the side waiting on it gets an error; the timer serves on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.hpp"

namespace kelm::base::runtime {

class Timer {
  public:
    using Callback = std::function<void(bool fired)>;
    using Failed = std::function<void(const std::string& what)>;

    Timer();
    // Stops, then joins the thread once it has ended what was pending.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void call_after(Duration delay, Callback callback, Failed failed = {});
    // Every pending callback and every later one ends with `false`. Does not wait: it may be
    // called from a callback, or by a holder of what a callback waits for.
    void stop();
    // Waits in real time, at most `limit`, for the timer thread to leave after stop() and joins
    // it; true if it has left (or never started). False when asked from a callback.
    bool wait_for_thread(std::chrono::milliseconds limit) const;

    std::size_t pending() const;
    // 1 while the timer thread runs, else 0.
    std::size_t thread_count() const;

  private:
    struct State;
    struct Entry;
    static void work(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kelm::base::runtime
