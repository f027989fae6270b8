// CustomAction nodes name built-in code; this is where the names are dispatched.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"

namespace kelm::workflow {

// Names compare byte for byte (case and surrounding blanks count); any other name fails with
// StepFailed "Unknown custom action: {}". An action emits no node events of its own.
Result<void, engine::EngineError> run_custom_action(std::string_view name,
                                                    context::WorkflowContext& ctx);

}  // namespace kelm::workflow
