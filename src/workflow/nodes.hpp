// Builders for the node kinds that workflow definitions use most. Loop, Prompt, Llm, SubWorkflow
// nodes and Action nodes with other actions are made by filling in the records directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "workflow/model.hpp"

namespace kelm::workflow::nodes {

// Capture of the target window's UI tree text into `output_variable`.
WorkflowNode capture_node(const std::string& id, const std::string& output_variable,
                          const std::string& description);
WorkflowNode set_variable_node(const std::string& id, const std::string& variable,
                               const std::string& value, const std::string& description);
WorkflowNode custom_action_node(const std::string& id, const std::string& action,
                                const std::string& description);
// A Click on the element of that name and control type, no value, a 200 ms delay. Action nodes
// carry no id of their own, so `id` is dropped.
WorkflowNode step_node(const std::string& id, const std::string& element_name,
                       const std::string& control_type, const std::string& description);
// Described as "Message user: {message}".
WorkflowNode message_node(const std::string& id, const std::string& message);
WorkflowNode sequence_node(const std::string& id, const std::string& description,
                           std::vector<WorkflowNode> children);
WorkflowNode condition_node(const std::string& id, const std::string& description,
                            Condition condition, WorkflowNode then_node,
                            std::optional<WorkflowNode> else_node);

}  // namespace kelm::workflow::nodes
