#include "desktop_backend.hpp"

namespace kelm {

// Until the Windows backend is built, the facade's unsupported backend stays installed and
// every desktop call fails as an unsupported function would.
void install_desktop_backend() {}

}  // namespace kelm
