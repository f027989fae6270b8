#include <process.h>

#include "shell/plugins/package_installer.hpp"

namespace kelm::shell::plugins {

Installer platform_installer() {
    return [](const UpdatePackage& package, const UpdaterSettings& settings) {
        return start_package_installer(package, settings, static_cast<std::uint32_t>(_getpid()));
    };
}

}  // namespace kelm::shell::plugins
