// Turning a request in words into a workflow and its variable values: the language-model intent
// classifier and variable extractor, and the keyword tools that need no model (the command
// parser and the connecting-word extraction). Keyword searches fold case and look for plain
// substrings; captured values are cut from the request's own text in its own letter case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/describe.hpp"
#include "base/result.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow::parser {

// The matchers read at most this much of a request (cut at a character boundary): a spoken
// command is far shorter, and a longer text would only cost memory and time. A variable's value
// is still taken from the whole request.
inline constexpr std::size_t MATCH_STRETCH_BYTES = 4096;
std::string_view match_stretch(std::string_view request);

inline constexpr std::string_view LOG_TARGET = "kelm_lib::workflow::parser";

extern const std::string_view INTENT_SYSTEM_PROMPT;
extern const std::string_view VARIABLE_EXTRACTION_SYSTEM_PROMPT;

struct ParsedCommand {
    std::string workflow_id;
    std::string workflow_name;
    std::map<std::string, std::string> variables;  // at most one captured value
    float confidence = 0.0f;                       // 1.0, 0.9 or 0.7
    friend bool operator==(const ParsedCommand&, const ParsedCommand&) = default;
};

constexpr auto describe_json(base::json::For<ParsedCommand>) {
    namespace json = base::json;
    return json::record<ParsedCommand>("ParsedCommand",
                                       json::field("workflow_id", &ParsedCommand::workflow_id),
                                       json::field("workflow_name", &ParsedCommand::workflow_name),
                                       json::field("variables", &ParsedCommand::variables),
                                       json::field("confidence", &ParsedCommand::confidence));
}

// The longest trigger pattern that occurs in the request wins (the earlier one on equal length);
// the text after its first occurrence becomes one variable.
std::optional<ParsedCommand> parse_command(const std::vector<WorkflowSummary>& summaries,
                                           std::string_view request);

// Fills each required variable from the text after "called", "named", "with" or "for" (then
// "search patient", "add patient", "find patient"); optional variables get nothing here.
std::map<std::string, std::string> extract_variables_simple(
    std::string_view request, const std::vector<WorkflowVariable>& definitions);

struct IntentMatch {
    std::string workflow_id;
    float confidence = 0.8f;
};

std::string build_intent_prompt(std::string_view request,
                                const std::vector<WorkflowSummary>& summaries);
std::string build_variable_prompt(std::string_view request,
                                  const std::vector<WorkflowVariable>& definitions);

// A workflow id with its confidence, nothing when the model names none, or an error text.
Result<std::optional<IntentMatch>, std::string> classify_intent(
    std::string_view request, const std::vector<WorkflowSummary>& summaries);

// The model's values, the keyword extraction when the model cannot be used, or an error text
// when its reply holds no JSON (the caller then falls back itself).
Result<std::map<std::string, std::string>, std::string> extract_variables(
    std::string_view request, const std::vector<WorkflowVariable>& definitions);

}  // namespace kelm::workflow::parser
