// Bringing EXACT to the front before a run touches it and after each prompt answer. An open
// dialog of EXACT (its last active pop-up) is brought forward instead of the main window.
#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "workflow/blocking.hpp"
#include "workflow/engine.hpp"

namespace kelm::workflow::engine {

namespace {
std::string bool_debug(platform::Bool b) {
    return fmt::format("BOOL({})", b);
}
}  // namespace

// Nothing is returned: whether Windows granted the foreground change shows only in the log, so a
// refused one still reaches the caller of focus_target_window as success.
void focus_window_job(std::int64_t target_hwnd) {
    auto& api = platform::api();
    const auto h = static_cast<platform::Hwnd>(target_hwnd);
    // GetLastActivePopup answers the window itself when it owns no pop-up, so p == h means there
    // is no dialog to prefer.
    const platform::Hwnd p = api.get_last_active_popup(h);
    if (p == h)
        base::log::debug(LOG_TARGET, "[Focus] No active popup, maximizing main window {}",
                         platform::hwnd_debug(h));
    else
        base::log::debug(LOG_TARGET,
                         "[Focus] Found active popup {} owned by main {}, focusing popup",
                         platform::hwnd_debug(p), platform::hwnd_debug(h));
    if (api.is_window_visible(p)) {
        // A dialog is only restored, which brings it back from minimized without stretching it
        // over the screen as maximizing would.
        api.show_window(p, p == h ? platform::sw::ShowMaximized : platform::sw::Restore);
        platform::Bool r = api.set_foreground_window(p);
        base::log::debug(LOG_TARGET, "[Focus] SetForegroundWindow({}) returned: {}",
                         platform::hwnd_debug(p), bool_debug(r));
    } else {
        // Also reached with p == h when the main window itself is hidden; showing it maximized
        // makes it visible before it is asked to the front.
        base::log::debug(LOG_TARGET, "[Focus] Popup not visible, falling back to main window");
        api.show_window(h, platform::sw::ShowMaximized);
        platform::Bool r = api.set_foreground_window(h);
        base::log::debug(LOG_TARGET, "[Focus] SetForegroundWindow({}) returned: {}",
                         platform::hwnd_debug(h), bool_debug(r));
    }
    // Activation may still be under way when the calls return, so the pause comes before the
    // foreground window is read back and the caller goes on.
    base::clock().sleep_ms(200);
    base::log::debug(LOG_TARGET, "[Focus] After focus attempt, foreground window = {}",
                     platform::hwnd_debug(api.get_foreground_window()));
}

// Blocks until the job has ended, its pause included; the only error is a failed join.
Result<void, EngineError> focus_target_window(std::int64_t target_hwnd) {
    base::log::debug(LOG_TARGET, "[Focus] Attempting to focus target app, main hwnd={}",
                     target_hwnd);
    auto joined = run_blocking([target_hwnd] { focus_window_job(target_hwnd); });
    if (!joined.ok())
        return err(
            EngineError::StepFailed(fmt::format("Focus task join error: {}", joined.error())));
    return {};
}

}  // namespace kelm::workflow::engine
