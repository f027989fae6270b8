// The per-run cost log: one compact JSON line per run started by start_workflow, appended to
// cost.jsonl in the folder "kelm" under APPDATA (the working directory when unset). Its own
// failures are logged, never returned.
#pragma once

#include <cstdint>
#include <string_view>

#include "workflow/context.hpp"

namespace kelm::workflow::context {

void append_cost_log(std::string_view execution_id, std::string_view workflow_name, bool success,
                     const WorkflowUsage& usage, std::uint64_t elapsed_ms);

}  // namespace kelm::workflow::context
