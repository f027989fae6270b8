/*
 * Pins the built-in perio charting workflow: the fields of its record, its complete node tree, and
 * its place as the only entry of system_workflows(). walk() turns the tree into indented lines,
 * using selector_text() for the target of an action, so a changed order, branch, delay or
 * description shows up as a differing line. The record and the tree are checked separately because
 * the work is held in `root`, while the `steps` list stays empty.
 */
#include "workflow/perio/workflow.hpp"

#include <gtest/gtest.h>

#include "commands/workflow.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow {
namespace {

using Lines = std::vector<std::string>;

// Writes the name and control type in full and merely flags any other criterion, so a selector
// that gains an index or a parent still changes the line. An empty selector adds nothing, as in
// the Wait lines.
std::string selector_text(const ElementSelector& s) {
    std::string out;
    if (s.name)
        out += " name=" + *s.name;
    if (s.control_type)
        out += " type=" + *s.control_type;
    if (s.index || s.class_name || s.automation_id || s.parent)
        out += " +other";
    return out;
}

// One line per node, indented by depth: kind, id, what it does, description.
void walk(const WorkflowNode& node, int depth, Lines& out) {
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    // Each as<>() yields a pointer that tests false when the node is of another kind, so one
    // branch of the chain runs per node.
    if (const auto* act = node.as<ActionNode>()) {
        const auto& s = act->step;
        // A step's value is only marked as present; its content is not compared.
        out.push_back(pad + "Action " + s.action.display() + selector_text(s.selector) +
                      (s.value ? " +value" : "") + " delay=" + std::to_string(s.delay_ms) + " | " +
                      s.description);
    } else if (const auto* seq = node.as<SequenceNode>()) {
        out.push_back(pad + "Sequence " + seq->id + " | " + seq->description);
        for (const auto& c : seq->children)
            walk(c, depth + 1, out);
    } else if (const auto* cap = node.as<CaptureNode>()) {
        out.push_back(pad + "Capture " + cap->id +
                      " ui_tree=" + (cap->kind.kind == CaptureKind::Kind::UiTree ? "yes" : "no") +
                      " -> " + cap->output_variable + " | " + cap->description);
    } else if (const auto* cond = node.as<ConditionNode>()) {
        // The expected tree uses Contains and Equals. Any other kind is written as "other", which
        // is enough to make the comparison fail.
        const char* kind = cond->condition.kind == Condition::Kind::Contains ? "Contains"
                           : cond->condition.kind == Condition::Kind::Equals ? "Equals"
                                                                             : "other";
        out.push_back(pad + "Condition " + cond->id + " " + kind + "(" + cond->condition.variable +
                      ", " + cond->condition.value + ") | " + cond->description);
        // The then branch follows its condition one level deeper without a label; only the else
        // branch is announced, at the depth of the condition itself.
        walk(*cond->then_branch, depth + 1, out);
        if (cond->else_branch) {
            out.push_back(pad + "else");
            // The else branch is an optional around a pointer, hence the two dereferences.
            walk(**cond->else_branch, depth + 1, out);
        }
    } else if (const auto* custom = node.as<CustomActionNode>()) {
        out.push_back(pad + "CustomAction " + custom->id + " " + custom->action + " | " +
                      custom->description);
    } else if (const auto* msg = node.as<MessageNode>()) {
        out.push_back(pad + "Message " + msg->id + " " + msg->message + " | " + msg->description);
    } else if (const auto* set = node.as<SetVariableNode>()) {
        out.push_back(pad + "SetVariable " + set->id + " " + set->variable + "=" + set->value +
                      " | " + set->description);
    } else {
        // A kind this chain does not handle leaves a line with its index, so a new sort of node
        // fails the test instead of going unnoticed.
        out.push_back(pad + "unexpected node kind " + std::to_string(node.kind_index()));
    }
}

TEST(PerioWorkflow, Record) {
    const Workflow w = perio_charting_workflow();
    EXPECT_EQ(w.id, "system-perio-charting");
    EXPECT_EQ(w.name, "Perio Charting");
    EXPECT_EQ(w.description,
              "Periodontal charting \xe2\x80\x94 type measurements and auto-fill into EXACT");
    // The size is in bytes: the dash is the three UTF-8 bytes e2 80 94, so 21 before it, 3 for it
    // and 43 after it make 67, for 65 characters.
    EXPECT_EQ(w.description.size(), 67u);
    // Compared as a list, so the order of the patterns is pinned along with their wording.
    EXPECT_EQ(w.trigger_patterns,
              (std::vector<std::string>{"perio charting", "perio chart", "pocket charting",
                                        "periodontal charting", "perio"}));
    EXPECT_TRUE(w.steps.empty());
    EXPECT_TRUE(w.variables.empty());
    EXPECT_EQ(w.created_at, w.updated_at);
    EXPECT_EQ(w.success_count, 0u);
    EXPECT_EQ(w.failure_count, 0u);
    EXPECT_TRUE(w.requires_note_template);
    // Has to be an ASSERT: the next line dereferences the optional, so the test must stop here
    // when there is no tree.
    ASSERT_TRUE(w.root.has_value());
    // The tree in the next test has 22 nodes. Leaving out its four Sequence nodes gives 18, with
    // both branches of each condition included.
    EXPECT_EQ(count_workflow_steps(*w.root), 18u);
}

TEST(PerioWorkflow, NodeTree) {
    Lines lines;
    // The temporary workflow lives until the end of this statement, which covers the whole walk;
    // `lines` holds strings of its own and stays valid afterwards.
    walk(*perio_charting_workflow().root, 0, lines);
    // A comma ends an expected line; neighbouring literals without one are joined. The order
    // matters: format_perio_data stands before the condition on perio_has_measurements and before
    // both messages that show {{formatted_chart}}, and each click on a tab or button is followed
    // by a wait before the next step.
    EXPECT_EQ(
        lines,
        (Lines{
            "Sequence perio-root | Perio charting workflow",
            "  Capture perio-read-tree ui_tree=yes -> screen_tree | Checking if patient file is "
            "open",
            "  Condition perio-check-patient Contains(screen_tree, Perio) | Verifying patient file "
            "is open",
            "    Sequence perio-main-flow | Perio charting main flow",
            "      CustomAction perio-format format_perio_data | Formatting measurements for "
            "review",
            "      Condition perio-has-meas Equals(perio_has_measurements, yes) | Checking if any "
            "measurements were extracted",
            "        Sequence perio-do-entry | Entering perio data",
            "          Action Click name=Perio type=tab item delay=200 | Clicking Perio tab",
            "          Action Wait (1500ms) delay=0 | Waiting for Perio tab to load",
            "          Action Click name=Combined Upper/Lower tabs type=radio button delay=200 | "
            "Selecting Combined Upper/Lower view",
            "          Action Wait (1000ms) delay=0 | Waiting for combined view to load",
            "          Action Click name=Perio Chart.Add type=button delay=200 | Clicking Add "
            "Perio "
            "Chart button",
            "          Action Wait (2000ms) delay=0 | Waiting for Add Perio Chart dialog",
            "          Message perio-summary-msg {{formatted_chart}} | Message user: "
            "{{formatted_chart}}",
            "          Action Wait (1500ms) delay=0 | Reviewing generated summary...",
            "          CustomAction perio-enter-data enter_perio_data | Entering perio "
            "measurements "
            "into dialog",
            "          CustomAction perio-click-ok save_perio_chart | Clicking OK to save perio "
            "chart",
            "          SetVariable perio-result _result=Perio chart saved successfully. | Setting "
            "success message",
            "      else",
            "        Sequence perio-no-measurements | No perio measurements in transcript",
            "          Message perio-no-meas-msg {{formatted_chart}} | Message user: "
            "{{formatted_chart}}",
            "          SetVariable perio-no-meas-result _result=No perio measurements detected in "
            "this appointment. | Setting no-measurements result",
            "  else",
            "    SetVariable perio-no-patient _result=Please open a patient file first, then try "
            "perio charting again. | No patient file open",
        }));
}

TEST(PerioWorkflow, TheOnlyBuiltInWorkflow) {
    const auto& list = system_workflows();
    // Stops the test when the list is empty, since the next line reads its first element.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "system-perio-charting");
    const auto summaries = commands::workflow::get_system_workflows();
    ASSERT_EQ(summaries.size(), 1u);
    // Zero although the tree counts 18 steps: the summary's number does not come from the tree,
    // and matches the empty `steps` list of the record.
    EXPECT_EQ(summaries[0].step_count, 0u);
    EXPECT_EQ(summaries[0].variable_count, 0u);
    EXPECT_EQ(summaries[0].success_count, 0u);
    EXPECT_EQ(summaries[0].failure_count, 0u);
    EXPECT_TRUE(summaries[0].requires_note_template);
}

}  // namespace
}  // namespace kelm::workflow
