// Per-monitor DPI awareness for the whole process, so that window rectangles, screen metrics,
// captures and pointer positions are physical pixels. Windows 10 1703 and later take the second
// per-monitor mode; older systems get the first one, or system awareness as the last resort.
#pragma once

namespace kelm::platform::win32 {

// Asks once per process; later calls do nothing. A process whose awareness is already set (by a
// manifest or an earlier call) keeps it.
void enable_per_monitor_dpi_awareness();

// Whether the calling thread now works in physical pixels of every monitor.
bool is_per_monitor_dpi_aware();

}  // namespace kelm::platform::win32
