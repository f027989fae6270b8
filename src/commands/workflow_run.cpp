// Runs: start_workflow and its background run task, cancelling, prompt replies and the linear
// step runs of execute_system_workflow.
#include <fmt/format.h>

#include <exception>

#include "base/clock.hpp"
#include "base/json/debug.hpp"
#include "base/log/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/uuid.hpp"
#include "commands/workflow.hpp"
#include "exact/detector.hpp"
#include "workflow/blocking.hpp"
#include "workflow/cost_log.hpp"
#include "workflow/custom_action.hpp"
#include "workflow/engine.hpp"
#include "workflow/events.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::commands::workflow {

namespace wf = kelm::workflow;
namespace ctxns = kelm::workflow::context;
using wf::engine::EngineError;

namespace {

// start must be an earlier reading of the same clock, or the negative difference wraps to a huge
// unsigned number.
std::uint64_t ms_since(base::Duration start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(base::clock().now() - start).count());
}

// Runs the engine, turning anything thrown inside into the run's error.
Result<void, EngineError> run_engine_guarded(const wf::WorkflowNode& root,
                                             ctxns::WorkflowContext& ctx) {
    // run_workflow_task still has to call the hooks' after_run, report the end and clear the
    // registry, so a throw from a node comes back as an ordinary StepFailed instead of unwinding
    // past those steps.
    try {
        return wf::engine::execute_node(root, ctx);
    } catch (const std::exception& e) {
        return err(EngineError::StepFailed(fmt::format("Internal error: {}", e.what())));
    } catch (...) {
        return err(EngineError::StepFailed("Internal error: unknown exception"));
    }
}

// The callback owns copies of all three values, because the run task may be over when it fires.
void close_overlay_later(shell::AppHandle app, WorkflowExecutionState registry,
                         std::string execution_id) {
    base::runtime::spawn_after(
        std::chrono::seconds(3),
        [app = std::move(app), registry = std::move(registry), id = std::move(execution_id)] {
            close_progress_overlay_of(app, registry, id);
        });
}

// A run's failure and end notes quote EXACT's boxes and name patients: the log gets their size.
std::string said_to_the_page(std::string_view what, std::string_view text) {
    return fmt::format("{} ({} chars, told the page only)", what, text.size());
}

}  // namespace

// The checks that can return an error come before the registry, the overlay or a task knows of the
// run, so an early return has nothing to undo but admitted hooks. On success the id comes back
// while run_workflow_task carries on in the background; the outcome travels through emit_complete.
Result<std::string, std::string> start_workflow(const shell::AppHandle& app,
                                                const WorkflowExecutionState& exec_state,
                                                StartWorkflowArgs args) {
    const Workflow* w = wf::find_system_workflow(args.workflow_id);
    if (!w)
        return err(fmt::format("System workflow not found: {}",
                               base::json::escape_controls(args.workflow_id)));
    if (!w->root)
        return err(fmt::format("Workflow '{}' has no node tree", args.workflow_id));
    wf::WorkflowNode root = *w->root;
    // Only the presence of a name counts: an empty value passes. The check has to precede
    // set_variables, which is given the map by move.
    for (const auto& v : w->variables)
        if (v.required && !args.variables.count(v.name))
            return err(fmt::format("Missing required variable: {}", v.name));
    auto exact = exact::detector::find_exact_window();
    if (!exact)
        return err("Exact PMS is not running");

    std::string execution_id = base::uuid::Uuid::new_v4().to_string();
    ctxns::CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);
    // The two ends part here: the sender goes to the registry, through which respond_to_prompt
    // passes an answer, and the receiver to the run's context. The two flags are likewise shared
    // by context and registry, so a change on one side is seen on the other.
    auto [sender, receiver] = base::runtime::channel<std::string>(1);
    ctxns::AwaitingAnswer awaiting = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t total = wf::count_workflow_steps(root);
    ctxns::WorkflowContext ctx =
        ctxns::make_context(static_cast<std::int64_t>(exact->hwnd), app, w->id, execution_id,
                            std::move(receiver), total);
    ctx.cancelled = cancelled;
    ctx.awaiting_answer = awaiting;
    ctx.appointment_id = std::move(args.appointment_id);
    ctx.perio_layout = args.perio_layout.value_or(wf::PerioJawLayout{});
    ctxns::set_variables(ctx, std::move(args.variables));

    // Refused here, before anything of the run exists, so the run in progress goes on undisturbed.
    const auto hooks = wf::run_hooks_for(root);
    const wf::RunScope scope{ctx, exec_state.keyboard(), w->name};
    for (std::size_t i = 0; i < hooks.size(); ++i) {
        auto admitted = hooks[i]->before_start(scope, exact->window_title);
        if (!admitted.ok()) {
            // Admission is all or nothing. If the hook at index 2 refuses, i is 2 and the loop
            // withdraws hook 1, then hook 0; the refusing hook itself is not withdrawn.
            while (i-- > 0)
                hooks[i]->withdraw(scope);
            return err(std::move(admitted).error());
        }
    }
    // Registered before the overlay and the task exist, so that a cancel or an answer naming this
    // id can find the run from the start.
    exec_state.register_execution(execution_id, std::move(sender), cancelled, awaiting);

    auto overlay = open_progress_overlay(app, w->name, total, execution_id, &exec_state);
    if (!overlay.ok())
        base::log::warn(LOG_TARGET, "Could not create progress overlay: {}", overlay.error());

    ctxns::emit_started(ctx, w->name, total);
    ctxns::emit_thinking(ctx, fmt::format("Starting workflow: {}", w->name));
    // Whose file the keys go to, before anything else happens; the log says only that there is
    // one.
    if (ctx.start_patient)
        ctxns::emit_thinking(ctx, fmt::format("Patient file in EXACT: {}", *ctx.start_patient),
                             "Patient file in EXACT: a patient file is open");

    // ctx and root are moved into the task, so nothing after this may use them; execution_id is
    // copied because it is still to be returned.
    base::runtime::spawn([task = std::make_shared<RunTask>(RunTask{
                              std::move(ctx), app, std::move(root), w->name, execution_id, w->id,
                              exec_state})]() mutable { run_workflow_task(std::move(*task)); });
    return execution_id;
}

// A hook's refusal, a failed focus and an engine error all flow to the same ending: after_run
// hooks, cost line, completion event, removal from the registry. Logging, reporting and the
// overlay's timer are each guarded, so a throw in one of them does not keep run_ended from being
// called.
void run_workflow_task(RunTask task) {
    auto& ctx = task.context;
    const auto start = base::clock().now();
    Result<void, EngineError> outcome;
    const auto hooks = wf::run_hooks_for(task.root);
    const wf::RunScope scope{ctx, task.registry.keyboard(), task.workflow_name};
    // No key goes out before the overlay's card, and its X, are on screen.
    (void)wait_for_progress_overlay(task.app, task.registry, task.execution_id);
    std::optional<std::string> refused;
    // The first refusal ends the round, so later hooks get no before_run; its text becomes the
    // run's error and the engine is not entered.
    for (const auto* hook : hooks) {
        auto ready = hook->before_run(scope);
        if (!ready.ok()) {
            refused = std::move(ready).error();
            break;
        }
    }
    // A run cancelled before its first node leaves EXACT where it is; the engine then ends it.
    if (refused) {
        outcome = err(EngineError::StepFailed(std::move(*refused)));
    } else if (!ctx.is_cancelled()) {
        // A failed focus does not stop the run: it becomes a warning at most, and the engine is
        // entered regardless.
        try {
            auto focused = wf::engine::focus_target_window(ctx.target_hwnd);
            if (!focused.ok())
                ctxns::emit_thinking(ctx, fmt::format("Warning: Could not focus target window: {}",
                                                      focused.error().to_string()));
        } catch (const std::exception& e) {
            ctxns::emit_thinking(
                ctx, fmt::format("Warning: Could not focus target window: {}", e.what()));
        } catch (...) {
        }
    }
    if (!refused)
        outcome = run_engine_guarded(task.root, ctx);
    // Said after the run's error: what the hooks made of the run's end.
    std::string end_note;
    // Hooks are called here after a refusal too, even those whose before_run was not reached, so
    // after_run must not count on it. Two notes A and B are joined as "A. B".
    for (const auto* hook : hooks) {
        std::string note = hook->after_run(scope, outcome);
        if (!note.empty())
            end_note = end_note.empty() ? std::move(note) : fmt::format("{}. {}", end_note, note);
    }

    // Counted from the start of the task, so the wait for the overlay and the hooks' work are
    // included. Taken once, so the cost log and the completion event carry the same figure.
    const std::uint64_t elapsed = ms_since(start);
    const bool success = outcome.ok();
    try {
        base::log::info(LOG_TARGET,
                        "[CostLog] workflow=\"{}\" exec_id=\"{}\" success={} llm_calls={} "
                        "in_tokens={} out_tokens={} llm_cost=${:.6f} elapsed={}ms",
                        task.workflow_name, task.execution_id, success, ctx.usage.llm_calls,
                        ctx.usage.llm_input_tokens, ctx.usage.llm_output_tokens,
                        ctx.usage.llm_cost_usd, elapsed);
        ctxns::append_cost_log(task.execution_id, task.workflow_name, success, ctx.usage, elapsed);
    } catch (...) {
        // The cost line is bookkeeping; the run's end is still reported.
    }
    try {
        if (success) {
            if (!end_note.empty())
                ctxns::emit_thinking(ctx, end_note, said_to_the_page("Note", end_note));
            ctxns::emit_thinking(ctx, "Workflow completed successfully");
            // A workflow hands over its result in the context value named _result; without one a
            // fixed sentence is reported.
            std::string result =
                ctxns::value_to_text(ctx, "_result").value_or("Workflow completed successfully.");
            ctxns::emit_complete(ctx, task.workflow_id, task.workflow_name, true, std::move(result),
                                 std::nullopt, elapsed, ctx.usage);
        } else {
            std::string error = outcome.error().to_string();
            if (!end_note.empty())
                error = fmt::format("{}. {}", error, end_note);
            ctxns::emit_thinking(
                ctx, fmt::format("Workflow failed: {}", error),
                said_to_the_page(fmt::format("Workflow failed: {}", outcome.error().kind_text()),
                                 error));
            ctxns::emit_complete(ctx, task.workflow_id, task.workflow_name, false, std::nullopt,
                                 std::move(error), elapsed, ctx.usage);
        }
        if (auto main = task.app.get_window("main")) {
            (void)main->unminimize();
            (void)main->set_focus();
        }
    } catch (...) {
    }
    // The entry stays until reporting is done. run_ended comes last, and the catch around the
    // timer makes sure a failure to schedule it does not get in the way.
    task.registry.remove(task.execution_id);
    try {
        close_overlay_later(task.app, task.registry, task.execution_id);
    } catch (...) {
    }
    task.registry.run_ended();
}

// Does not wait for the run to stop. run_workflow_task later calls remove and the overlay's
// closing again with the same id, so both have to cope with a run already gone.
void cancel_workflow(const shell::AppHandle& app, const WorkflowExecutionState& exec_state,
                     std::string_view execution_id) {
    base::log::info(LOG_TARGET, "[cancel_workflow] Cancelling execution: {}", execution_id);
    exec_state.remove(execution_id);
    close_progress_overlay_of(app, exec_state, execution_id);
}

Result<void, std::string> respond_to_prompt(const WorkflowExecutionState& exec_state,
                                            std::string_view execution_id, std::string response) {
    return exec_state.respond(execution_id, std::move(response));
}

// Runs the workflow's flat list of steps rather than its node tree, and returns only when they are
// done. It makes no registry entry, overlay or hook calls; the keyboard claim is what marks it as
// a run.
Result<wf::executor::WorkflowRunResult, std::string> execute_system_workflow(
    const WorkflowExecutionState& exec_state, std::string_view workflow_id,
    const std::map<std::string, std::string>& variables) {
    const Workflow* w = wf::find_system_workflow(workflow_id);
    if (!w)
        return err(
            fmt::format("System workflow not found: {}", base::json::escape_controls(workflow_id)));
    for (const auto& v : w->variables)
        if (v.required && !variables.count(v.name))
            return err(fmt::format("Missing required variable: {}", v.name));
    auto exact = exact::detector::find_exact_window();
    if (!exact)
        return err("Exact PMS is not running");
    const std::string run_id = base::uuid::Uuid::new_v4().to_string();
    // A refused claim returns before Release exists, so this call does not release a keyboard it
    // never got.
    KELM_TRY_VOID(exec_state.keyboard().claim_for_run(
        {run_id, w->name, std::make_shared<std::atomic<bool>>(false)}));
    // Gives the keyboard back on each way out, an exception included. It holds references, so
    // run_id must be declared before it to outlive it.
    struct Release {
        const wf::ExactKeyboard& keyboard;
        const std::string& id;
        ~Release() { keyboard.release_run(id); }
    } release{exec_state.keyboard(), run_id};
    if (w->steps.empty())
        return err(fmt::format("Workflow '{}' has no steps to run; nothing was done", w->id));
    auto joined = wf::run_blocking(
        [wf_copy = *w, vars = variables, hwnd = static_cast<std::int64_t>(exact->hwnd)] {
            return wf::executor::run_steps_blocking(wf_copy, vars, hwnd);
        });
    // There are two layers of failure: this one is the blocking job itself failing, the next is
    // the error the step runner returned.
    if (!joined.ok())
        return err(fmt::format("Execution task failed: {}", joined.error()));
    auto run = std::move(joined).value();
    if (!run.ok())
        return err(run.error().to_string());
    return std::move(run).value();
}

}  // namespace kelm::commands::workflow
