#include "workflow/system_workflows.hpp"

#include <atomic>

#include "workflow/perio/workflow.hpp"

namespace kelm::workflow {

namespace {

std::vector<Workflow> build_system_workflows() {
    std::vector<Workflow> list;
    list.push_back(perio_charting_workflow());
    return list;
}

std::atomic<const std::vector<Workflow>*>& override_slot() {
    static std::atomic<const std::vector<Workflow>*> slot{nullptr};
    return slot;
}

}  // namespace

const std::vector<Workflow>& system_workflows() {
    if (const auto* o = override_slot().load(std::memory_order_acquire))
        return *o;
    // A function-local static is initialised exactly once; concurrent first callers wait.
    static const std::vector<Workflow> list = build_system_workflows();
    return list;
}

const Workflow* find_system_workflow(std::string_view id) {
    return find_workflow(system_workflows(), id);
}

// The test hook (declared only in the tests' support headers): answers the list it replaces.
const std::vector<Workflow>* replace_system_workflows_for_test(const std::vector<Workflow>* list) {
    return override_slot().exchange(list, std::memory_order_acq_rel);
}

}  // namespace kelm::workflow
