// Rules a run keeps because of an action its tree holds (a custom action brings its hooks along,
// see custom_action.hpp). start_workflow and the run task call them around the engine without
// knowing what they do.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/exact_keyboard.hpp"

namespace kelm::workflow {

// The run as its hooks see it.
struct RunScope {
    context::WorkflowContext& ctx;
    const ExactKeyboard& keyboard;
    std::string_view workflow_name;
};

class RunHooks {
  public:
    virtual ~RunHooks() = default;
    // At the start, before the run is registered or shown: an error refuses the start, and
    // nothing of the run exists. `exact_title` is EXACT's window title as the start found it.
    virtual Result<void, std::string> before_start(const RunScope& run,
                                                   std::string_view exact_title) const = 0;
    // Undoes a before_start that succeeded, for a start that another hook refused.
    virtual void withdraw(const RunScope& run) const = 0;
    // In the run task, before EXACT is brought to the front: an error ends the run with that
    // text before its first node.
    virtual Result<void, std::string> before_run(const RunScope& run) const = 0;
    // After the engine, on every run, including one that before_run ended: may settle `outcome`;
    // a text that is not empty is told after the run's error, or before its success.
    virtual std::string after_run(const RunScope& run,
                                  Result<void, engine::EngineError>& outcome) const = 0;
};

}  // namespace kelm::workflow
