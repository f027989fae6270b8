// Finding EXACT's main window among the visible top-level windows: first by the image name of
// the owning process, then by the title; the first window in enumeration order that matches any
// pattern wins. Never fails: a window that cannot be read only drops out. Keeps no state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/describe.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "platform/types.hpp"

namespace kelm::exact::detector {

inline constexpr std::array<std::string_view, 5> EXACT_PROCESS_PATTERNS = {
    "exact", "exactpms", "exact.exe", "exactpms.exe", "exact dental"};
inline constexpr std::array<std::string_view, 4> EXACT_TITLE_PATTERNS = {
    "exact", "exact dental", "exact pms", "henry schein one"};
inline constexpr std::uint64_t EXACT_WAIT_POLL_MS = 500;

struct ExactWindow {
    std::int64_t hwnd = 0;
    std::string window_title;
    std::string process_name;  // empty when it cannot be read
    friend bool operator==(const ExactWindow&, const ExactWindow&) = default;
};

struct ExactStatus {
    bool is_running = false;
    std::optional<std::int64_t> hwnd;
    std::optional<std::string> window_title;
    std::optional<std::string> process_name;
    std::optional<std::string> patient_display_name;
    // Tells apart two patients of the same name.
    std::optional<std::string> patient_date_of_birth;

    // The status for a search result; the patient is read from the title.
    static ExactStatus of(const std::optional<ExactWindow>& window);
    friend bool operator==(const ExactStatus&, const ExactStatus&) = default;
};

constexpr auto describe_json(base::json::For<ExactWindow>) {
    using base::json::field;
    return base::json::record<ExactWindow>("ExactWindow", field("hwnd", &ExactWindow::hwnd),
                                           field("window_title", &ExactWindow::window_title),
                                           field("process_name", &ExactWindow::process_name));
}
// Absent values are written as null.
constexpr auto describe_json(base::json::For<ExactStatus>) {
    using base::json::field;
    return base::json::record<ExactStatus>(
        "ExactStatus", field("is_running", &ExactStatus::is_running),
        field("hwnd", &ExactStatus::hwnd), field("window_title", &ExactStatus::window_title),
        field("process_name", &ExactStatus::process_name),
        field("patient_display_name", &ExactStatus::patient_display_name),
        field("patient_date_of_birth", &ExactStatus::patient_date_of_birth));
}

std::optional<ExactWindow> find_exact_window();
// Restores the window and brings it to the foreground; a refused foreground change is
// AppError::Window "Failed to focus Exact window".
Result<void, AppError> focus_exact_window(platform::Hwnd hwnd);
using WaitDone = std::function<void(Result<ExactWindow, AppError>)>;
// Searches at once (on the calling thread), then every EXACT_WAIT_POLL_MS on the runtime's timer,
// holding no thread between searches, until found or until the time-out has passed; the search
// runs once more after the last pause. `done` gets the answer once: the window, the time-out
// failure, or "the program is ending" when the runtime stops first.
void wait_for_exact(std::uint64_t timeout_secs, WaitDone done);

}  // namespace kelm::exact::detector
