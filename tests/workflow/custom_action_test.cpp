#include "workflow/custom_action.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.hpp"
#include "support/test_hooks.hpp"
#include "workflow/engine.hpp"
#include "workflow/nodes.hpp"
#include "workflow/perio/actions.hpp"
#include "workflow/perio/chart_entry_hooks.hpp"

namespace kelm::workflow {
namespace {

using namespace nodes;

WorkflowNode enter() {
    return custom_action_node("e", "enter_perio_data", "Entering");
}
WorkflowNode format() {
    return custom_action_node("f", "format_perio_data", "Formatting");
}
WorkflowNode loop_of(WorkflowNode body) {
    return LoopNode{"l",    "Each",       LoopSource::literal_items({"a"}),
                    "item", std::nullopt, Box<WorkflowNode>(std::move(body))};
}

WorkflowNode sub_workflow(std::string id) {
    return SubWorkflowNode{"w", "Sub-workflow", std::move(id), {}, {}};
}

// The program's actions, as its assembly adds them.
struct RunHooksFor : ::testing::Test {
    RunHooksFor() { install_custom_actions(); }
};

// Where in a tree the chart entry brings its run rules along, and where it does not.
TEST_F(RunHooksFor, FindsTheChartEntryWhereverTheTreeHoldsIt) {
    const RunHooks* chart = &perio::chart_entry_hooks();
    const Condition cond = Condition::is_empty("x");
    struct Case {
        const char* what;
        WorkflowNode tree;
        std::vector<const RunHooks*> hooks;
    };
    const std::vector<Case> cases = {
        {"the action alone", enter(), {chart}},
        {"deep in sequences",
         sequence_node("s", "S", {format(), sequence_node("t", "T", {enter()})}),
         {chart}},
        {"in a condition's else branch",
         condition_node("c", "C", cond, format(), enter()),
         {chart}},
        {"in a condition's then branch",
         condition_node("c", "C", cond, enter(), std::nullopt),
         {chart}},
        {"in a loop body", loop_of(enter()), {chart}},
        {"twice, taken once", sequence_node("s", "S", {enter(), loop_of(enter())}), {chart}},
        {"only actions without rules",
         sequence_node("s", "S", {format(), message_node("m", "x")}),
         {}},
        {"an unknown action", custom_action_node("u", "no_such_action", "Unknown"), {}},
        {"in the tree of a sub-workflow", sub_workflow("system-perio-charting"), {chart}},
        {"a sub-workflow that is not there", sub_workflow("no-such-workflow"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_hooks_for(c.tree), c.hooks) << c.what;
}

// Workflows that call each other: the walk follows them as deep as the engine would run them,
// and ends on a cycle.
TEST_F(RunHooksFor, FollowsSubWorkflowsAsDeepAsTheEngineRunsThem) {
    auto workflow = [](std::string id, WorkflowNode root) {
        Workflow w;
        w.id = std::move(id);
        w.root = std::move(root);
        return w;
    };
    std::vector<Workflow> list = {workflow("cycle", sub_workflow("cycle")),
                                  workflow("charting", enter())};
    // A chain one level deeper than the engine runs does not reach the chart entry.
    for (std::uint32_t level = 0; level <= engine::MAX_SUBWORKFLOW_DEPTH; ++level)
        list.push_back(
            workflow("level-" + std::to_string(level),
                     sub_workflow(level == 0 ? "charting" : "level-" + std::to_string(level - 1))));
    ScopedSystemWorkflowsForTest scoped(list);
    EXPECT_TRUE(run_hooks_for(sub_workflow("cycle")).empty());
    EXPECT_EQ(run_hooks_for(sub_workflow("level-0")).size(), 1u);
    EXPECT_EQ(
        run_hooks_for(sub_workflow("level-" + std::to_string(engine::MAX_SUBWORKFLOW_DEPTH - 2)))
            .size(),
        1u);
    EXPECT_TRUE(
        run_hooks_for(sub_workflow("level-" + std::to_string(engine::MAX_SUBWORKFLOW_DEPTH)))
            .empty());
}

// A later table cannot take a name over: the run rules a tree brings along stay the action's own.
TEST_F(RunHooksFor, ANameAddedAgainKeepsItsFirstAction) {
    static const CustomAction again[] = {{"enter_perio_data", &perio::format_perio_data}};
    add_custom_actions(again);
    const CustomAction* action = find_custom_action("enter_perio_data");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->run, &perio::enter_perio_data);
    EXPECT_EQ(action->hooks, &perio::chart_entry_hooks());
}

}  // namespace
}  // namespace kelm::workflow
