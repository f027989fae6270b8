// The bound on the program's language-model calls: a page can ask for any number of parses or
// runs at once, but only MAX_CONCURRENT_MODEL_CALLS calls are in flight (each is paid for and
// holds a connection); up to MAX_WAITING_MODEL_CALLS more wait their turn in the order they came,
// and a call beyond those is refused with a text at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/result.hpp"

namespace kelm::llm {

inline constexpr std::size_t MAX_CONCURRENT_MODEL_CALLS = 8;
inline constexpr std::size_t MAX_WAITING_MODEL_CALLS = 64;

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

    // Waits for a turn; refused when the queue is full.
    Result<Permit, std::string> enter();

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
    std::uint64_t next_ticket_ = 0;  // given to the next caller
    std::uint64_t serving_ = 0;      // the first ticket not yet let in
};

// The program's gate, which every back end passes before it sends a request.
ModelCallGate& model_call_gate();

}  // namespace kelm::llm
