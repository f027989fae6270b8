/*
 * Supplies the platform layer's default Api by handing on the Win32 one.
 */
#include "platform/platform.hpp"
#include "platform/win32/backend.hpp"

namespace kelm::platform {

std::shared_ptr<Api> make_default_api() {
    return win32::make_win32_api();
}

}  // namespace kelm::platform
