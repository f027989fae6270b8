// JSON forms of the workflow records that cross a boundary (results, events, prompts) and the
// readers of the model replies that the matching commands parse.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/describe.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow {

// Compact JSON text of a value.
std::string compact_json(const base::json::Value& value);

constexpr auto describe_json(base::json::For<WorkflowVariable>) {
    namespace json = base::json;
    return json::record<WorkflowVariable>(
        "WorkflowVariable", json::field("name", &WorkflowVariable::name),
        json::field("description", &WorkflowVariable::description),
        json::field("required", &WorkflowVariable::required),
        json::field("default_value", &WorkflowVariable::default_value));
}

constexpr auto describe_json(base::json::For<WorkflowSummary>) {
    namespace json = base::json;
    return json::record<WorkflowSummary>(
        "WorkflowSummary", json::field("id", &WorkflowSummary::id),
        json::field("name", &WorkflowSummary::name),
        json::field("description", &WorkflowSummary::description),
        json::field("trigger_patterns", &WorkflowSummary::trigger_patterns),
        json::field("step_count", &WorkflowSummary::step_count),
        json::field("variable_count", &WorkflowSummary::variable_count),
        json::field("success_count", &WorkflowSummary::success_count),
        json::field("failure_count", &WorkflowSummary::failure_count),
        json::field("requires_note_template", &WorkflowSummary::requires_note_template));
}

base::json::Value to_json(const WorkflowVariable& v);
base::json::Value to_json(const WorkflowSummary& s);
// The definitions as one compact array, keys in their declared order ("name", "description",
// "required", "default_value").
std::string variables_to_json_text(const std::vector<WorkflowVariable>& definitions);

// The classifier's reply: any `workflow_id` (only a string names a workflow), an optional 32-bit
// `confidence`; null counts as absent. A member given twice makes the reply unreadable.
struct IntentResponse {
    std::optional<base::json::Value> workflow_id_value;
    std::optional<float> confidence;

    std::optional<std::string> workflow_id() const;
};
constexpr auto describe_json(base::json::For<IntentResponse>) {
    namespace json = base::json;
    return json::record<IntentResponse>(
        "IntentResponse", json::field("workflow_id", &IntentResponse::workflow_id_value),
        json::field("confidence", &IntentResponse::confidence));
}
Result<IntentResponse, std::string> decode_intent_response(std::string_view text);

// A JSON object whose members are all strings.
Result<std::map<std::string, std::string>, std::string> decode_text_map(std::string_view text);

}  // namespace kelm::workflow
