// The workflow commands, as plain functions of their decoded arguments, the managed states and
// the application handle. The dispatcher maps command names and camelCase arguments onto them and
// writes the results as JSON (the to_json functions below).
//
// A run started by start_workflow goes on in the background (run_workflow_task): it brings EXACT
// to the front, walks the node tree, writes its cost line, reports workflow:complete, brings the
// assistant's window back, leaves the registry and closes its progress overlay 3 s later. Whatever
// happens inside the run, including an exception, it ends with exactly one workflow:complete and
// its registry entry removed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/written.hpp"
#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "workflow/context.hpp"
#include "workflow/execution_state.hpp"
#include "workflow/executor.hpp"
#include "workflow/model.hpp"
#include "workflow/model_json.hpp"
#include "workflow/parser.hpp"
#include "workflow/perio/layout.hpp"

namespace kelm::commands::workflow {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::commands::workflow";

using kelm::workflow::Workflow;
using kelm::workflow::WorkflowSummary;
using kelm::workflow::WorkflowVariable;
using kelm::workflow::context::WorkflowExecutionState;

// Managed state: the summaries of the built-in workflows, for get_trigger_patterns and
// parse_command.
class WorkflowState {
  public:
    static constexpr std::string_view STATE_TYPE_PATH =
        "kelm_lib::commands::workflow::WorkflowState";

    WorkflowState();

    std::vector<WorkflowSummary> summaries() const;
    // Runs `f` on the summaries with the lock held.
    template <typename F>
    auto with_summaries(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(summaries_);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<WorkflowSummary> summaries_;
};

struct WorkflowMatchResult {
    bool matched = false;
    std::optional<WorkflowSummary> workflow;
    std::optional<std::string> workflow_id;
    std::map<std::string, std::string> extracted_variables;
    std::vector<WorkflowVariable> missing_variables;
    float confidence = 0.0f;
    std::optional<std::string> error;

    static WorkflowMatchResult not_found(std::string error);
};

constexpr auto describe_json(base::json::For<WorkflowMatchResult>) {
    namespace json = base::json;
    using R = WorkflowMatchResult;
    return json::record<R>(
        "WorkflowMatchResult", json::field("matched", &R::matched),
        json::field("workflow", &R::workflow), json::field("workflow_id", &R::workflow_id),
        json::field("extracted_variables", &R::extracted_variables),
        json::field("missing_variables", &R::missing_variables),
        json::field("confidence", &R::confidence), json::field("error", &R::error));
}

WorkflowSummary summarize_workflow(const Workflow& workflow);
std::vector<WorkflowSummary> summarize_workflows(const std::vector<Workflow>& workflows);

// ---- listing and matching ----

std::vector<WorkflowSummary> get_system_workflows();
Result<std::vector<std::string>, std::string> get_trigger_patterns(const WorkflowState& state);
WorkflowMatchResult get_workflow_match_result(std::string_view workflow_id);
Result<std::optional<kelm::workflow::parser::ParsedCommand>, std::string> parse_command(
    const WorkflowState& state, std::string_view input);

// The model's choice when it names a known workflow, else the trigger phrases.
std::optional<std::pair<const Workflow*, float>> find_matching_workflow(std::string_view request);
// Always a record; failures are reported inside it or absorbed by the keyword fallbacks.
WorkflowMatchResult match_system_command(std::string_view input);

// ---- runs ----

struct StartWorkflowArgs {
    std::string workflow_id;
    std::map<std::string, std::string> variables;
    std::optional<std::string> appointment_id;
    std::optional<kelm::workflow::PerioJawLayout> perio_layout;
};

// The new execution id; the run's events follow.
Result<std::string, std::string> start_workflow(const shell::AppHandle& app,
                                                const WorkflowExecutionState& exec_state,
                                                StartWorkflowArgs args);

// What a run task owns.
struct RunTask {
    kelm::workflow::context::WorkflowContext context;
    shell::AppHandle app;
    kelm::workflow::WorkflowNode root;
    std::string workflow_name;
    std::string execution_id;
    std::string workflow_id;
    WorkflowExecutionState registry;
};
void run_workflow_task(RunTask task);

// Null answer; never fails.
void cancel_workflow(const shell::AppHandle& app, const WorkflowExecutionState& exec_state,
                     std::string_view execution_id);
Result<void, std::string> respond_to_prompt(const WorkflowExecutionState& exec_state,
                                            std::string_view execution_id, std::string response);

// A linear step run types into EXACT like any run: it holds EXACT's keyboard claim throughout,
// and is refused as a start is while another run or an agent task holds it. A workflow with no
// steps is refused, not answered as a success that ran nothing.
Result<kelm::workflow::executor::WorkflowRunResult, std::string> execute_system_workflow(
    const WorkflowExecutionState& exec_state, std::string_view workflow_id,
    const std::map<std::string, std::string>& variables);

// ---- the progress overlay ----

// "index.html?overlay=true&name={}&total={}&eid={}" with the name percent-encoded, and
// "&started={}" (the run's start, in ms since the epoch) when given.
std::string overlay_page_address(std::string_view workflow_name, std::uint64_t total_nodes,
                                 std::string_view execution_id,
                                 std::optional<std::int64_t> started_ms = std::nullopt);
// Opens the overlay for this run; an overlay left open by an earlier run is replaced.
Result<void, std::string> open_progress_overlay(const shell::AppHandle& app,
                                                std::string_view workflow_name,
                                                std::uint64_t total_nodes,
                                                std::string_view execution_id,
                                                const WorkflowExecutionState* exec_state = nullptr);
// How long a run waits for its overlay's card before it types anyway.
inline constexpr base::Duration OVERLAY_READY_BOUND = std::chrono::seconds(15);
// Before the first key: waits for this run's overlay to say its card is on screen (the
// command overlay_ready), at most OVERLAY_READY_BOUND; true when it did. Returns at once when
// no overlay of this run is open or the host runs no pages.
bool wait_for_progress_overlay(const shell::AppHandle& app,
                               const WorkflowExecutionState& exec_state,
                               std::string_view execution_id);
void close_progress_overlay(const shell::AppHandle& app);
// Closes the overlay when it still belongs to `execution_id` (or to no known run).
void close_progress_overlay_of(const shell::AppHandle& app,
                               const WorkflowExecutionState& exec_state,
                               std::string_view execution_id);

// ---- JSON forms of the results ----
// Every result record has a description (describe_json); these write it with its keys in declared
// order, which the shell keeps on the way to the page.

// WorkflowSummary and WorkflowVariable: kelm::workflow::to_json (model_json.hpp).
base::json::Written to_json(const WorkflowMatchResult& r);
base::json::Written to_json(const kelm::workflow::parser::ParsedCommand& c);
base::json::Written to_json(const kelm::workflow::executor::StepResult& r);
base::json::Written to_json(const kelm::workflow::executor::WorkflowRunResult& r);
base::json::Written to_json(const std::vector<WorkflowSummary>& list);

}  // namespace kelm::commands::workflow
