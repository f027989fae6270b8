// A window of the Linux desktop host that shows the demo desktop's screen, redrawn a few times
// a second, so that what goes into EXACT can be watched.
#pragma once

namespace kelm {

inline constexpr const char* DESKTOP_VIEW_TITLE = "EXACT on the simulated desktop";
// Main thread, after the host is made; nothing without the demo desktop.
void show_desktop_view();

}  // namespace kelm
