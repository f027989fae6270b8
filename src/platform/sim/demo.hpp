// The demo's desktop: the simulated desktop with the EXACT stand-in, a demo patient file open,
// that the Linux program drives in place of a real one.
#pragma once

namespace kelm::platform::sim {

class SimDesktop;
namespace exact {
class ExactApp;
}

// Installs it for the whole process; it lives as long as the process.
void install_demo_desktop();
// nullptr before install_demo_desktop.
const exact::ExactApp* demo_exact();
SimDesktop* demo_desktop();

}  // namespace kelm::platform::sim
