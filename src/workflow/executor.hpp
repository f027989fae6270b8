// The step executor: carries out WorkflowSteps against a target window (EXACT's main window or
// its open dialog). It finds the target in a fresh UI Automation snapshot, acts through the
// element's patterns where it has them, and falls back to synthetic input at the element's
// centre; only the last means' failure is reported. Everything here is synchronous and runs on
// a blocking-pool thread, which owns the UI Automation objects it creates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/describe.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "platform/uia.hpp"
#include "uia/actions.hpp"
#include "uia/tree.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow::executor {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::workflow::executor";

struct StepResult {
    std::size_t step_index = 0;
    std::string description;
    std::string action;  // the action's display text
    bool success = false;
    std::optional<std::string> error_message;
    std::uint64_t duration_ms = 0;  // the action alone, without the step's delay
};

struct WorkflowRunResult {
    bool success = false;
    std::string workflow_id;
    std::string workflow_name;
    std::size_t steps_executed = 0;
    std::size_t total_steps = 0;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> error_message;
    std::vector<StepResult> step_results;
};

constexpr auto describe_json(base::json::For<StepResult>) {
    namespace json = base::json;
    return json::record<StepResult>(
        "StepResult", json::field("step_index", &StepResult::step_index),
        json::field("description", &StepResult::description),
        json::field("action", &StepResult::action), json::field("success", &StepResult::success),
        json::field("error_message", &StepResult::error_message),
        json::field("duration_ms", &StepResult::duration_ms));
}

constexpr auto describe_json(base::json::For<WorkflowRunResult>) {
    namespace json = base::json;
    using R = WorkflowRunResult;
    return json::record<R>("WorkflowRunResult", json::field("success", &R::success),
                           json::field("workflow_id", &R::workflow_id),
                           json::field("workflow_name", &R::workflow_name),
                           json::field("steps_executed", &R::steps_executed),
                           json::field("total_steps", &R::total_steps),
                           json::field("duration_ms", &R::duration_ms),
                           json::field("error_message", &R::error_message),
                           json::field("step_results", &R::step_results));
}

using LiveElement = std::shared_ptr<platform::UiaElement>;
using TextMap = std::map<std::string, std::string>;

// The snapshot element the step's selector picks (with the snapshot's fallbacks), retried on
// fresh snapshots for about five seconds.
Result<uia::tree::UiElement, AppError> resolve_selector(const WorkflowStep& step, std::int64_t hwnd,
                                                        uia::tree::UiaTreeReader& reader);

// The live element for a snapshot element: FindFirst by its exact name, automation id and class,
// or the element at its centre. When the snapshot chose an element that FindFirst would not
// reach first (an earlier element has the same properties), the centre is used directly, so the
// step acts on the element the snapshot chose. `snapshot_root` may be null.
Result<LiveElement, AppError> find_element(const uia::tree::UiElement& element, std::int64_t hwnd,
                                           uia::tree::UiaTreeReader& reader,
                                           const uia::tree::UiElement* snapshot_root = nullptr);

// One step; never waits for the step's delay.
Result<void, AppError> execute_action(const WorkflowStep& step, std::int64_t hwnd,
                                      uia::tree::UiaTreeReader& reader,
                                      uia::actions::UiaActions& actions);

// A workflow's step list, in order, stopping at the first failure (which is recorded, not
// returned); an error only when UI Automation cannot be set up.
Result<WorkflowRunResult, AppError> run_steps(const Workflow& workflow, const TextMap& variables,
                                              std::int64_t hwnd);

// The blocking job of an Action node: StepFailed with the failure's text.
Result<void, engine::EngineError> execute_action_blocking(const WorkflowStep& step,
                                                          std::int64_t hwnd);
// The blocking job of a linear run.
Result<WorkflowRunResult, AppError> run_steps_blocking(const Workflow& workflow,
                                                       const TextMap& variables, std::int64_t hwnd);

// Before a synthetic click at (x, y): the element under the point must belong to the process of
// `window` (EXACT), so that a window of another program lying over EXACT never gets EXACT's
// clicks. The refusal says why.
Result<void, std::string> check_click_point(const uia::tree::UiaTreeReader& reader, std::int32_t x,
                                            std::int32_t y, platform::Hwnd window);

// x = left + width / 2, y = top + height / 2.
std::pair<double, double> center_point(const uia::tree::ElementBounds& bounds);
// Truncated toward zero, saturating, NaN as 0.
std::int32_t to_pixel(double v);

}  // namespace kelm::workflow::executor
