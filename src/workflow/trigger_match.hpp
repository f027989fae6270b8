// Keyword matching of a request against the trigger patterns of the built-in workflows: the
// fallback when the language model names no known workflow.
#pragma once

#include <string_view>
#include <utility>

#include "workflow/model.hpp"

namespace kelm::workflow {

struct TriggerMatch {
    const Workflow* workflow = nullptr;  // absent when no pattern occurs
    float score = 0.0f;                  // 1.0 equal, 0.95 prefix, 0.85 elsewhere
};

// `request` is trimmed and non-empty. Case never matters; word boundaries do not count. Ties keep
// the earlier workflow.
TriggerMatch match_trigger_phrase(std::string_view request);
TriggerMatch match_trigger_phrase(std::string_view request, const std::vector<Workflow>& list);

}  // namespace kelm::workflow
