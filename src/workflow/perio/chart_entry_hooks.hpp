// The rules of a run that types a chart into EXACT. At the start it takes EXACT's keyboard,
// refuses while an Add Perio Chart dialog is still open, and notes the patient in view; before
// the first node it checks that patient again; at the end it settles the dialog (saved only once
// EXACT closed it after "OK", else closed with "Cancel") and frees the keyboard.
#pragma once

#include "workflow/run_hooks.hpp"

namespace kelm::workflow::perio {

const RunHooks& chart_entry_hooks();

}  // namespace kelm::workflow::perio
