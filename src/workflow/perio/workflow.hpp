// The one built-in workflow: open EXACT's perio chart for the patient in view, show the user the
// dictated chart, type it in and save it.
#pragma once

#include "workflow/model.hpp"

namespace kelm::workflow {

inline constexpr const char* PERIO_WORKFLOW_ID = "system-perio-charting";
// The node whose press on "OK" hands the chart to EXACT to save, its description, and the run's
// text once saved.
inline constexpr const char* PERIO_SAVE_NODE = "perio-click-ok";
inline constexpr const char* PERIO_SAVE_STEP = "Clicking OK to save perio chart";
inline constexpr const char* PERIO_SAVED_RESULT = "Perio chart saved successfully.";

// Built afresh from constant texts and the current UTC time.
Workflow perio_charting_workflow();

}  // namespace kelm::workflow
