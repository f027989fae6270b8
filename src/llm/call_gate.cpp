/*
 * Builds the one gate on first use, so every caller of model_call_gate shares the same running and
 * waiting limits.
 */
#include "llm/call_gate.hpp"

#include "llm/mod.hpp"

namespace kelm::llm {

ModelCallGate::ModelCallGate(std::size_t running, std::size_t waiting)
    : CallGate(running, waiting, "language-model calls", std::string(CALL_CANCELLED)) {}

ModelCallGate& model_call_gate() {
    static ModelCallGate gate(MAX_CONCURRENT_MODEL_CALLS, MAX_WAITING_MODEL_CALLS);
    return gate;
}

}  // namespace kelm::llm
