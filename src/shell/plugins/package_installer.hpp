// Starting a verified update package on Windows. The package is written under a fixed name into
// a folder of the temporary folder made for this one download (its name is random, the folder
// is new, and only its user may enter it on systems with permission bits) and started: an MSI
// package through msiexec, the program's own installer directly. Nothing of the path comes from
// the manifest. The install mode maps to the installer's switches ("passive" and "quiet" run it
// silently: /S for our installer, which has no passive mode of its own), and the installer is
// told which process to wait for, so that it replaces the program only after the program has
// ended. The running program cannot delete a package its installer still runs from: the folders
// of earlier downloads are deleted when the next program starts, and a package whose installer
// could not be started at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/plugins/updater.hpp"

namespace kelm::shell::plugins {

inline constexpr std::string_view PACKAGE_FOLDER_PREFIX = "kelm-update-";

// The parameters the installer at `path` is started with.
std::u16string installer_parameters(std::string_view install_mode, bool msi,
                                    std::u16string_view path, std::uint32_t wait_for_process);

Result<void> start_package_installer(const UpdatePackage& package, const UpdaterSettings& settings,
                                     std::uint32_t wait_for_process);

// Deletes the folders that earlier downloads left in `temp`; answers how many, and sets `left`
// to how many could not be deleted.
std::size_t remove_old_packages(const std::filesystem::path& temp, std::size_t* left = nullptr);

// The installer of a program whose process id is `wait_for_process`: removes what earlier
// downloads left, then starts packages as above.
Installer package_installer(std::uint32_t wait_for_process);

}  // namespace kelm::shell::plugins
