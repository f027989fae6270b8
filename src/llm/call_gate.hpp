// The bound on the program's language-model calls: a page can ask for any number of parses or
// runs at once, but only MAX_CONCURRENT_MODEL_CALLS calls are in flight (each is paid for and
// holds a connection); up to MAX_WAITING_MODEL_CALLS more wait their turn in the order they came,
// and a call beyond those is refused with a text at once. A waiting call whose caller gives up
// leaves the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "base/result.hpp"

namespace kelm::llm {

inline constexpr std::size_t MAX_CONCURRENT_MODEL_CALLS = 8;
inline constexpr std::size_t MAX_WAITING_MODEL_CALLS = 64;
// How often a waiting call looks at its caller's stop, which is a question and not a signal.
inline constexpr std::chrono::milliseconds GATE_CANCEL_CHECK{50};

class ModelCallGate {
  public:
    ModelCallGate(std::size_t running, std::size_t waiting);
    ModelCallGate(const ModelCallGate&) = delete;
    ModelCallGate& operator=(const ModelCallGate&) = delete;

    // A call's turn: while it lives, the call counts as running.
    class Permit {
      public:
        Permit(Permit&& other) noexcept;
        Permit& operator=(Permit&&) = delete;
        ~Permit();

      private:
        friend class ModelCallGate;
        explicit Permit(ModelCallGate* gate) : gate_(gate) {}
        ModelCallGate* gate_;
    };

    // Waits for a turn; refused when the queue is full, and fails with CALL_CANCELLED as soon as
    // `cancelled` answers true (before the turn came).
    Result<Permit, std::string> enter(const std::function<bool()>& cancelled = {});

    std::size_t running() const;
    std::size_t waiting() const;
    std::size_t most_running() const;  // the highest number running at once so far

  private:
    void leave();

    const std::size_t max_running_;
    const std::size_t max_waiting_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t running_ = 0;
    std::size_t most_running_ = 0;
    std::uint64_t next_ticket_ = 0;    // given to the next caller
    std::deque<std::uint64_t> queue_;  // the waiting callers' tickets, in the order they came
};

// The program's gate, which every back end passes before it sends a request.
ModelCallGate& model_call_gate();

}  // namespace kelm::llm
