/*
 * Pins the workflow data model: how nodes are counted, built, copied and compared, the texts of
 * step actions and engine errors, the JSON written for summaries and variables, and the lookup of
 * system workflows. The node tests build small trees with the node builders and read them back
 * through as<T>(), which gives a pointer to the node's concrete kind. The summary and lookup tests
 * share sample_workflow(). Expected texts and JSON are compared in full, so a changed word or key
 * order fails here.
 */
#include "workflow/model.hpp"
#include "support/test_hooks.hpp"

#include <gtest/gtest.h>

#include "commands/workflow.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/model_json.hpp"
#include "workflow/nodes.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow {
namespace {

using namespace nodes;

// The wait goes through a full WorkflowStep because an action node holds a step, not a bare
// action.
WorkflowNode wait_node(std::uint32_t ms) {
    WorkflowStep step;
    step.description = "Wait";
    step.action = StepAction::wait(ms);
    return ActionNode{step};
}

TEST(NodeCount, CountsSequencesByChildrenConditionsAndLoopsOnce) {
    // A sequence adds nothing for itself, so an empty one counts 0.
    EXPECT_EQ(count_workflow_steps(sequence_node("s", "empty", {})), 0u);
    // One for the condition, one for the message in its then branch and nothing for the absent
    // else branch: 2.
    EXPECT_EQ(count_workflow_steps(condition_node("c", "d", Condition::is_empty("x"),
                                                  message_node("m", "hi"), std::nullopt)),
              2u);
    std::vector<WorkflowNode> three{message_node("a", "1"), message_node("b", "2"),
                                    message_node("c", "3")};
    // The loop counts 1 and its body 3, giving 4. The body is counted once although the loop has
    // two items, so the count describes the tree and not the number of steps run.
    WorkflowNode loop =
        LoopNode{"l",    "loop",       LoopSource::literal_items({"a", "b"}),
                 "item", std::nullopt, Box<WorkflowNode>(sequence_node("s", "body", three))};
    EXPECT_EQ(count_workflow_steps(loop), 4u);
    EXPECT_EQ(count_workflow_steps(wait_node(5)), 1u);
    // A call of another workflow is one step.
    WorkflowNode sub = SubWorkflowNode{"sw", "call", "other", {}, {}};
    EXPECT_EQ(count_workflow_steps(sub), 1u);

    // A condition counts one plus both branches, nested sequences by their children.
    WorkflowNode nested = sequence_node(
        "root", "root",
        {capture_node("cap", "tree", "read"),
         condition_node("c", "d", Condition::contains("tree", "Perio"),
                        sequence_node("then", "then", {message_node("m1", "a"), wait_node(1)}),
                        set_variable_node("else", "_result", "no", "else"))});
    // In order: the capture, the condition itself, the two nodes of the then sequence and the else
    // node, 5 in all.
    EXPECT_EQ(count_workflow_steps(nested), 1u + 1u + 2u + 1u);
}

TEST(NodeBuilders, MakeTheSpecifiedShapes) {
    auto step = step_node("ignored-id", "OK", "button", "Clicking OK");
    const auto* action = step.as<ActionNode>();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->step.selector.name, "OK");
    EXPECT_EQ(action->step.selector.control_type, "button");
    // Only the name and control type given to the builder end up in the selector. The other
    // selector fields and the value stay unset, while the action and the 200 ms delay come from
    // the builder.
    EXPECT_FALSE(action->step.selector.automation_id || action->step.selector.class_name ||
                 action->step.selector.index || action->step.selector.parent);
    EXPECT_FALSE(action->step.value);
    EXPECT_EQ(action->step.action, StepAction::click());
    EXPECT_EQ(action->step.delay_ms, 200u);
    // The id is not kept: two builds that differ only in it are equal.
    EXPECT_EQ(step_node("a", "OK", "button", "Clicking OK"),
              step_node("b", "OK", "button", "Clicking OK"));

    // The placeholder in double braces is kept as written in both the message and the description
    // derived from it; building a node expands nothing.
    auto msg = message_node("m", "{{formatted_chart}}");
    EXPECT_EQ(msg.as<MessageNode>()->description, "Message user: {{formatted_chart}}");
    EXPECT_EQ(msg.as<MessageNode>()->message, "{{formatted_chart}}");
    EXPECT_EQ(capture_node("c", "screen_tree", "d").as<CaptureNode>()->kind,
              CaptureKind::ui_tree());
    // These fix the positions of two node kinds, message at 6 and action at 0. Reordering the
    // kinds changes the indexes.
    EXPECT_EQ(msg.kind_index(), 6u);
    EXPECT_EQ(step.kind_index(), 0u);
}

TEST(NodeCopies, AreDeep) {
    WorkflowNode original = condition_node("c", "d", Condition::equals("x", "1"),
                                           message_node("m", "then"), message_node("e", "else"));
    WorkflowNode copy = original;
    // The branch sits behind a pointer-like box. If copying shared that box, this write would also
    // change the original's message and the two trees would still compare equal.
    copy.as<ConditionNode>()->then_branch->as<MessageNode>()->message = "changed";
    EXPECT_EQ(original.as<ConditionNode>()->then_branch->as<MessageNode>()->message, "then");
    EXPECT_FALSE(original == copy);
}

TEST(StepActions, DisplayTexts) {
    EXPECT_EQ(StepAction::click().display(), "Click");
    EXPECT_EQ(StepAction::double_click().display(), "Double Click");
    EXPECT_EQ(StepAction::right_click().display(), "Right Click");
    EXPECT_EQ(StepAction::type().display(), "Type");
    EXPECT_EQ(StepAction::select().display(), "Select");
    // Only the key combination and the wait carry an argument, shown in parentheses; the wait adds
    // its unit.
    EXPECT_EQ(StepAction::key_combo("ctrl+a").display(), "Key Combo (ctrl+a)");
    EXPECT_EQ(StepAction::wait(500).display(), "Wait (500ms)");
    EXPECT_EQ(StepAction::focus().display(), "Focus");
}

TEST(EngineErrors, DisplayWithTheirPrefixes) {
    using engine::EngineError;
    // A cancelled prompt carries no detail. The other kinds put a fixed prefix before the caller's
    // text, which is kept unchanged even when it holds a colon of its own.
    EXPECT_EQ(EngineError::PromptCancelled().to_string(), "Prompt cancelled");
    EXPECT_EQ(EngineError::StepFailed("UI Automation error: boom").to_string(),
              "Step execution failed: UI Automation error: boom");
    EXPECT_EQ(EngineError::CaptureFailed("c").to_string(), "Capture failed: c");
    EXPECT_EQ(EngineError::ConditionFailed("c").to_string(), "Condition evaluation failed: c");
    EXPECT_EQ(EngineError::LoopError("l").to_string(), "Loop error: l");
    EXPECT_EQ(EngineError::LlmFailed("x").to_string(), "LLM call failed: x");
    EXPECT_EQ(EngineError::SubWorkflowError("s").to_string(), "Sub-workflow error: s");
    EXPECT_EQ(EngineError::VariableError("v").to_string(), "Variable error: v");
    // Formatting an error with fmt gives the same text as to_string().
    EXPECT_EQ(fmt::format("{}", EngineError::LoopError("l")), "Loop error: l");
}

// One variable lacks a default and the other has one, so the JSON test sees both forms of
// default_value.
Workflow sample_workflow() {
    Workflow w;
    w.id = "sample";
    w.name = "Sample";
    w.description = "A sample";
    w.trigger_patterns = {"sample run", "sample"};
    w.root = sequence_node("root", "root", {message_node("m", "hi"), message_node("n", "ho")});
    w.variables = {{"patient", "Patient name", true, std::nullopt},
                   {"mode", "Mode", false, std::string("quick")}};
    return w;
}

TEST(Summaries, CountStepsNotNodesAndWriteEveryKey) {
    auto s = commands::workflow::summarize_workflow(sample_workflow());
    // The root holds two messages, which count_workflow_steps would count as 2, yet the summary
    // says 0: its step_count is not taken from the node tree.
    EXPECT_EQ(s.step_count, 0u);
    EXPECT_EQ(s.variable_count, 2u);
    // The summary's keys come out in alphabetical order, whereas the variables below keep the
    // order name, description, required, default_value.
    EXPECT_EQ(compact_json(to_json(s)),
              R"({"description":"A sample","failure_count":0,"id":"sample","name":"Sample",)"
              R"("requires_note_template":false,"step_count":0,"success_count":0,)"
              R"("trigger_patterns":["sample run","sample"],"variable_count":2})");
    // A variable without default keeps its key, as null.
    EXPECT_EQ(variables_to_json_text(sample_workflow().variables),
              R"([{"name":"patient","description":"Patient name","required":true,)"
              R"("default_value":null},{"name":"mode","description":"Mode","required":false,)"
              R"("default_value":"quick"}])");
}

TEST(SystemWorkflows, LookupIsExact) {
    ScopedSystemWorkflowsForTest list({sample_workflow()});
    // The id must match character for character: another capital or a space at either end finds
    // nothing.
    EXPECT_NE(find_system_workflow("sample"), nullptr);
    EXPECT_EQ(find_system_workflow("Sample"), nullptr);
    EXPECT_EQ(find_system_workflow(" sample"), nullptr);
    EXPECT_EQ(find_system_workflow("sample "), nullptr);
}

}  // namespace
}  // namespace kelm::workflow
