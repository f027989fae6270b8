#include "workflow/engine_error.hpp"

namespace kelm::workflow::engine {

std::string EngineError::to_string() const {
    switch (kind_) {
        case Kind::StepFailed:
            return "Step execution failed: " + detail_;
        case Kind::CaptureFailed:
            return "Capture failed: " + detail_;
        case Kind::ConditionFailed:
            return "Condition evaluation failed: " + detail_;
        case Kind::LoopError:
            return "Loop error: " + detail_;
        case Kind::PromptCancelled:
            return detail_.empty() ? std::string("Prompt cancelled") : detail_;
        case Kind::LlmFailed:
            return "LLM call failed: " + detail_;
        case Kind::SubWorkflowError:
            return "Sub-workflow error: " + detail_;
        case Kind::VariableError:
            return "Variable error: " + detail_;
    }
    return detail_;
}

}  // namespace kelm::workflow::engine
