// The real desktop: every facade call made on user32, gdi32, kernel32/psapi, shell32, advapi32,
// crypt32 and UI Automation over COM, one call each, with the call's own results and last-error
// codes. Nothing is decided here; the callers hold the logic.
#pragma once

#include <memory>

#include "platform/api.hpp"

namespace kelm::platform::win32 {

// Also makes the process per-monitor DPI aware (once).
std::shared_ptr<Api> make_win32_api();

}  // namespace kelm::platform::win32
