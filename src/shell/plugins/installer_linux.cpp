/*
 * Supplies an installer that refuses each package with an error and ignores its arguments.
 */
#include "shell/plugins/updater.hpp"

namespace kelm::shell::plugins {

Installer platform_installer() {
    return [](const UpdatePackage&, const UpdaterSettings&) -> Result<void> {
        return err("installing updates is not supported on this platform");
    };
}

}  // namespace kelm::shell::plugins
