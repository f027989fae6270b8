/*
 * Runs a workflow tree by recursion: execute_node checks for a cancel, then picks the run_node
 * overload for the node's type, and nodes with children call execute_node again. Nodes share the
 * one WorkflowContext, which carries the variables, the progress counts and the sub-workflow
 * depth. Work on the target window is handed to blocking jobs and awaited, so the context is
 * touched only between jobs. An error returns at once through the enclosing nodes, skipping their
 * remaining children and their completion events.
 */
#include "workflow/engine.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json/debug.hpp"
#include "base/log/log.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/preview.hpp"
#include "workflow/blocking.hpp"
#include "workflow/conditions.hpp"
#include "workflow/custom_action.hpp"
#include "workflow/engine_nodes.hpp"
#include "workflow/events.hpp"
#include "workflow/executor.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow::engine {

namespace ctxns = context;
namespace json = base::json;
using context::WorkflowContext;

Result<void, EngineError> check_cancelled(const WorkflowContext& ctx) {
    if (ctx.is_cancelled())
        return err(EngineError::PromptCancelled());
    return {};
}

// "Click Save" becomes "step_click_save". Steps with equal descriptions get equal ids, so an id
// does not single out one node.
std::string action_node_id(std::string_view step_description) {
    std::string id = "step_" + base::text::to_lowercase(step_description);
    for (char& c : id)
        if (c == ' ')
            c = '_';
    return id;
}

namespace {

// A courtesy to the user only: with no app or no main window nothing happens, and the results are
// dropped so that the prompt goes ahead regardless.
void request_main_window_attention(const WorkflowContext& ctx) {
    if (!ctx.app.valid())
        return;
    if (auto main = ctx.app.get_window("main")) {
        (void)main->unminimize();
        (void)main->set_focus();
    }
}

Result<void, EngineError> run_node(const ActionNode& n, WorkflowContext& ctx) {
    // Variables are filled into a copy. The id and the events use the description of the original
    // step, so they stay the same whatever the variables hold.
    const WorkflowStep resolved = ctxns::resolve_step_value(n.step, ctxns::text_variables(ctx));
    const std::string& description = n.step.description;
    const std::string id = action_node_id(description);
    ctxns::emit_node_start(ctx, id, description);
    ctxns::emit_thinking(ctx, description);

    // The job gets its own copies of the step and the handle, so nothing on the pool thread
    // reaches into the context.
    auto joined = run_blocking([step = resolved, hwnd = ctx.target_hwnd] {
        return executor::execute_action_blocking(step, hwnd);
    });
    // Two failures are told apart: a job that could not be joined is wrapped as StepFailed, while
    // the action's own error is passed on as it is.
    if (!joined.ok())
        return err(EngineError::StepFailed(fmt::format("Task join error: {}", joined.error())));
    KELM_TRY_VOID(std::move(joined).value());

    // The pause comes before the completion event, so the node counts as done only once its delay
    // has passed.
    if (n.step.delay_ms > 0)
        base::clock().sleep_ms(n.step.delay_ms);
    ctxns::emit_node_complete(ctx, id, description);
    ctxns::emit_thinking(ctx, fmt::format("{} -- done", description));
    return {};
}

Result<void, EngineError> run_node(const SequenceNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, n.description);
    // The first failing child ends the sequence; an empty one completes straight away.
    for (const auto& child : n.children)
        KELM_TRY_VOID(execute_node(child, ctx));
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const ConditionNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, n.description);
    // A condition that cannot be evaluated fails the node before either branch is entered.
    KELM_TRY(bool holds, evaluate_condition(n.condition, ctx.variables));
    ctxns::emit_thinking(ctx, describe_condition(n.condition, holds));
    // When the condition is false and there is no else branch, the node still completes normally.
    if (holds)
        KELM_TRY_VOID(execute_node(*n.then_branch, ctx));
    else if (n.else_branch)
        KELM_TRY_VOID(execute_node(**n.else_branch, ctx));
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const PromptNode& n, WorkflowContext& ctx) {
    static constexpr std::string_view WAITING = "Waiting for your input...";
    ctxns::emit_node_start(ctx, n.id, WAITING);
    ctxns::emit_thinking(ctx, WAITING);
    std::string message = ctxns::render_template(ctx, n.message);
    request_main_window_attention(ctx);
    // Open before the page hears of the question, so its quickest answer is taken.
    ctx.awaiting_answer->store(true);
    ctxns::emit_prompt(ctx, ctxns::WorkflowPromptEvent{ctx.execution_id, std::move(message),
                                                       n.options, n.prompt_type});

    // Blocks the run's thread until an answer arrives; an empty result means none will come and is
    // treated as a cancel.
    std::optional<std::string> reply = ctx.reply_rx.recv();
    // Closed before the reply is looked at, so both the answered and the cancelled path leave it
    // closed.
    ctx.awaiting_answer->store(false);
    if (!reply)
        return err(EngineError::PromptCancelled());
    // Shortens only what is displayed: a reply of size 100 is shown whole, one of 101 is cut. The
    // variable below gets the full text, and since that moves the reply away, this text has to be
    // built first.
    std::string shown =
        reply->size() > 100 ? fmt::format("{}...", base::text::preview(*reply, 100)) : *reply;
    // The answer may name the patient: the log gets its size.
    ctxns::emit_thinking(ctx, fmt::format("User responded: {}", shown),
                         fmt::format("User responded ({} chars)", reply->size()));
    ctxns::set_variable(ctx, n.answer_variable, json::Value(std::move(*reply)));
    // The question drew attention to the main window, so the target window is brought forward
    // again before later nodes work on it.
    KELM_TRY_VOID(focus_target_window(ctx.target_hwnd));
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const MessageNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, n.description);
    ctxns::emit_message(ctx, ctxns::render_template(ctx, n.message));
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const SetVariableNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, n.description);
    // The value is stored as written; unlike a message, it is not rendered as a template.
    ctxns::set_variable(ctx, n.variable, json::Value(n.value));
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const CustomActionNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, n.description);
    KELM_TRY_VOID(run_custom_action(n.action, ctx));
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const LoopNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, n.description);

    std::vector<json::Value> items;
    // Variable and Items both fill the items list and go on to the shared loop at the end;
    // CountVariable runs its own loop and returns from inside the switch.
    switch (n.source.kind) {
        case LoopSource::Kind::Variable: {
            auto list = ctxns::get_list_variable(ctx, n.source.variable);
            if (!list.ok())
                return err(EngineError::LoopError(std::move(list).error()));
            // The loop works through its own list, so a body that reassigns the source variable
            // does not change the number of passes.
            items = std::move(list).value();
            ctxns::emit_thinking(ctx, fmt::format("Iterating over {} items from '{}'", items.size(),
                                                  n.source.variable));
            break;
        }
        case LoopSource::Kind::Items:
            for (const auto& text : n.source.items)
                items.emplace_back(text);
            ctxns::emit_thinking(ctx, fmt::format("Iterating over {} items", items.size()));
            break;
        case LoopSource::Kind::CountVariable: {
            // The raw value is logged before it is converted, so the log shows what was there even
            // when it does not work as a count.
            const auto* raw = ctxns::get_variable(ctx, n.source.variable);
            base::log::info(LOG_TARGET, "[Loop Range] count_variable='{}' raw_value={}",
                            n.source.variable,
                            raw ? fmt::format("Some({})", json::debug_form(*raw)) : "None");
            auto count = ctxns::get_count_variable(ctx, n.source.variable);
            if (!count.ok())
                return err(EngineError::LoopError(std::move(count).error()));
            const std::uint64_t total = count.value();
            base::log::info(LOG_TARGET, "[Loop Range] Resolved count={}, will loop 0..{}", total,
                            total);
            ctxns::emit_thinking(ctx, fmt::format("Looping {} times", total));
            // A total of 3 gives passes 0, 1 and 2; a total of 0 skips the body and the node
            // completes.
            for (std::uint64_t i = 0; i < total; ++i) {
                // Checked here as well as in execute_node, so a cancelled run stops before the
                // loop variables are changed for another pass.
                KELM_TRY_VOID(check_cancelled(ctx));
                base::log::debug(LOG_TARGET, "[Loop Range] Iteration {}/{}", i, total);
                ctxns::set_variable(ctx, n.item_variable, json::Value(i));
                // In a counted loop the index and the item are the same number.
                if (n.index_variable)
                    ctxns::set_variable(ctx, *n.index_variable, json::Value(i));
                KELM_TRY_VOID(execute_node(*n.body, ctx));
            }
            ctxns::emit_node_complete(ctx, n.id, n.description);
            return {};
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        KELM_TRY_VOID(check_cancelled(ctx));
        // Set afresh on every pass, so a body that overwrites it affects only its own pass. The
        // last value remains after the loop.
        ctxns::set_variable(ctx, n.item_variable, items[i]);
        if (n.index_variable)
            ctxns::set_variable(ctx, *n.index_variable, json::Value(static_cast<std::uint64_t>(i)));
        KELM_TRY_VOID(execute_node(*n.body, ctx));
    }
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

Result<void, EngineError> run_node(const CaptureNode& n, WorkflowContext& ctx) {
    return run_capture_node(n, ctx);
}

Result<void, EngineError> run_node(const LlmNode& n, WorkflowContext& ctx) {
    return run_llm_node(n, ctx);
}

Result<void, EngineError> run_node(const SubWorkflowNode& n, WorkflowContext& ctx) {
    ctxns::emit_node_start(ctx, n.id, n.description);
    ctxns::emit_thinking(ctx, fmt::format("Running sub-workflow: {}", n.workflow_id));
    const Workflow* sub = find_system_workflow(n.workflow_id);
    if (!sub)
        return err(EngineError::SubWorkflowError(
            fmt::format("Sub-workflow not found: {}", n.workflow_id)));

    ctxns::TextMap inputs;
    // A caller variable that yields no text is left out of the inputs rather than passed as empty.
    for (const auto& [caller_name, sub_name] : n.input_mapping)
        if (auto text = ctxns::value_to_text(ctx, caller_name))
            inputs.insert_or_assign(sub_name, std::move(*text));

    if (sub->root) {
        // Workflows can call each other; a cycle would otherwise recurse until the stack is gone.
        if (ctx.subworkflow_depth >= MAX_SUBWORKFLOW_DEPTH)
            return err(EngineError::SubWorkflowError(
                fmt::format("Sub-workflow nesting deeper than {} levels: {}", MAX_SUBWORKFLOW_DEPTH,
                            n.workflow_id)));
        // Copied before the inputs go in, so the caller's variables can be put back and only
        // mapped outputs cross over.
        ctxns::Variables saved = ctx.variables;
        ctxns::set_variables(ctx, std::move(inputs));
        ctxns::emit_thinking(ctx, fmt::format("Executing sub-workflow: {}", sub->name));
        // Counted back before the outcome is examined, so a failure leaves the depth balanced too.
        // The variables are put back only after success.
        ++ctx.subworkflow_depth;
        auto outcome = execute_node(*sub->root, ctx);
        --ctx.subworkflow_depth;
        KELM_TRY_VOID(std::move(outcome));
        ctxns::Variables left = std::move(ctx.variables);
        ctx.variables = std::move(saved);
        // An output the sub-workflow never set is skipped, and the caller's variable keeps its
        // earlier value.
        for (const auto& [sub_name, caller_name] : n.output_mapping)
            if (auto it = left.find(sub_name); it != left.end())
                ctxns::set_variable(ctx, caller_name, it->second);
    } else {
        // A workflow without a node tree runs its steps as one job on copies. Only success or
        // failure is taken from it; output_mapping is not applied here.
        auto joined = run_blocking([wf = *sub, vars = std::move(inputs), hwnd = ctx.target_hwnd] {
            return executor::run_steps_blocking(wf, vars, hwnd);
        });
        // A failed join, an error from the run and a finished run without success all become
        // SubWorkflowError; in the tree branch an inner error keeps its kind.
        if (!joined.ok())
            return err(
                EngineError::SubWorkflowError(fmt::format("Task join error: {}", joined.error())));
        auto run = std::move(joined).value();
        if (!run.ok())
            return err(EngineError::SubWorkflowError(run.error().to_string()));
        if (!run.value().success)
            return err(
                EngineError::SubWorkflowError(run.value().error_message.value_or("Unknown error")));
    }
    ctxns::emit_node_complete(ctx, n.id, n.description);
    return {};
}

}  // namespace

Result<void, EngineError> execute_node(const WorkflowNode& node, WorkflowContext& ctx) {
    KELM_TRY_VOID(check_cancelled(ctx));
    // A new node type needs a run_node overload declared above this point, or the visit does not
    // compile.
    return std::visit([&](const auto& n) { return run_node(n, ctx); }, node.node);
}

}  // namespace kelm::workflow::engine
