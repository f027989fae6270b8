// Runs: start_workflow and its background run task, cancelling, prompt replies and the linear
// step runs of execute_system_workflow.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/uuid.hpp"
#include "commands/workflow.hpp"
#include "exact/detector.hpp"
#include "exact/patient_title.hpp"
#include "platform/platform.hpp"
#include "workflow/blocking.hpp"
#include "workflow/cost_log.hpp"
#include "workflow/engine.hpp"
#include "workflow/events.hpp"
#include "workflow/perio/actions.hpp"
#include "workflow/perio/exact_chart.hpp"
#include "workflow/perio/workflow.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::commands::workflow {

namespace wf = kelm::workflow;
namespace ctxns = kelm::workflow::context;
using wf::engine::EngineError;

namespace {

std::uint64_t ms_since(base::Duration start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(base::clock().now() - start).count());
}

// Runs the engine, turning anything thrown inside into the run's error.
Result<void, EngineError> run_engine_guarded(const wf::WorkflowNode& root,
                                             ctxns::WorkflowContext& ctx) {
    try {
        return wf::engine::execute_node(root, ctx);
    } catch (const std::exception& e) {
        return err(EngineError::StepFailed(fmt::format("Internal error: {}", e.what())));
    } catch (...) {
        return err(EngineError::StepFailed("Internal error: unknown exception"));
    }
}

void close_overlay_later(shell::AppHandle app, WorkflowExecutionState registry,
                         std::string execution_id) {
    base::runtime::spawn_after(
        std::chrono::seconds(3),
        [app = std::move(app), registry = std::move(registry), id = std::move(execution_id)] {
            close_progress_overlay_of(app, registry, id);
        });
}

// Whether a run of the tree types into EXACT's perio chart.
bool types_perio_chart(const wf::WorkflowNode& node) {
    if (const auto* a = node.as<wf::CustomActionNode>())
        return a->action == "enter_perio_data";
    if (const auto* s = node.as<wf::SequenceNode>())
        return std::any_of(s->children.begin(), s->children.end(), types_perio_chart);
    if (const auto* c = node.as<wf::ConditionNode>())
        return types_perio_chart(*c->then_branch) ||
               (c->else_branch && types_perio_chart(**c->else_branch));
    if (const auto* l = node.as<wf::LoopNode>())
        return types_perio_chart(*l->body);
    return false;
}

// "Saved" only once EXACT closed the dialog after "OK". Once "OK" was clicked, what EXACT did
// decides the outcome, even for a run cancelled meanwhile: EXACT may hold the chart saved. An entry
// that ended without "OK" has its dialog closed with "Cancel", so that no partial chart waits in
// EXACT for an OK.
std::string settle_chart_dialog(ctxns::WorkflowContext& ctx, platform::Hwnd window,
                                Result<void, EngineError>& outcome) {
    const bool ok_clicked =
        !outcome.ok() && ctx.last_completed_node == wf::engine::action_node_id(wf::PERIO_SAVE_STEP);
    if (outcome.ok() || ok_clicked) {
        auto closed =
            wf::run_blocking([window] { return wf::perio::wait_chart_dialog_closed(window); });
        if (closed.ok() && closed.value().ok()) {
            if (!ok_clicked)
                return {};
            std::string stopped = ctx.is_cancelled() ? std::string("The run was cancelled")
                                                     : fmt::format("The run ended with \"{}\"",
                                                                   outcome.error().to_string());
            outcome = {};
            ctxns::set_variable(ctx, "_result", wf::PERIO_SAVED_RESULT);
            return fmt::format(
                "{} after \"OK\" was clicked; EXACT had closed the Add Perio Chart dialog, so "
                "the chart is saved",
                stopped);
        }
        const std::string shown = closed.ok() ? closed.value().error() : std::string();
        outcome = err(EngineError::StepFailed(fmt::format(
            "EXACT did not close the Add Perio Chart dialog after \"OK\"{}{}; the chart may "
            "not be saved",
            shown.empty() ? "" : ": it shows ", shown)));
        return {};
    }
    auto closed = wf::run_blocking([window] { return wf::perio::cancel_chart_dialog(window); });
    if (closed.ok() && closed.value() == wf::perio::DialogClose::NotOpen)
        return {};
    if (closed.ok() && closed.value() == wf::perio::DialogClose::Cancelled)
        return "The Add Perio Chart dialog was closed with \"Cancel\"; nothing of this chart "
               "was saved in EXACT";
    return "The Add Perio Chart dialog is still open in EXACT with a partial chart: close it "
           "with \"Cancel\" before charting again";
}

}  // namespace

Result<std::string, std::string> start_workflow(const shell::AppHandle& app,
                                                const WorkflowExecutionState& exec_state,
                                                StartWorkflowArgs args) {
    const Workflow* w = wf::find_system_workflow(args.workflow_id);
    if (!w)
        return err(fmt::format("System workflow not found: {}", args.workflow_id));
    if (!w->root)
        return err(fmt::format("Workflow '{}' has no node tree", args.workflow_id));
    wf::WorkflowNode root = *w->root;
    for (const auto& v : w->variables)
        if (v.required && !args.variables.count(v.name))
            return err(fmt::format("Missing required variable: {}", v.name));
    auto exact = exact::detector::find_exact_window();
    if (!exact)
        return err("Exact PMS is not running");

    std::string execution_id = base::uuid::Uuid::new_v4().to_string();
    // Refused here, before anything of the run exists, so the run in progress goes on undisturbed.
    ctxns::CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);
    const bool types_into_exact = types_perio_chart(root);
    if (types_into_exact) {
        auto claimed = exec_state.claim_exact_typing({execution_id, w->name, cancelled});
        if (!claimed.ok())
            return err(std::move(claimed).error());
        // A chart dialog left open (a Cancel that did nothing, a refused save, also under
        // EXACT's message box) would take the new chart's keys on top of the old one's.
        if (wf::perio::open_chart_dialog(static_cast<platform::Hwnd>(exact->hwnd)) != 0) {
            exec_state.release_exact_typing(execution_id);
            return err(fmt::format(
                "EXACT still shows an \"{}\" dialog; close it in EXACT (\"OK\" to keep what it "
                "holds, \"Cancel\" to drop it), then start the chart again; nothing was typed",
                wf::perio::CHART_DIALOG_TITLE));
        }
    }
    auto [sender, receiver] = base::runtime::channel<std::string>(1);
    ctxns::AwaitingAnswer awaiting = std::make_shared<std::atomic<bool>>(false);
    exec_state.register_execution(execution_id, std::move(sender), cancelled, awaiting);
    const std::uint64_t total = wf::count_workflow_steps(root);

    auto overlay = open_progress_overlay(app, w->name, total, execution_id, &exec_state);
    if (!overlay.ok())
        base::log::warn(LOG_TARGET, "Could not create progress overlay: {}", overlay.error());

    ctxns::WorkflowContext ctx =
        ctxns::make_context(static_cast<std::int64_t>(exact->hwnd), app, w->id, execution_id,
                            std::move(receiver), total);
    ctx.cancelled = cancelled;
    ctx.awaiting_answer = awaiting;
    ctx.appointment_id = std::move(args.appointment_id);
    ctx.perio_layout = args.perio_layout.value_or(wf::PerioJawLayout{});
    ctxns::set_variables(ctx, std::move(args.variables));

    if (types_into_exact) {
        ctx.start_patient = exact::patient_title::parse_patient_name(exact->window_title);
        ctx.start_patient_dob =
            exact::patient_title::parse_patient_date_of_birth(exact->window_title);
    }

    ctxns::emit_started(ctx, w->name, total);
    ctxns::emit_thinking(ctx, fmt::format("Starting workflow: {}", w->name));
    // Whose file the keys go to, before anything else happens.
    if (ctx.start_patient)
        ctxns::emit_thinking(ctx, fmt::format("Patient file in EXACT: {}", *ctx.start_patient));

    base::runtime::spawn([task = std::make_shared<RunTask>(RunTask{
                              std::move(ctx), app, std::move(root), w->name, execution_id, w->id,
                              exec_state})]() mutable { run_workflow_task(std::move(*task)); });
    return execution_id;
}

void run_workflow_task(RunTask task) {
    auto& ctx = task.context;
    const auto start = base::clock().now();
    Result<void, EngineError> outcome;
    const bool types_into_exact = types_perio_chart(task.root);
    const auto exact_window = static_cast<platform::Hwnd>(ctx.target_hwnd);
    // No key goes out before the overlay's card, and its X, are on screen.
    (void)wait_for_progress_overlay(task.app, task.registry, task.execution_id);
    // The patient the page confirmed is checked before the chart dialog opens (and again before
    // the first key, by the entry itself).
    std::optional<std::string> wrong_patient;
    if (types_into_exact)
        wrong_patient = wf::perio::wrong_patient_in_view(ctx, exact_window);
    // A run cancelled before its first node leaves EXACT where it is; the engine then ends it.
    if (wrong_patient) {
        outcome = err(EngineError::StepFailed(std::move(*wrong_patient)));
    } else if (!ctx.is_cancelled()) {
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
    if (!wrong_patient)
        outcome = run_engine_guarded(task.root, ctx);
    // Said after the run's error: what became of an Add Perio Chart dialog left open.
    std::string dialog_note;
    if (types_into_exact)
        dialog_note = settle_chart_dialog(ctx, exact_window, outcome);
    task.registry.release_exact_typing(task.execution_id);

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
            if (!dialog_note.empty())
                ctxns::emit_thinking(ctx, dialog_note);
            ctxns::emit_thinking(ctx, "Workflow completed successfully");
            std::string result =
                ctxns::value_to_text(ctx, "_result").value_or("Workflow completed successfully.");
            ctxns::emit_complete(ctx, task.workflow_id, task.workflow_name, true, std::move(result),
                                 std::nullopt, elapsed, ctx.usage);
        } else {
            std::string error = outcome.error().to_string();
            if (!dialog_note.empty())
                error = fmt::format("{}. {}", error, dialog_note);
            ctxns::emit_thinking(ctx, fmt::format("Workflow failed: {}", error));
            ctxns::emit_complete(ctx, task.workflow_id, task.workflow_name, false, std::nullopt,
                                 std::move(error), elapsed, ctx.usage);
        }
        if (auto main = task.app.get_window("main")) {
            (void)main->unminimize();
            (void)main->set_focus();
        }
    } catch (...) {
    }
    task.registry.remove(task.execution_id);
    try {
        close_overlay_later(task.app, task.registry, task.execution_id);
    } catch (...) {
    }
    task.registry.run_ended();
}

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

Result<wf::executor::WorkflowRunResult, std::string> execute_system_workflow(
    std::string_view workflow_id, const std::map<std::string, std::string>& variables) {
    const Workflow* w = wf::find_system_workflow(workflow_id);
    if (!w)
        return err(fmt::format("System workflow not found: {}", workflow_id));
    for (const auto& v : w->variables)
        if (v.required && !variables.count(v.name))
            return err(fmt::format("Missing required variable: {}", v.name));
    auto exact = exact::detector::find_exact_window();
    if (!exact)
        return err("Exact PMS is not running");
    auto joined = wf::run_blocking(
        [wf_copy = *w, vars = variables, hwnd = static_cast<std::int64_t>(exact->hwnd)] {
            return wf::executor::run_steps_blocking(wf_copy, vars, hwnd);
        });
    if (!joined.ok())
        return err(fmt::format("Execution task failed: {}", joined.error()));
    auto run = std::move(joined).value();
    if (!run.ok())
        return err(run.error().to_string());
    return std::move(run).value();
}

}  // namespace kelm::commands::workflow
