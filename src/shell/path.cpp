/*
 * Asks the platform for the user's data folder and converts between UTF-8 text and filesystem
 * paths.
 */
#include "shell/path.hpp"

#include "base/text/utf.hpp"
#include "platform/platform.hpp"

namespace kelm::shell::path {

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
    std::u16string folder;
    const platform::Hresult hr =
        platform::api().sh_get_known_folder_path(platform::KnownFolder::RoamingAppData, folder);
    // Without the empty check, a successful call that gave no folder would leave the identifier
    // alone, a path relative to the working directory.
    if (platform::failed(hr) || folder.empty())
        return err("unknown path");
    return from_utf8(base::text::utf16_to_utf8(folder)) / from_utf8(identifier);
}

std::string utf8(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path from_utf8(std::string_view text) {
    // The char8_t string makes the path read the bytes as UTF-8; a plain char string would be read
    // in the system's narrow encoding on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace kelm::shell::path
