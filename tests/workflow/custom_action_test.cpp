#include "workflow/custom_action.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/nodes.hpp"
#include "workflow/perio/run_hooks.hpp"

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

// Where in a tree the chart entry brings its run rules along, and where it does not.
TEST(RunHooksFor, FindsTheChartEntryWhereverTheTreeHoldsIt) {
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_hooks_for(c.tree), c.hooks) << c.what;
}

}  // namespace
}  // namespace kelm::workflow
