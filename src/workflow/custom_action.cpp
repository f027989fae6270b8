#include "workflow/custom_action.hpp"

#include <fmt/format.h>

#include "workflow/perio/actions.hpp"

namespace kelm::workflow {

Result<void, engine::EngineError> run_custom_action(std::string_view name,
                                                    context::WorkflowContext& ctx) {
    if (name == "format_perio_data")
        return perio::format_perio_data(ctx);
    if (name == "enter_perio_data")
        return perio::enter_perio_data(ctx);
    return err(engine::EngineError::StepFailed(fmt::format("Unknown custom action: {}", name)));
}

}  // namespace kelm::workflow
