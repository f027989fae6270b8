// The desktop the program drives: on Windows the real one; in the Linux build the simulated
// desktop with the EXACT stand-in, a demo patient file open.
#pragma once

namespace kelm {

void install_desktop_backend();

}  // namespace kelm
