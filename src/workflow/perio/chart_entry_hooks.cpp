#include "workflow/perio/chart_entry_hooks.hpp"

#include <fmt/format.h>

#include "exact/patient_title.hpp"
#include "platform/types.hpp"
#include "workflow/blocking.hpp"
#include "workflow/engine.hpp"
#include "workflow/perio/actions.hpp"
#include "workflow/perio/exact_chart.hpp"
#include "workflow/perio/workflow.hpp"

namespace kelm::workflow::perio {

namespace {

using engine::EngineError;

// A Stop during a chart opens no prompt: what was stopped is the chart.
constexpr std::string_view CHART_STOPPED = "The chart was stopped before \"OK\"";

void say_what_was_saved(context::WorkflowContext& ctx) {
    if (!ctx.chart_end_note.empty())
        context::set_variable(ctx, "_result", std::string(PERIO_SAVED_RESULT) + ctx.chart_end_note);
}

constexpr std::string_view SAVED_INTO_FILE_IN_VIEW =
    "EXACT closed the Add Perio Chart dialog after \"OK\", so the chart may have gone into that "
    "file: check both files in EXACT";

platform::Hwnd exact_window(const context::WorkflowContext& ctx) {
    return static_cast<platform::Hwnd>(ctx.target_hwnd);
}

// "Saved" only once EXACT closed the dialog after "OK". Once "OK" was clicked, what EXACT did
// decides the outcome, even for a run cancelled meanwhile: EXACT may hold the chart saved. An entry
// that ended without "OK" has its dialog closed with "Cancel", so that no partial chart waits in
// EXACT for an OK.
std::string settle_chart_dialog(context::WorkflowContext& ctx, platform::Hwnd window,
                                Result<void, EngineError>& outcome) {
    const bool ok_clicked = !outcome.ok() && ctx.last_completed_node == PERIO_SAVE_NODE;
    if (outcome.ok() || ok_clicked) {
        auto closed = run_blocking([window] { return wait_chart_dialog_closed(window); });
        if (closed.ok() && closed.value().ok()) {
            // "OK" saves into the file in view; a switch while it was being clicked shows only
            // now, and a saved chart cannot be taken back from here.
            if (auto elsewhere = wrong_patient_in_view(ctx, window, SAVED_INTO_FILE_IN_VIEW)) {
                outcome = err(EngineError::StepFailed(std::move(*elsewhere)));
                return {};
            }
            if (!ok_clicked) {
                say_what_was_saved(ctx);
                return {};
            }
            std::string stopped = ctx.is_cancelled() ? std::string("The run was cancelled")
                                                     : fmt::format("The run ended with \"{}\"",
                                                                   outcome.error().to_string());
            outcome = {};
            context::set_variable(ctx, "_result", PERIO_SAVED_RESULT);
            say_what_was_saved(ctx);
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
    if (outcome.error().kind() == EngineError::Kind::PromptCancelled)
        outcome = err(EngineError::PromptCancelled(std::string(CHART_STOPPED)));
    auto closed = run_blocking([window] { return cancel_chart_dialog(window); });
    std::string note;
    if (closed.ok() && closed.value() == DialogClose::Cancelled)
        note =
            "The Add Perio Chart dialog was closed with \"Cancel\"; nothing of this chart was "
            "saved in EXACT";
    else if (!closed.ok() || closed.value() != DialogClose::NotOpen)
        note =
            "The Add Perio Chart dialog is still open in EXACT with a partial chart: close it "
            "with \"Cancel\" before charting again";
    // A box that came up at one of the workflow's clicks before the dialog fails a later step
    // that cannot find its button; what EXACT shows is said, as the entry says it.
    auto message = run_blocking([window] { return exact_message_open(window); });
    if (message.ok() && message.value() &&
        outcome.error().to_string().find(*message.value()) == std::string::npos)
        note += fmt::format(
            "{}EXACT shows a message: \"{}\"; it was left open: answer it in "
            "EXACT, then chart again",
            note.empty() ? "" : ". ", *message.value());
    return note;
}

class ChartEntryHooks final : public RunHooks {
  public:
    Result<void, std::string> before_start(const RunScope& run,
                                           std::string_view exact_title) const override {
        auto& ctx = run.ctx;
        KELM_TRY_VOID(run.keyboard.claim_for_run(
            {ctx.execution_id, std::string(run.workflow_name), ctx.cancelled}));
        // A chart dialog left open (a Cancel that did nothing, a refused save, also under
        // EXACT's message box) would take the new chart's keys on top of the old one's.
        if (open_chart_dialog(exact_window(ctx)) != 0) {
            run.keyboard.release_run(ctx.execution_id);
            return err(fmt::format(
                "EXACT still shows an \"{}\" dialog; close it in EXACT (\"OK\" to keep what it "
                "holds, \"Cancel\" to drop it), then start the chart again; nothing was typed",
                CHART_DIALOG_TITLE));
        }
        // The run's first reads and clicks would go into the box, not into the patient file.
        if (const auto message = exact_message_open(exact_window(ctx))) {
            run.keyboard.release_run(ctx.execution_id);
            return err(fmt::format(
                "EXACT shows a message: \"{}\"; answer it in EXACT, then start the chart again; "
                "nothing was typed",
                *message));
        }
        ctx.start_patient = exact::patient_title::parse_patient_name(exact_title);
        // "No date shown" is part of who the patient is: a namesake whose date appears later is
        // another file. It is kept as an empty date.
        if (ctx.start_patient)
            ctx.start_patient_dob =
                exact::patient_title::parse_patient_date_of_birth(exact_title).value_or("");
        return {};
    }

    void withdraw(const RunScope& run) const override {
        run.keyboard.release_run(run.ctx.execution_id);
    }

    // The patient the page confirmed is checked before the chart dialog opens (and again before
    // the first key, by the entry itself).
    Result<void, std::string> before_run(const RunScope& run) const override {
        if (auto wrong = wrong_patient_in_view(run.ctx, exact_window(run.ctx)))
            return err(std::move(*wrong));
        return {};
    }

    std::string after_run(const RunScope& run, Result<void, EngineError>& outcome) const override {
        std::string note = settle_chart_dialog(run.ctx, exact_window(run.ctx), outcome);
        run.keyboard.release_run(run.ctx.execution_id);
        return note;
    }
};

}  // namespace

const RunHooks& chart_entry_hooks() {
    static const ChartEntryHooks hooks;
    return hooks;
}

}  // namespace kelm::workflow::perio
