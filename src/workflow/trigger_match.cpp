/*
 * Finds each lower-cased trigger pattern as a substring of the lower-cased request, walks the
 * workflows in list order and returns the best-scoring one.
 */
#include "workflow/trigger_match.hpp"

#include "base/text/lower_case.hpp"
#include "workflow/parser.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow {

TriggerMatch match_trigger_phrase(std::string_view request) {
    return match_trigger_phrase(request, system_workflows());
}

TriggerMatch match_trigger_phrase(std::string_view request, const std::vector<Workflow>& list) {
    const std::string folded = base::text::to_lowercase(parser::match_stretch(request));
    TriggerMatch best;
    for (const auto& w : list) {
        for (const auto& pattern : w.trigger_patterns) {
            const std::string p = base::text::to_lowercase(pattern);
            std::size_t at = folded.find(p);
            if (at == std::string::npos)
                continue;
            float score = folded == p ? 1.0f : at == 0 ? 0.95f : 0.85f;
            // The null check admits the first hit, and after it only a strictly higher score wins.
            // The result points into `list`, which must outlive it.
            if (!best.workflow || score > best.score)
                best = {&w, score};
        }
    }
    return best;
}

}  // namespace kelm::workflow
