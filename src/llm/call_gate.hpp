// The bound on the program's language-model calls: a page can ask for any number of parses or
// runs at once, but only MAX_CONCURRENT_MODEL_CALLS calls are in flight (each is paid for and
// holds a connection); up to MAX_WAITING_MODEL_CALLS more wait their turn in the order they came,
// and a call beyond those is refused with a text at once. A waiting call whose caller gives up
// leaves the queue with CALL_CANCELLED.
#pragma once

#include <cstddef>

#include "base/runtime/call_gate.hpp"

namespace kelm::llm {

inline constexpr std::size_t MAX_CONCURRENT_MODEL_CALLS = 8;
inline constexpr std::size_t MAX_WAITING_MODEL_CALLS = 64;
using base::runtime::GATE_CANCEL_CHECK;

class ModelCallGate final : public base::runtime::CallGate {
  public:
    ModelCallGate(std::size_t running, std::size_t waiting);
};

// The program's gate, which every back end passes before it sends a request.
ModelCallGate& model_call_gate();

}  // namespace kelm::llm
