// UI Automation client objects over the simulated desktop's element trees: the automation
// object, the control-view walker, property and AND conditions, elements and the four patterns.
// A removed element answers UIA_E_ELEMENTNOTAVAILABLE, a disabled one refuses pattern calls with
// UIA_E_ELEMENTNOTENABLED, and a missing pattern is S_OK with no object, as UI Automation does.
#pragma once

#include <memory>

#include "platform/uia.hpp"

namespace kelm::platform::sim {

class SimDesktop;

// The objects keep a reference to the desktop, which must outlive them.
std::shared_ptr<UiaAutomation> make_automation(SimDesktop& desktop);

}  // namespace kelm::platform::sim
