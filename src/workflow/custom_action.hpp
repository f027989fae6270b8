// CustomAction nodes name built-in code; this is where the names are looked up. The engine knows
// no action itself: the program's assembly adds them at start-up.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/model.hpp"
#include "workflow/run_hooks.hpp"

namespace kelm::workflow {

struct CustomAction {
    std::string_view name;
    Result<void, engine::EngineError> (*run)(context::WorkflowContext&);
    // The rules of a run whose tree holds this action; none for most.
    const RunHooks* hooks = nullptr;
};

// Adds the actions for the life of the process; a name that is there already keeps its action.
void add_custom_actions(std::span<const CustomAction> actions);

// Names compare byte for byte (case and surrounding blanks count).
const CustomAction* find_custom_action(std::string_view name);

// Any name that is not an action fails with StepFailed "Unknown custom action: {}". An action
// emits no node events of its own.
Result<void, engine::EngineError> run_custom_action(std::string_view name,
                                                    context::WorkflowContext& ctx);

// The hooks of the actions anywhere in the tree (sequences, both branches of a condition, loop
// bodies, the trees of sub-workflows as deep as the engine runs them), each once, in the order
// they first appear.
std::vector<const RunHooks*> run_hooks_for(const WorkflowNode& root);

}  // namespace kelm::workflow
