/*
 * Builds the display text of an EngineError from a fixed phrase for its kind and the detail it
 * carries.
 */
#include "workflow/engine_error.hpp"

namespace kelm::workflow::engine {

std::string_view EngineError::kind_text() const {
    switch (kind_) {
        case Kind::StepFailed:
            return "Step execution failed";
        case Kind::CaptureFailed:
            return "Capture failed";
        case Kind::ConditionFailed:
            return "Condition evaluation failed";
        case Kind::LoopError:
            return "Loop error";
        case Kind::PromptCancelled:
            return "Prompt cancelled";
        case Kind::LlmFailed:
            return "LLM call failed";
        case Kind::SubWorkflowError:
            return "Sub-workflow error";
        case Kind::VariableError:
            return "Variable error";
    }
    return "Error";
}

std::string EngineError::to_string() const {
    // A cancel that carries words shows them alone, without the phrase. Other kinds join both:
    // StepFailed with "no window" reads "Step execution failed: no window".
    if (kind_ == Kind::PromptCancelled)
        return detail_.empty() ? std::string(kind_text()) : detail_;
    return std::string(kind_text()) + ": " + detail_;
}

}  // namespace kelm::workflow::engine
