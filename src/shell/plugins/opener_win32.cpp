/*
 * Launches addresses through the Windows shell's "open" verb and turns its numeric result into a
 * Result.
 */
#include <fmt/format.h>

#include "base/text/utf.hpp"
#include "platform/platform.hpp"
#include "shell/plugins/opener.hpp"

namespace kelm::shell::plugins {

UrlLauncher system_url_launcher() {
    return [](const std::string& url) -> Result<void> {
        constexpr int SW_SHOWNORMAL_ = 1;
        std::intptr_t r = platform::api().shell_execute_w(
            0, u"open", base::text::utf8_to_utf16(url), u"", SW_SHOWNORMAL_);
        // ShellExecute reports success as a value above 32; smaller ones are error codes.
        if (r <= 32)
            return err(fmt::format("failed to open {} (error {})", url, r));
        return {};
    };
}

}  // namespace kelm::shell::plugins
