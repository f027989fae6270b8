// The one built-in workflow: open EXACT's perio chart for the patient in view, show the user the
// dictated chart, type it in and save it.
#pragma once

#include "workflow/model.hpp"

namespace kelm::workflow {

inline constexpr const char* PERIO_WORKFLOW_ID = "system-perio-charting";

// Built afresh from constant texts and the current UTC time.
Workflow perio_charting_workflow();

}  // namespace kelm::workflow
