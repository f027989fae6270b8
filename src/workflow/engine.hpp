// The node executor: runs one workflow node tree against one run context, strictly one node at a
// time, on the run task's thread. Every node emits workflow:node_start and a first
// workflow:thinking before its work and workflow:node_complete after it; a failing node emits no
// completion and its EngineError travels unchanged through every enclosing node. Work on EXACT's
// window (UI Automation, input, capture, focusing) runs as jobs on the blocking pool, awaited.
//
// A run that has been cancelled stops before its next node (and before each loop pass) with
// PromptCancelled; the perio entry checks between rows and its row jobs before each tooth, so
// after a cancel at most the tooth being typed is finished and nothing more goes into EXACT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow::engine {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::workflow::engine";

// Sub-workflows with a node tree may call further ones up to this depth.
inline constexpr std::uint32_t MAX_SUBWORKFLOW_DEPTH = 8;

Result<void, EngineError> execute_node(const WorkflowNode& node, context::WorkflowContext& ctx);

// PromptCancelled once the run has been withdrawn; the perio entry calls it between rows.
Result<void, EngineError> check_cancelled(const context::WorkflowContext& ctx);

// "step_" + the description lower-cased, each space (0x20) replaced by "_".
std::string action_node_id(std::string_view step_description);

// Brings EXACT (or its open dialog) to the front on the blocking pool; fails only when the job
// cannot be joined ("Focus task join error: {}").
Result<void, EngineError> focus_target_window(std::int64_t target_hwnd);
// The blocking job itself.
void focus_window_job(std::int64_t target_hwnd);

// The blocking jobs of the Capture node.
Result<std::string, EngineError> capture_workflow_screenshot(std::string_view output_variable,
                                                             std::int64_t target_hwnd);
Result<std::string, EngineError> read_ui_tree_text_blocking(std::int64_t target_hwnd);
Result<std::string, EngineError> read_element_text_blocking(const ElementSelector& selector,
                                                            std::int64_t target_hwnd);
// A debug screenshot's file name; whatever the variable name holds, the name stays one plain
// file name inside the debug folder.
std::string debug_screenshot_file_name(std::string_view output_variable,
                                       std::string_view local_stamp);

// The Llm node's reply as a value: parsed JSON for the Json format (the trimmed text when it does
// not parse), the trimmed text otherwise.
base::json::Value parse_llm_json(std::string_view text, LlmOutputFormat format);

}  // namespace kelm::workflow::engine
