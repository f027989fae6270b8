// The desktop the program drives: on Windows the real one; in the Linux build the simulated
// desktop with the EXACT stand-in, a demo patient file open.
#pragma once

namespace kelm {

void install_desktop_backend();

#ifndef _WIN32
namespace platform::sim {
class SimDesktop;
namespace exact {
class ExactApp;
}
}  // namespace platform::sim
// The EXACT stand-in of the simulated desktop, and that desktop; nullptr before
// install_desktop_backend.
const platform::sim::exact::ExactApp* simulated_exact();
platform::sim::SimDesktop* simulated_desktop();

// A window of the desktop host that shows the simulated desktop's screen, redrawn a few times
// a second, so that what goes into EXACT can be watched. Main thread, after the host is made;
// nothing without a simulated desktop.
inline constexpr const char* DESKTOP_VIEW_TITLE = "EXACT on the simulated desktop";
void show_desktop_view();
#endif

}  // namespace kelm
