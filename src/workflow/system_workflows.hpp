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

// Tests only: replaces what system_workflows() answers for the life of the scope. Nothing may run
// a workflow from the list while a scope begins or ends.
class ScopedSystemWorkflowsForTest {
  public:
    explicit ScopedSystemWorkflowsForTest(std::vector<Workflow> list);
    ~ScopedSystemWorkflowsForTest();
    ScopedSystemWorkflowsForTest(const ScopedSystemWorkflowsForTest&) = delete;
    ScopedSystemWorkflowsForTest& operator=(const ScopedSystemWorkflowsForTest&) = delete;

  private:
    std::vector<Workflow> list_;
    const std::vector<Workflow>* previous_;
};

}  // namespace kelm::workflow
