// A bound on work that holds much while it runs (a paid model call and its connection, a screen
// capture and its pixels): only `running` calls are in at once; up to `waiting` more wait their
// turn in the order they came, each holding its thread, and a call beyond those is refused with a
// text at once, so a flood of calls takes neither memory nor the workers that other calls need. A
// waiting call whose caller gives up leaves the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/result.hpp"

namespace kelm::base::runtime {

// How often a waiting call looks at its caller's stop, which is a question and not a signal.
inline constexpr std::chrono::milliseconds GATE_CANCEL_CHECK{50};

class CallGate {
  public:
    // `what` names the calls in the refusal ("Too many {what} at once ..."); `cancelled_text` is
    // the failure of a call whose caller gave up.
    CallGate(std::size_t running, std::size_t waiting, std::string what,
             std::string cancelled_text);
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // A call's turn: while it lives, the call counts as running.
    class Permit {
      public:
        Permit(Permit&& other) noexcept;
        Permit& operator=(Permit&&) = delete;
        ~Permit();

      private:
        friend class CallGate;
        explicit Permit(CallGate* gate) : gate_(gate) {}
        CallGate* gate_;
    };

    // Waits for a turn; refused when the queue is full, and fails with the cancelled text as soon
    // as `cancelled` answers true (before the turn came).
    Result<Permit, std::string> enter(const std::function<bool()>& cancelled = {});

    std::size_t running() const;
    std::size_t waiting() const;
    std::size_t most_running() const;  // the highest number running at once so far
    std::size_t most_waiting() const;  // the highest number waiting at once so far

  private:
    Result<Permit, std::string> take_slot();
    void leave();

    const std::size_t max_running_;
    const std::size_t max_waiting_;
    const std::string what_;
    const std::string cancelled_text_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t running_ = 0;
    std::size_t most_running_ = 0;
    std::size_t most_waiting_ = 0;
    std::uint64_t next_ticket_ = 0;    // given to the next caller
    std::deque<std::uint64_t> queue_;  // the waiting callers' tickets, in the order they came
    std::unordered_set<std::uint64_t> handed_;  // tickets given a slot, their callers not yet woken
};

}  // namespace kelm::base::runtime
