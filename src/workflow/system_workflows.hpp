// The built-in workflow list: built once on first use (concurrent first callers wait), read-only
// and lock-free afterwards, alive until the process ends.
#pragma once

#include <string_view>
#include <vector>

#include "workflow/model.hpp"

namespace kelm::workflow {

const std::vector<Workflow>& system_workflows();

// The first built-in workflow whose id equals `id` byte for byte (no case folding, no trimming).
const Workflow* find_system_workflow(std::string_view id);

}  // namespace kelm::workflow
