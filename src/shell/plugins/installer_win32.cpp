#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "base/text/utf.hpp"
#include "platform/platform.hpp"
#include "shell/path.hpp"
#include "shell/plugins/updater.hpp"

namespace kelm::shell::plugins {

// The verified package is written to the temporary folder and started: an MSI package through
// msiexec, an executable installer directly, both in the configured (passive) mode.
Installer platform_installer() {
    return [](const UpdatePackage& package, const UpdaterSettings& settings) -> Result<void> {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        if (ec)
            return err(ec.message());
        const bool msi = package.url.ends_with(".msi");
        auto file = dir / path::from_utf8(fmt::format("kelm-update-{}{}", package.version,
                                                      msi ? ".msi" : ".exe"));
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(package.bytes.data(), static_cast<std::streamsize>(package.bytes.size()));
            if (!out)
                return err("the update package could not be written");
        }
        const std::u16string mode = settings.windows_install_mode == "passive" ? u"/passive" : u"";
        const std::u16string path = base::text::utf8_to_utf16(path::utf8(file));
        std::intptr_t r =
            msi ? platform::api().shell_execute_w(0, u"open", u"msiexec.exe",
                                                  u"/i \"" + path + u"\" " + mode, 1)
                : platform::api().shell_execute_w(
                      0, u"open", path,
                      settings.windows_install_mode == "passive" ? u"/PASSIVE" : u"", 1);
        if (r <= 32)
            return err(fmt::format("the installer could not be started (error {})", r));
        return {};
    };
}

}  // namespace kelm::shell::plugins
