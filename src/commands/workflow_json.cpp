// JSON forms of the workflow command results (snake_case keys in declared order, absent
// optionals as null).
#include "base/json/decode.hpp"
#include "commands/workflow.hpp"
#include "workflow/model_json.hpp"

namespace kelm::commands::workflow {

namespace json = base::json;

json::Written to_json(const std::vector<WorkflowSummary>& list) {
    return json::to_written(list);
}

json::Written to_json(const WorkflowMatchResult& r) {
    return json::to_written(r);
}

json::Written to_json(const kelm::workflow::parser::ParsedCommand& c) {
    return json::to_written(c);
}

json::Written to_json(const kelm::workflow::executor::StepResult& r) {
    return json::to_written(r);
}

json::Written to_json(const kelm::workflow::executor::WorkflowRunResult& r) {
    return json::to_written(r);
}

}  // namespace kelm::commands::workflow
