/*
 * Writes a downloaded package into a fresh folder under the temporary folder, starts it, and
 * clears such folders away later. Folder creation and cleanup share one naming scheme, which is
 * how a later run recognises what an earlier one left. Once a folder exists, a failed write or
 * start removes it again; after a successful start it stays, because the installer runs from it.
 */
#include "shell/plugins/package_installer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "base/text/utf.hpp"
#include "platform/platform.hpp"
#include "shell/path.hpp"

namespace kelm::shell::plugins {

namespace fs = std::filesystem;

namespace {

// Must equal the width of the {:016x} format in make_private_folder (64 bits are 16 hex digits);
// otherwise cleanup would no longer recognise the folders.
constexpr std::size_t FOLDER_ID_DIGITS = 16;

bool silent(std::string_view mode) {
    return mode == "passive" || mode == "quiet";
}

// The match is exact, because whatever passes is deleted with its contents: the prefix plus
// "00000000000000ff" passes, while "ff" alone or upper-case digits do not.
bool is_package_folder_name(std::string_view name) {
    if (!name.starts_with(PACKAGE_FOLDER_PREFIX) ||
        name.size() != PACKAGE_FOLDER_PREFIX.size() + FOLDER_ID_DIGITS)
        return false;
    name.remove_prefix(PACKAGE_FOLDER_PREFIX.size());
    return name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A new folder that no one else made: creating it fails when the name is taken.
Result<fs::path> make_private_folder(const fs::path& temp) {
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint64_t id = (std::uint64_t{random()} << 32) | random();
        fs::path folder =
            temp / path::from_utf8(fmt::format("{}{:016x}", PACKAGE_FOLDER_PREFIX, id));
        std::error_code ec;
        // False without an error means the directory already exists, so another id is tried; a
        // real error would likely repeat and ends the attempts.
        if (!fs::create_directory(folder, ec)) {
            if (ec)
                return err(fmt::format("the update folder could not be made: {}", ec.message()));
            continue;
        }
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            fs::remove(folder, ec);
            return err("the update folder could not be made private");
        }
        return folder;
    }
    return err("the update folder could not be made: every name tried was taken");
}

}  // namespace

// For an MSI in "passive" mode this gives `/i "C:\t\kelm-update.msi" /passive`; for the program's
// own installer in "quiet" mode and process 412 it gives `/S /WAIT=412`. Other modes add no silent
// switch.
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
    if (!package.bytes)
        return err("the update has not been downloaded and verified");
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return err(ec.message());
    KELM_TRY(fs::path folder, make_private_folder(temp));
    // Every failure after the folder exists goes through here; an error while deleting is dropped
    // so that the first cause is reported.
    const auto give_up = [&](std::string text) -> Result<void> {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return err(std::move(text));
    };
    const bool msi = package.url.ends_with(".msi");
    const fs::path file = folder / (msi ? "kelm-update.msi" : "kelm-update.exe");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(package.bytes->data(), static_cast<std::streamsize>(package.bytes->size()));
        // Closing before the check brings out errors from the final flush, and releases the file
        // before the installer is started from it.
        out.close();
        if (!out)
            return give_up("the update package could not be written");
    }
    const std::u16string path = base::text::utf8_to_utf16(path::utf8(file));
    const std::u16string params =
        installer_parameters(settings.windows_install_mode, msi, path, wait_for_process);
    std::intptr_t r = msi ? platform::api().shell_execute_w(0, u"open", u"msiexec.exe", params, 1)
                          : platform::api().shell_execute_w(0, u"open", path, params, 1);
    // As with ShellExecute elsewhere, values up to 32 mean that nothing was started.
    if (r <= 32)
        return give_up(fmt::format("the installer could not be started (error {})", r));
    return {};
}

std::size_t remove_old_packages(const fs::path& temp, std::size_t* left) {
    std::size_t removed = 0;
    if (left)
        *left = 0;
    std::error_code ec;
    // increment(ec) is used because ++ would throw; a listing error ends the loop with the counts
    // reached so far.
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error per entry keeps one undeletable folder from ending the whole loop.
        std::error_code e;
        // A link of that name is not ours to follow.
        if (!is_package_folder_name(path::utf8(it->path().filename())) ||
            it->symlink_status(e).type() != fs::file_type::directory)
            continue;
        if (fs::remove_all(it->path(), e) != static_cast<std::uintmax_t>(-1) && !e)
            ++removed;
        else if (left)
            ++*left;
    }
    return removed;
}

// The cleanup runs right here, not when a package is started. It deletes by name alone, so this
// belongs before the run's first download is started.
Installer package_installer(std::uint32_t wait_for_process) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec)
        remove_old_packages(temp);
    return [wait_for_process](const UpdatePackage& package, const UpdaterSettings& settings) {
        return start_package_installer(package, settings, wait_for_process);
    };
}

}  // namespace kelm::shell::plugins
