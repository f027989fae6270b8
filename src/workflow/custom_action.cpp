/*
 * Holds one process-wide table of named actions behind a mutex, answers lookups in it for the
 * engine, and collects the run hooks a node tree needs. A lookup hands out a pointer into the
 * table and releases the lock before the caller uses it, so an action runs unlocked and may itself
 * look up or add actions.
 */
#include "workflow/custom_action.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "workflow/engine.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow {

namespace {

// Entries are never taken out, so a found action stays valid.
struct ActionTable {
    std::mutex mutex;
    // A deque, because push_back leaves the existing elements where they are; a vector would move
    // them as it grows and break the pointers already handed out.
    std::deque<CustomAction> actions;
};

ActionTable& table() {
    static ActionTable t;
    return t;
}

void collect_hooks(const WorkflowNode& node, std::vector<const RunHooks*>& out,
                   std::uint32_t depth) {
    if (const auto* a = node.as<CustomActionNode>()) {
        // An unknown name adds no hooks and is no error here; it fails only when its node runs.
        const CustomAction* action = find_custom_action(a->action);
        if (action && action->hooks &&
            std::find(out.begin(), out.end(), action->hooks) == out.end())
            out.push_back(action->hooks);
    } else if (const auto* s = node.as<SequenceNode>()) {
        for (const auto& child : s->children)
            collect_hooks(child, out, depth);
    } else if (const auto* c = node.as<ConditionNode>()) {
        collect_hooks(*c->then_branch, out, depth);
        if (c->else_branch)
            collect_hooks(**c->else_branch, out, depth);
    } else if (const auto* l = node.as<LoopNode>()) {
        collect_hooks(*l->body, out, depth);
    } else if (const auto* sub = node.as<SubWorkflowNode>()) {
        // The engine runs a sub-workflow's tree in the same run, up to its nesting bound.
        const Workflow* w = find_system_workflow(sub->workflow_id);
        // The tree given by the caller is depth 0, so trees down to depth 8 are walked. The bound
        // also ends the walk when workflows call each other in a circle.
        if (w && w->root && depth < engine::MAX_SUBWORKFLOW_DEPTH)
            collect_hooks(*w->root, out, depth + 1);
    }
}

}  // namespace

void add_custom_actions(std::span<const CustomAction> actions) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // The table is searched again for each entry, so of two equal names within one span the first
    // wins too.
    for (const CustomAction& a : actions)
        if (std::none_of(t.actions.begin(), t.actions.end(),
                         [&a](const CustomAction& known) { return known.name == a.name; }))
            t.actions.push_back(a);
}

const CustomAction* find_custom_action(std::string_view name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = std::find_if(t.actions.begin(), t.actions.end(),
                                 [name](const CustomAction& a) { return a.name == name; });
    return it == t.actions.end() ? nullptr : &*it;
}

Result<void, engine::EngineError> run_custom_action(std::string_view name,
                                                    context::WorkflowContext& ctx) {
    if (const CustomAction* action = find_custom_action(name))
        return action->run(ctx);
    return err(engine::EngineError::StepFailed(fmt::format("Unknown custom action: {}", name)));
}

std::vector<const RunHooks*> run_hooks_for(const WorkflowNode& root) {
    std::vector<const RunHooks*> hooks;
    collect_hooks(root, hooks, 0);
    return hooks;
}

}  // namespace kelm::workflow
