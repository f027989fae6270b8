// JSON forms of the workflow command results (snake_case keys, absent optionals as null).
#include "commands/workflow.hpp"
#include "workflow/model_json.hpp"

namespace kelm::commands::workflow {

namespace json = base::json;

json::Value to_json(const std::vector<WorkflowSummary>& list) {
    json::Array out;
    for (const auto& s : list)
        out.push_back(kelm::workflow::to_json(s));
    return out;
}

namespace {
json::Value text_map(const std::map<std::string, std::string>& map) {
    json::Object o;
    for (const auto& [k, v] : map)
        o.insert_or_assign(k, json::Value(v));
    return o;
}
}  // namespace

json::Value to_json(const WorkflowMatchResult& r) {
    json::Array missing;
    for (const auto& v : r.missing_variables)
        missing.push_back(kelm::workflow::to_json(v));
    return json::Object{
        {"matched", r.matched},
        {"workflow", r.workflow ? kelm::workflow::to_json(*r.workflow) : json::Value()},
        {"workflow_id", json::Value(r.workflow_id)},
        {"extracted_variables", text_map(r.extracted_variables)},
        {"missing_variables", std::move(missing)},
        {"confidence", r.confidence},
        {"error", json::Value(r.error)},
    };
}

json::Value to_json(const kelm::workflow::parser::ParsedCommand& c) {
    return json::Object{
        {"workflow_id", c.workflow_id},
        {"workflow_name", c.workflow_name},
        {"variables", text_map(c.variables)},
        {"confidence", c.confidence},
    };
}

json::Value to_json(const kelm::workflow::executor::StepResult& r) {
    return json::Object{
        {"step_index", static_cast<std::uint64_t>(r.step_index)},
        {"description", r.description},
        {"action", r.action},
        {"success", r.success},
        {"error_message", json::Value(r.error_message)},
        {"duration_ms", r.duration_ms},
    };
}

json::Value to_json(const kelm::workflow::executor::WorkflowRunResult& r) {
    json::Array steps;
    for (const auto& s : r.step_results)
        steps.push_back(to_json(s));
    return json::Object{
        {"success", r.success},
        {"workflow_id", r.workflow_id},
        {"workflow_name", r.workflow_name},
        {"steps_executed", static_cast<std::uint64_t>(r.steps_executed)},
        {"total_steps", static_cast<std::uint64_t>(r.total_steps)},
        {"duration_ms", r.duration_ms},
        {"error_message", json::Value(r.error_message)},
        {"step_results", std::move(steps)},
    };
}

}  // namespace kelm::commands::workflow
