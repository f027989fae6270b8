/*
 * Walks the system's windows through an enumeration callback and compares visible, titled ones
 * with lower-cased text. Focusing by title and waiting both go through the same search, so they
 * agree on what matches. Nothing is kept between calls: each walk reads the titles afresh, and a
 * returned handle can outlive its window.
 */
#include "system/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/utf.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "platform/window_text.hpp"

namespace kelm::system::window {

namespace {

constexpr std::string_view kTarget = "kelm_lib::system::window";

// The title, or nothing when GetWindowTextW gives no units.
std::optional<std::string> read_title(platform::Hwnd hwnd) {
    std::string title = platform::window_title(hwnd);
    if (title.empty())
        return std::nullopt;
    return title;
}

}  // namespace

void focus_window(platform::Hwnd hwnd) {
    auto& api = platform::api();
    // Restore is sent only to a minimised window, because it would also shrink a maximised one
    // back to its normal size.
    if (api.is_iconic(hwnd))
        (void)api.show_window(hwnd, platform::sw::Restore);
    (void)api.bring_window_to_top(hwnd);
    (void)api.set_foreground_window(hwnd);
    (void)api.show_window(hwnd, platform::sw::Show);
    base::log::info(kTarget, "Focused window: {}", platform::hwnd_debug(hwnd));
}

Result<platform::Hwnd, AppError> find_window_by_title(std::string_view text) {
    // Lowered once before the walk. An empty text is contained in every title, so it finds the
    // first visible window that has one.
    const std::string wanted = base::text::to_lowercase(text);
    platform::Hwnd found = 0;
    // The walk reports failure whenever the callback stopped it; the result says nothing.
    (void)platform::api().enum_windows([&](platform::Hwnd hwnd) -> platform::Bool {
        if (!platform::api().is_window_visible(hwnd))
            return 1;
        auto title = read_title(hwnd);
        if (!title)
            return 1;
        if (base::text::to_lowercase(*title).find(wanted) != std::string::npos) {
            found = hwnd;
            return 0;
        }
        return 1;
    });
    if (found == 0)
        return err(AppError::System(fmt::format("No window found containing: {}", text)));
    return found;
}

Result<platform::Hwnd, AppError> focus_window_by_title(std::string_view text) {
    // The text may be a patient's name in a title: debug logs only.
    base::log::debug(kTarget, "Focusing window containing: {}", text);
    KELM_TRY(platform::Hwnd hwnd, find_window_by_title(text));
    focus_window(hwnd);
    return hwnd;
}

std::vector<WindowTitle> list_window_titles() {
    std::vector<WindowTitle> out;
    (void)platform::api().enum_windows([&](platform::Hwnd hwnd) -> platform::Bool {
        if (!platform::api().is_window_visible(hwnd))
            return 1;
        auto title = read_title(hwnd);
        // The comparison is exact, so a longer title that merely contains these words stays in the
        // list.
        if (!title || title->empty() || *title == "Program Manager")
            return 1;
        out.push_back(WindowTitle{hwnd, std::move(*title)});
        return 1;
    });
    return out;
}

Result<platform::Hwnd, AppError> wait_for_window(std::string_view text, std::uint64_t timeout_ms) {
    platform::Hwnd found{};
    // Each try is a complete new search. Its error is dropped, since a missing window only means
    // "not yet" here.
    const auto seen = [&] {
        auto hwnd = find_window_by_title(text);
        if (hwnd.ok())
            found = *hwnd;
        return hwnd.ok();
    };
    // Past the time-out, not at it: a try at the time-out itself is followed by one more. Beyond
    // the clock's range the wait never times out.
    constexpr std::uint64_t max_ms =
        static_cast<std::uint64_t>(std::numeric_limits<base::Duration::rep>::max() / 1'000'000) - 1;
    // The one subtracted in max_ms leaves room for the one added here, so the conversion stays in
    // range. A time-out of 500 becomes a limit of 501 ms, and 0 becomes 1 ms.
    const base::Duration limit = timeout_ms < max_ms
                                     ? base::Duration(std::chrono::milliseconds(timeout_ms + 1))
                                     : base::Duration::max();
    if (base::poll_until(limit, std::chrono::milliseconds(WAIT_FOR_WINDOW_POLL_MS), seen) !=
        base::PollEnd::Done)
        return err(AppError::System(fmt::format("Timeout waiting for window: {}", text)));
    return found;
}

}  // namespace kelm::system::window
