// JSON forms of the workflow records that cross a boundary (results, events, prompts) and the
// readers of the model replies that the matching commands parse.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow {

// Compact JSON text of a value.
std::string compact_json(const base::json::Value& value);

base::json::Value to_json(const WorkflowVariable& v);
base::json::Value to_json(const WorkflowSummary& s);
// The definitions as one compact array, keys in their declared order ("name", "description",
// "required", "default_value").
std::string variables_to_json_text(const std::vector<WorkflowVariable>& definitions);

// The classifier's reply: any `workflow_id`, an optional 32-bit `confidence` (null = absent).
struct IntentResponse {
    std::optional<base::json::Value> workflow_id_value;
    std::optional<std::string> workflow_id;  // set only for a JSON string
    std::optional<float> confidence;
};
Result<IntentResponse, std::string> decode_intent_response(std::string_view text);

// A JSON object whose members are all strings.
Result<std::map<std::string, std::string>, std::string> decode_text_map(std::string_view text);
// {"key": "value", ...} as a debug listing shows a map.
std::string format_text_map(const std::map<std::string, std::string>& map);

}  // namespace kelm::workflow
