// UI Automation client objects of the facade over the real COM interfaces. Each wrapper holds
// one reference and answers exactly what the COM call answered: its HRESULT and, where the call
// hands out an object, that object or null (also on success). Objects live on the thread that
// made them, as the callers' blocking jobs do.
#pragma once

#include <memory>

#include "platform/uia.hpp"
#include "platform/win32/com.hpp"

namespace kelm::platform::win32 {

// Takes a reference of its own; null gives null.
std::shared_ptr<UiaAutomation> wrap_automation(IUIAutomation* automation);

}  // namespace kelm::platform::win32
