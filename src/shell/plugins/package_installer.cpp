#include "shell/plugins/package_installer.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "base/text/utf.hpp"
#include "platform/platform.hpp"
#include "shell/path.hpp"

namespace kelm::shell::plugins {

namespace {

bool silent(std::string_view mode) {
    return mode == "passive" || mode == "quiet";
}

}  // namespace

std::u16string installer_parameters(std::string_view install_mode, bool msi,
                                    std::u16string_view path, std::uint32_t wait_for_process) {
    if (msi) {
        std::u16string p = u"/i \"" + std::u16string(path) + u"\"";
        if (install_mode == "passive")
            p += u" /passive";
        else if (install_mode == "quiet")
            p += u" /quiet";
        return p;
    }
    std::u16string p = silent(install_mode) ? u"/S " : u"";
    return p + base::text::utf8_to_utf16(fmt::format("/WAIT={}", wait_for_process));
}

Result<void> start_package_installer(const UpdatePackage& package, const UpdaterSettings& settings,
                                     std::uint32_t wait_for_process) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        return err(ec.message());
    const bool msi = package.url.ends_with(".msi");
    auto file = dir / path::from_utf8(
                          fmt::format("kelm-update-{}{}", package.version, msi ? ".msi" : ".exe"));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(package.bytes.data(), static_cast<std::streamsize>(package.bytes.size()));
        if (!out)
            return err("the update package could not be written");
    }
    const std::u16string path = base::text::utf8_to_utf16(path::utf8(file));
    const std::u16string params =
        installer_parameters(settings.windows_install_mode, msi, path, wait_for_process);
    std::intptr_t r = msi ? platform::api().shell_execute_w(0, u"open", u"msiexec.exe", params, 1)
                          : platform::api().shell_execute_w(0, u"open", path, params, 1);
    if (r <= 32)
        return err(fmt::format("the installer could not be started (error {})", r));
    return {};
}

}  // namespace kelm::shell::plugins
