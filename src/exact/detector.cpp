/*
 * Finds EXACT's window among the visible titled windows, reads the patient from its title, brings
 * a window to the front and waits for one to appear. find_exact_window takes one snapshot of the
 * desktop and matches by process name, turning to titles only when no process fits; either way
 * to_window follows the hit up to its owner. wait_for_exact repeats that search from the runtime's
 * timer, with one shared Wait carrying the deadline and the callback from poll to poll.
 */
#include "exact/detector.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/utf.hpp"
#include "exact/patient_title.hpp"
#include "platform/platform.hpp"
#include "platform/window_text.hpp"

namespace kelm::exact::detector {

namespace {

constexpr std::string_view kTarget = "kelm_lib::exact::detector";
constexpr platform::Dword kModuleBuffer = 256;

struct Candidate {
    std::string title;
    platform::Hwnd hwnd;
    std::string process_name;
};

std::string lower(std::string_view s) {
    return base::text::to_lowercase(s);
}

// Returns empty text when the process id, the process handle or the module name cannot be had;
// such a window can still be found by its title.
std::string process_image_name(platform::Hwnd hwnd) {
    auto& api = platform::api();
    platform::Dword pid = 0;
    api.get_window_thread_process_id(hwnd, &pid);
    if (pid == 0)
        return {};
    const platform::Handle process =
        api.open_process(platform::ProcessQueryInformation | platform::ProcessVmRead, 0, pid);
    if (process == 0)
        return {};
    char16_t buffer[kModuleBuffer] = {};
    const platform::Dword n = api.k32_get_module_base_name_w(process, buffer, kModuleBuffer);
    // Closed before n is examined, so the failure path does not leak the handle.
    api.close_handle(process);
    if (n == 0)
        return {};
    return base::text::utf16_to_utf8(std::u16string_view(buffer, std::min(n, kModuleBuffer)));
}

// Candidates keep the order of enumeration, and the later searches depend on it because they take
// the first that fits.
std::vector<Candidate> collect() {
    std::vector<Candidate> out;
    // A failed enumeration leaves the candidates found so far.
    (void)platform::api().enum_windows([&out](platform::Hwnd hwnd) -> platform::Bool {
        auto& api = platform::api();
        // Returning 1 asks for the next window, so a skipped one does not end the enumeration.
        if (!api.is_window_visible(hwnd))
            return 1;
        std::string title = platform::window_title(hwnd);
        if (title.empty())
            return 1;
        out.push_back(Candidate{std::move(title), hwnd, process_image_name(hwnd)});
        return 1;
    });
    return out;
}

// A dialog or message box of EXACT's own may come first in the z-order; the window that owns it
// (its last active popup is this one) is the main window, whose title names the patient.
ExactWindow to_window(const std::vector<Candidate>& candidates, const Candidate& found) {
    const Candidate* c = &found;
    // Each hop climbs one level: from a message box over a dialog to the main window takes two.
    // The bound ends the walk even if windows name each other in a circle.
    for (std::size_t hops = 0; hops < candidates.size(); ++hops) {
        const Candidate* owner = nullptr;
        // A window without popups reports itself as its last active popup, so the window at hand
        // has to be excluded or it would count as its own owner.
        for (const auto& other : candidates)
            if (other.hwnd != c->hwnd && other.process_name == c->process_name &&
                platform::api().get_last_active_popup(other.hwnd) == c->hwnd)
                owner = &other;
        if (!owner)
            break;
        c = owner;
    }
    return ExactWindow{static_cast<std::int64_t>(c->hwnd), c->title, c->process_name};
}

// EXACT's process shows other titled windows beside its main window (floating tool windows,
// another module's window, boxes it owns), and any of them may stand in front. The main window is
// an unowned window without the tool window style; of those, the one whose title names a patient
// shows the file in view.
const Candidate& main_window_of(const std::vector<const Candidate*>& matching) {
    // The list must not be empty, because front() is the last resort; find_exact_window checks
    // this first.
    auto& api = platform::api();
    const Candidate* unowned = nullptr;
    for (const Candidate* c : matching) {
        if (api.get_window(c->hwnd, platform::gw::Owner) != 0 ||
            (api.get_window_long_ptr_w(c->hwnd, platform::gwl::ExStyle) &
             platform::ws_ex::ToolWindow) != 0)
            continue;
        // A patient's name ends the search at once. If the first unowned window names nobody and
        // the second does, the second is returned.
        if (patient_title::parse_patient_name(c->title))
            return *c;
        if (!unowned)
            unowned = c;
    }
    // When all matches are owned or tool windows the frontmost is returned, and to_window can
    // still climb from it.
    return unowned ? *unowned : *matching.front();
}

bool process_matches(const Candidate& c) {
    // Only the process name is lowercased, so the patterns must be lower case themselves. The
    // title search below has the same rule.
    const std::string name = lower(c.process_name);
    for (std::string_view pattern : EXACT_PROCESS_PATTERNS)
        if (name.find(pattern) != std::string::npos)
            return true;
    return false;
}

// The title names the patient in view; the log says only whether there is one.
std::string_view patient_file_state(std::string_view title) {
    return patient_title::parse_patient_name(title) ? "a patient file is open"
                                                    : "no patient file is open";
}

}  // namespace

ExactStatus ExactStatus::of(const std::optional<ExactWindow>& window) {
    ExactStatus s;
    // Without a window the status keeps its default values. With one, the patient fields may still
    // be empty, as they depend on what the title holds.
    if (!window)
        return s;
    s.is_running = true;
    s.hwnd = window->hwnd;
    s.window_title = window->window_title;
    s.process_name = window->process_name;
    s.patient_display_name = patient_title::parse_patient_name(window->window_title);
    s.patient_date_of_birth = patient_title::parse_patient_date_of_birth(window->window_title);
    return s;
}

std::optional<ExactWindow> find_exact_window() {
    // The pointers in matching refer to elements of this vector, so it must stay unchanged while
    // they are in use.
    const std::vector<Candidate> candidates = collect();
    std::vector<const Candidate*> matching;
    for (const auto& c : candidates)
        if (process_matches(c))
            matching.push_back(&c);
    if (!matching.empty()) {
        const Candidate& c = main_window_of(matching);
        ExactWindow w = to_window(candidates, c);
        base::log::info(kTarget, "Found Exact by process name: {}", c.process_name);
        base::log::debug(kTarget, "Found Exact by process name: {} ({})", c.process_name,
                         patient_file_state(w.window_title));
        return w;
    }
    // Windows form the outer loop, so the first window to fit any pattern wins, whatever the order
    // of the patterns.
    for (const auto& c : candidates) {
        const std::string title = lower(c.title);
        for (std::string_view pattern : EXACT_TITLE_PATTERNS) {
            if (title.find(pattern) != std::string::npos) {
                base::log::info(kTarget, "Found Exact by window title (process: {})",
                                c.process_name);
                ExactWindow w = to_window(candidates, c);
                base::log::debug(kTarget, "Found Exact by window title (process: {}; {})",
                                 c.process_name, patient_file_state(w.window_title));
                return w;
            }
        }
    }
    return std::nullopt;
}

Result<void, AppError> focus_exact_window(platform::Hwnd hwnd) {
    // Restoring comes first because setting a minimised window to the foreground does not open it.
    // The result of show_window tells the earlier visibility, not success, so only the second call
    // decides the outcome.
    auto& api = platform::api();
    (void)api.show_window(hwnd, platform::sw::Restore);
    if (!api.set_foreground_window(hwnd))
        return err(AppError::Window("Failed to focus Exact window"));
    return {};
}

namespace {

// Pending timer callbacks hold this through a shared pointer, which keeps done alive between
// polls.
struct Wait {
    base::Duration start;
    base::Duration limit;
    WaitDone done;
    bool finished = false;

    // Once: a search that threw after answering keeps that answer.
    void finish(Result<ExactWindow, AppError> outcome) {
        // The flag is set before done is called, so an exception thrown by done cannot lead to a
        // second call.
        if (!std::exchange(finished, true))
            done(std::move(outcome));
    }
};

void search(const std::shared_ptr<Wait>& wait) {
    // Searching before checking the time means that a timeout of 0 still gets one full search.
    if (auto found = find_exact_window()) {
        wait->finish(*std::move(found));
        return;
    }
    if (base::clock().now() - wait->start >= wait->limit) {
        wait->finish(err(AppError::ExactNotFound("Exact PMS not found within timeout")));
        return;
    }
    // The next poll is scheduled only after this search has failed, so searches of one wait do not
    // overlap. A timer that ends without firing still produces an answer, as does an exception
    // reported to the last callback.
    base::runtime::runtime().timer().call_after(
        std::chrono::milliseconds(EXACT_WAIT_POLL_MS),
        [wait](bool fired) {
            if (fired)
                search(wait);
            else
                wait->finish(err(AppError::ExactNotFound("the program is ending")));
        },
        [wait](const std::string& what) {
            wait->finish(
                err(AppError::System(fmt::format("the search for EXACT failed: {}", what))));
        });
}

}  // namespace

void wait_for_exact(std::uint64_t timeout_secs, WaitDone done) {
    // Beyond the clock's range the wait never times out.
    constexpr std::uint64_t kMaxSecs =
        static_cast<std::uint64_t>(std::numeric_limits<base::Duration::rep>::max()) / 1'000'000'000;
    // With a signed 64-bit count of nanoseconds the bound is 9,223,372,036 seconds; converting a
    // larger timeout would overflow.
    const base::Duration limit =
        timeout_secs <= kMaxSecs
            ? base::Duration(std::chrono::seconds(static_cast<std::int64_t>(timeout_secs)))
            : base::Duration::max();
    // The first search runs directly on the caller's thread, so done may be called before this
    // function returns.
    search(std::make_shared<Wait>(Wait{base::clock().now(), limit, std::move(done)}));
}

}  // namespace kelm::exact::detector
