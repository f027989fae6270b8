#include "desktop_backend.hpp"

namespace kelm {

// The real desktop is the facade's own default on Windows: nothing to install.
void install_desktop_backend() {}

}  // namespace kelm
