// Listing and matching: the built-in workflows, their trigger patterns, what a chosen workflow
// still needs, the keyword command parser and the matching of a request in plain words.
#include "commands/workflow.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "workflow/system_workflows.hpp"
#include "workflow/trigger_match.hpp"

namespace kelm::commands::workflow {

namespace wf = kelm::workflow;

// Steps and variables are reduced to their counts. The initializer is positional, so its order
// must follow the fields of WorkflowSummary.
WorkflowSummary summarize_workflow(const Workflow& w) {
    return WorkflowSummary{w.id,
                           w.name,
                           w.description,
                           w.trigger_patterns,
                           static_cast<std::uint64_t>(w.steps.size()),
                           static_cast<std::uint64_t>(w.variables.size()),
                           w.success_count,
                           w.failure_count,
                           w.requires_note_template};
}

std::vector<WorkflowSummary> summarize_workflows(const std::vector<Workflow>& workflows) {
    std::vector<WorkflowSummary> out;
    out.reserve(workflows.size());
    for (const auto& w : workflows)
        out.push_back(summarize_workflow(w));
    return out;
}

WorkflowState::WorkflowState() : summaries_(summarize_workflows(wf::system_workflows())) {}

// Returns a copy, so the caller can use it after the lock is gone.
std::vector<WorkflowSummary> WorkflowState::summaries() const {
    std::lock_guard lock(mutex_);
    return summaries_;
}

WorkflowMatchResult WorkflowMatchResult::not_found(std::string error) {
    WorkflowMatchResult r;
    r.error = std::move(error);
    return r;
}

std::vector<WorkflowSummary> get_system_workflows() {
    return summarize_workflows(wf::system_workflows());
}

// Patterns are joined in workflow order, and one shared by two workflows appears twice.
Result<std::vector<std::string>, std::string> get_trigger_patterns(const WorkflowState& state) {
    return state.with_summaries([](const std::vector<WorkflowSummary>& summaries) {
        std::vector<std::string> out;
        for (const auto& s : summaries)
            out.insert(out.end(), s.trigger_patterns.begin(), s.trigger_patterns.end());
        return out;
    });
}

// Looks a workflow up by id alone. With no request text to draw values from, each required
// variable is reported missing, even one that has a default. An optional variable gets its
// default, and one without a default appears in neither collection.
WorkflowMatchResult get_workflow_match_result(std::string_view workflow_id) {
    const Workflow* w = wf::find_system_workflow(workflow_id);
    if (!w)
        return WorkflowMatchResult::not_found(
            fmt::format("Workflow not found: {}", base::json::escape_controls(workflow_id)));
    WorkflowMatchResult r;
    r.matched = true;
    r.workflow = summarize_workflow(*w);
    r.workflow_id = w->id;
    for (const auto& v : w->variables) {
        if (v.required)
            r.missing_variables.push_back(v);
        else if (v.default_value)
            r.extracted_variables.insert_or_assign(v.name, *v.default_value);
    }
    // The id names the workflow exactly, so there is no doubt to score.
    r.confidence = 1.0f;
    return r;
}

// The parser runs under the state's lock. The mutex is not recursive, so nothing called from here
// may ask the same state for its summaries.
Result<std::optional<wf::parser::ParsedCommand>, std::string> parse_command(
    const WorkflowState& state, std::string_view input) {
    return state.with_summaries([&](const std::vector<WorkflowSummary>& summaries) {
        return wf::parser::parse_command(summaries, input);
    });
}

// A failed classification, an answer of no match and an unknown id all fall through to the keyword
// matcher. The returned pointer refers into the built-in list, not to a copy.
std::optional<std::pair<const Workflow*, float>> find_matching_workflow(std::string_view request) {
    const auto& list = wf::system_workflows();
    auto intent = wf::parser::classify_intent(request, summarize_workflows(list));
    if (!intent.ok()) {
        base::log::warn(LOG_TARGET, "[IntentMatch] LLM classification failed: {}, trying keywords",
                        intent.error());
    } else if (!intent.value()) {
        base::log::info(LOG_TARGET, "[IntentMatch] LLM says no workflow matches, trying keywords");
    } else {
        const auto& match = *intent.value();
        if (const Workflow* w = wf::find_workflow(list, match.workflow_id))
            return std::pair{w, match.confidence};
        base::log::warn(LOG_TARGET,
                        "[IntentMatch] LLM returned unknown workflow_id=\"{}\", trying keywords",
                        match.workflow_id);
    }
    auto keyword = wf::match_trigger_phrase(request, list);
    if (!keyword.workflow)
        return std::nullopt;
    // This number is the keyword matcher's score, while the branch above returns the model's
    // confidence, so the two come from different scales of judgement.
    return std::pair{keyword.workflow, keyword.score};
}

// Picks the workflow first, then extracts values for that workflow's variables only, then sorts
// out what is still missing.
WorkflowMatchResult match_system_command(std::string_view input) {
    // A view into `input`, not a copy. Input of nothing but whitespace becomes empty here and is
    // answered before any model call.
    const std::string_view request = base::text::trim(input);
    if (request.empty())
        return WorkflowMatchResult::not_found("Empty input");
    auto found = find_matching_workflow(request);
    if (!found)
        return WorkflowMatchResult::not_found("No matching workflow found");
    const Workflow& w = *found->first;

    // If this extraction fails, the simple extractor supplies the values instead, so the match
    // itself is kept.
    auto extracted = wf::parser::extract_variables(request, w.variables);
    std::map<std::string, std::string> values;
    if (extracted.ok()) {
        values = std::move(extracted).value();
    } else {
        base::log::warn(LOG_TARGET, "Variable extraction failed: {}, using simple fallback",
                        extracted.error());
        values = wf::parser::extract_variables_simple(request, w.variables);
    }

    WorkflowMatchResult r;
    // Extracted values win over defaults, and defaults serve optional variables only. With a and b
    // required, c optional with default "x", and only a="1" extracted, the result holds a="1" and
    // c="x" and lists b as missing.
    for (const auto& v : w.variables) {
        if (v.required) {
            // Only presence counts: a name extracted with an empty value is not missing.
            if (!values.count(v.name))
                r.missing_variables.push_back(v);
        } else if (v.default_value && !values.count(v.name)) {
            values.emplace(v.name, *v.default_value);
        }
    }
    // A match stands even with variables missing, so callers must check missing_variables before a
    // run.
    r.matched = true;
    r.workflow = summarize_workflow(w);
    r.workflow_id = w.id;
    // Moved only after the loop, which still reads and fills `values`.
    r.extracted_variables = std::move(values);
    r.confidence = found->second;
    return r;
}

}  // namespace kelm::commands::workflow
