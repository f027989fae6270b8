// The node kinds that live in files of their own (capture, LLM); for the executor only.
#pragma once

#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow::engine {

Result<void, EngineError> run_capture_node(const CaptureNode& node, context::WorkflowContext& ctx);
Result<void, EngineError> run_llm_node(const LlmNode& node, context::WorkflowContext& ctx);

}  // namespace kelm::workflow::engine
