/*
 * Describes the perio charting run as a tree of nodes; nothing is clicked or typed while it is
 * built. perio_charting_workflow makes the root, which captures the screen and checks for a
 * patient, then hands over to main_flow, which formats the chart and branches to entry_sequence or
 * no_measurements_sequence. The nodes pass data through named run variables such as screen_tree,
 * perio_has_measurements and _result, so a name has to match between the node that sets it and the
 * one that reads it.
 */
#include "workflow/perio/workflow.hpp"

#include "base/clock.hpp"
#include "workflow/nodes.hpp"

namespace kelm::workflow {

namespace {

WorkflowNode wait_node(std::uint32_t ms, const std::string& description) {
    WorkflowStep step;
    step.description = description;
    // The pause is the step's own action; delay_ms is set to zero so that `ms` is the one length
    // given.
    step.action = StepAction::wait(ms);
    step.delay_ms = 0;
    return ActionNode{std::move(step)};
}

WorkflowNode entry_sequence() {
    // Order matters: each of the first three clicks brings up the view or dialog that the next
    // step works in, so a wait follows it to let EXACT draw.
    std::vector<WorkflowNode> children;
    children.push_back(
        nodes::step_node("perio-click-tab", "Perio", "tab item", "Clicking Perio tab"));
    children.push_back(wait_node(1500, "Waiting for Perio tab to load"));
    children.push_back(nodes::step_node("perio-click-combined", "Combined Upper/Lower tabs",
                                        "radio button", "Selecting Combined Upper/Lower view"));
    children.push_back(wait_node(1000, "Waiting for combined view to load"));
    children.push_back(nodes::step_node("perio-click-add", "Perio Chart.Add", "button",
                                        "Clicking Add Perio Chart button"));
    children.push_back(wait_node(2000, "Waiting for Add Perio Chart dialog"));
    // The chart is shown before perio-enter-data types anything, and the pause after it gives the
    // user time to read it.
    children.push_back(nodes::message_node("perio-summary-msg", "{{formatted_chart}}"));
    children.push_back(wait_node(1500, "Reviewing generated summary..."));
    children.push_back(nodes::custom_action_node("perio-enter-data", "enter_perio_data",
                                                 "Entering perio measurements into dialog"));
    // Pressed in the dialog itself: a message box of EXACT's in front of it is the user's.
    children.push_back(
        nodes::custom_action_node(PERIO_SAVE_NODE, "save_perio_chart", PERIO_SAVE_STEP));
    // Comes after the save node, so the success text is not set before the save step has had its
    // turn.
    children.push_back(nodes::set_variable_node("perio-result", "_result", PERIO_SAVED_RESULT,
                                                "Setting success message"));
    return nodes::sequence_node("perio-do-entry", "Entering perio data", std::move(children));
}

WorkflowNode no_measurements_sequence() {
    std::vector<WorkflowNode> children;
    // Shows the same variable as the entry branch but has no step that acts on EXACT, so no empty
    // chart is opened or saved.
    children.push_back(nodes::message_node("perio-no-meas-msg", "{{formatted_chart}}"));
    children.push_back(nodes::set_variable_node(
        "perio-no-meas-result", "_result", "No perio measurements detected in this appointment.",
        "Setting no-measurements result"));
    return nodes::sequence_node("perio-no-measurements", "No perio measurements in transcript",
                                std::move(children));
}

WorkflowNode main_flow() {
    std::vector<WorkflowNode> children;
    // Has to run before the condition below, which reads perio_has_measurements, and before either
    // branch shows formatted_chart.
    children.push_back(nodes::custom_action_node("perio-format", "format_perio_data",
                                                 "Formatting measurements for review"));
    children.push_back(nodes::condition_node("perio-has-meas",
                                             "Checking if any measurements were extracted",
                                             Condition::equals("perio_has_measurements", "yes"),
                                             entry_sequence(), no_measurements_sequence()));
    return nodes::sequence_node("perio-main-flow", "Perio charting main flow", std::move(children));
}

}  // namespace

Workflow perio_charting_workflow() {
    std::vector<WorkflowNode> root;
    // Has to come first: the condition after it searches the text captured under "screen_tree".
    root.push_back(
        nodes::capture_node("perio-read-tree", "screen_tree", "Checking if patient file is open"));
    // A patient file counts as open when the captured screen contains "Perio", the name of the tab
    // that the entry branch clicks first. Otherwise the run only sets a result asking the user to
    // open one.
    root.push_back(nodes::condition_node(
        "perio-check-patient", "Verifying patient file is open",
        Condition::contains("screen_tree", "Perio"), main_flow(),
        nodes::set_variable_node("perio-no-patient", "_result",
                                 "Please open a patient file first, then try perio charting again.",
                                 "No patient file open")));

    Workflow w;
    w.id = PERIO_WORKFLOW_ID;
    w.name = "Perio Charting";
    w.description = "Periodontal charting \u2014 type measurements and auto-fill into EXACT";
    w.trigger_patterns = {"perio charting", "perio chart", "pocket charting",
                          "periodontal charting", "perio"};
    w.root = nodes::sequence_node("perio-root", "Perio charting workflow", std::move(root));
    // The clock is read once, so both times are exactly equal in a freshly built workflow.
    w.created_at = base::clock().wall_now();
    w.updated_at = w.created_at;
    w.success_count = 0;
    w.failure_count = 0;
    w.requires_note_template = true;
    return w;
}

}  // namespace kelm::workflow
