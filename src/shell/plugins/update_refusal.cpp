/*
 * Picks up the reason an installer left behind when it refused an update, and waits for old
 * package folders to become deletable. Reading the reason also consumes it, so a second call finds
 * nothing once the file is gone.
 */
#include "shell/plugins/update_refusal.hpp"

#include <fstream>

#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "shell/plugins/package_installer.hpp"

namespace kelm::shell::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_REASON = "the installer stopped without installing";
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(500);

}  // namespace

std::optional<std::string> take_update_refusal(const fs::path& folder) {
    const fs::path file = folder / fs::path(std::string(UPDATE_REFUSAL_FILE));
    std::error_code ec;
    // No file means no refusal, which differs from a file without usable text: that one yields
    // NO_REASON.
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    std::string text(MAX_REFUSAL_BYTES, '\0');
    {
        std::ifstream in(file, std::ios::binary);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A file shorter than the buffer sets the stream's fail state, but gcount still gives the
        // bytes read, or 0 if opening failed.
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    // The stream is closed by now; Windows would not normally delete a file still open.
    fs::remove(file, ec);
    // One line of the installer's own text; anything else in the file is not shown.
    text = base::text::sanitize_utf8(text.substr(0, text.find_first_of("\r\n")));
    const std::string_view reason = base::text::trim(text);
    return std::string(reason.empty() ? NO_REASON : reason);
}

// Retries because an installer that is still running can hold its package; true means a pass left
// none behind within `bound`.
bool remove_old_packages_within(const fs::path& temp, base::Clock& clock, base::Duration bound) {
    return base::poll_until(clock, bound, RETRY_PAUSE, [&] {
               std::size_t left = 0;
               remove_old_packages(temp, &left);
               return left == 0;
           }) == base::PollEnd::Done;
}

}  // namespace kelm::shell::plugins
