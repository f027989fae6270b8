#include "workflow/custom_action.hpp"

#include <fmt/format.h>

namespace kelm::workflow {

Result<void, engine::EngineError> run_custom_action(std::string_view name,
                                                    context::WorkflowContext& /*ctx*/) {
    // The perio charting actions "format_perio_data" and "enter_perio_data" are dispatched here.
    return err(engine::EngineError::StepFailed(fmt::format("Unknown custom action: {}", name)));
}

}  // namespace kelm::workflow
