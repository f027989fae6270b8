/*
 * Supplies the package installer, given this process's own id to wait for.
 */
#include <process.h>

#include "shell/plugins/package_installer.hpp"

namespace kelm::shell::plugins {

Installer platform_installer() {
    return package_installer(static_cast<std::uint32_t>(_getpid()));
}

}  // namespace kelm::shell::plugins
