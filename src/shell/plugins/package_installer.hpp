// Starting a verified update package on Windows. The package is written to the temporary folder
// and started: an MSI package through msiexec, the program's own installer directly. The install
// mode maps to the installer's switches ("passive" and "quiet" run it silently: /S for our
// installer, which has no passive mode of its own), and the installer is told which process to
// wait for, so that it replaces the program only after the program has ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/plugins/updater.hpp"

namespace kelm::shell::plugins {

// The parameters the installer at `path` is started with.
std::u16string installer_parameters(std::string_view install_mode, bool msi,
                                    std::u16string_view path, std::uint32_t wait_for_process);

Result<void> start_package_installer(const UpdatePackage& package, const UpdaterSettings& settings,
                                     std::uint32_t wait_for_process);

}  // namespace kelm::shell::plugins
