/*
 * Builds workflow node records from plain arguments, so that a definition can be written as nested
 * calls. The leaf builders fill a record from their strings, while the sequence and condition
 * builders take finished children by value and move them in, so a tree is built from its leaves
 * upward.
 */
#include "workflow/nodes.hpp"

#include <fmt/format.h>

namespace kelm::workflow::nodes {

WorkflowNode capture_node(const std::string& id, const std::string& output_variable,
                          const std::string& description) {
    return CaptureNode{id, description, CaptureKind::ui_tree(), output_variable};
}

WorkflowNode set_variable_node(const std::string& id, const std::string& variable,
                               const std::string& value, const std::string& description) {
    return SetVariableNode{id, description, variable, value};
}

WorkflowNode custom_action_node(const std::string& id, const std::string& action,
                                const std::string& description) {
    return CustomActionNode{id, description, action};
}

WorkflowNode step_node(const std::string& /*id*/, const std::string& element_name,
                       const std::string& control_type, const std::string& description) {
    WorkflowStep step;
    step.selector.name = element_name;
    step.selector.control_type = control_type;
    step.description = description;
    step.action = StepAction::click();
    step.delay_ms = 200;
    return ActionNode{std::move(step)};
}

WorkflowNode message_node(const std::string& id, const std::string& message) {
    return MessageNode{id, fmt::format("Message user: {}", message), message};
}

WorkflowNode sequence_node(const std::string& id, const std::string& description,
                           std::vector<WorkflowNode> children) {
    return SequenceNode{id, description, std::move(children)};
}

WorkflowNode condition_node(const std::string& id, const std::string& description,
                            Condition condition, WorkflowNode then_node,
                            std::optional<WorkflowNode> else_node) {
    // A node type cannot contain itself by value, so the branches sit behind Box. Without an else
    // node the optional stays empty, which keeps "no else branch" distinct from a branch that does
    // nothing. Both branches are moved out of the parameters, so a large subtree is not copied on
    // its way in.
    std::optional<Box<WorkflowNode>> else_box;
    if (else_node)
        else_box.emplace(std::move(*else_node));
    return ConditionNode{id, description, std::move(condition),
                         Box<WorkflowNode>(std::move(then_node)), std::move(else_box)};
}

}  // namespace kelm::workflow::nodes
