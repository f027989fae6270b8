// JSON forms of the workflow command results (snake_case keys, absent optionals as null).
#include "base/json/decode.hpp"
#include "commands/workflow.hpp"
#include "workflow/model_json.hpp"

namespace kelm::commands::workflow {

namespace json = base::json;

json::Value to_json(const std::vector<WorkflowSummary>& list) {
    return json::to_value(list);
}

json::Value to_json(const WorkflowMatchResult& r) {
    return json::to_value(r);
}

json::Value to_json(const kelm::workflow::parser::ParsedCommand& c) {
    return json::to_value(c);
}

json::Value to_json(const kelm::workflow::executor::StepResult& r) {
    return json::to_value(r);
}

json::Value to_json(const kelm::workflow::executor::WorkflowRunResult& r) {
    return json::to_value(r);
}

}  // namespace kelm::commands::workflow
