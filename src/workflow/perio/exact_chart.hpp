// What a perio run reads back from EXACT rather than assume: the teeth EXACT's own record has as
// missing (EXACT's cell cursor passes over them, whatever the dictation says), the patient whose
// file is in view, and whether the Add Perio Chart dialog is still open; the press of its "OK",
// and the closing of a dialog that an entry left without "OK".
//
// EXACT's missing teeth are read from the open dialog: under each jaw's rows it shows the jaw's
// tooth numbers as header items, the number of a missing tooth greyed out (disabled). A jaw whose
// numbers are not all there, or a number whose state cannot be read (asked a few times), cannot
// be planned, and the run fails before any key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/types.hpp"
#include "uia/tree.hpp"

namespace kelm::workflow::perio {

inline constexpr std::string_view CHART_DIALOG_TITLE = "Add Perio Chart";
// How long EXACT gets to close the dialog after "OK" or "Cancel".
inline constexpr std::uint64_t DIALOG_CLOSE_WAIT_MS = 5000;
inline constexpr std::uint64_t DIALOG_POLL_MS = 100;
// A read of the dialog that failed (a tooth number's state, a cell) is made this often, this far
// apart.
inline constexpr int DIALOG_READ_ATTEMPTS = 3;
inline constexpr std::uint64_t DIALOG_READ_RETRY_MS = 200;

// Makes `read` until `settled` takes its answer, at most DIALOG_READ_ATTEMPTS times; answers the
// last one. A read that settles at once pauses nothing.
template <typename Read, typename Settled>
auto read_dialog_retrying(const Read& read, const Settled& settled) -> decltype(read()) {
    std::optional<decltype(read())> last;
    int attempts = 0;
    (void)base::poll_until(base::Duration::max(), std::chrono::milliseconds(DIALOG_READ_RETRY_MS),
                           [&] {
                               last.emplace(read());
                               return ++attempts == DIALOG_READ_ATTEMPTS || settled(*last);
                           });
    return std::move(*last);
}

// A reader and the tree of EXACT's open Add Perio Chart dialog (of its window when none is
// open), with the row jobs' error texts. The dialog's own tree, also under a message box.
struct WindowTree {
    uia::tree::UiaTreeReader reader;
    uia::tree::UiTree tree;
};
Result<WindowTree, std::string> read_window_tree(platform::Hwnd window);

// Where the chart's rows, cells and buttons are searched: the dialog's own window, never a
// message box in front of it (EXACT's main window when no dialog is open).
platform::Hwnd chart_search_window(platform::Hwnd window);

// A chart row's pane, for typing and read-back alike: in the dialog's own window, the first
// element (pre-order) whose automation id matches without regard to case and that is enabled and
// not offscreen, so that a stale or scrolled-out copy never counts; null when there is none.
Result<uia::tree::LiveElement, std::string> find_row_pane(const uia::tree::UiaTreeReader& reader,
                                                          platform::Hwnd window,
                                                          std::string_view automation_id);

// The rows of which the dialog shows two usable panes (a stale copy on screen beside it): the
// cells typed and the cells read back could then be different panes.
Result<std::set<std::string>, std::string> rows_shown_twice(
    const uia::tree::UiaTreeReader& reader, platform::Hwnd window,
    const std::vector<std::string>& automation_ids);

// The text of EXACT's own message box: a window of EXACT's shown besides its main window and its
// Add Perio Chart dialog that is a dialog box (the system's dialog class), or that is enabled
// while the dialog (when open, else the main window) is disabled, as a modal window leaves it;
// in front of them or not (a click into the dialog brings the dialog back in front of a box
// that came up meanwhile, which is then no last active popup). A tooltip, a tool window or
// another module's window, which leave EXACT enabled, is none, also in front of a box: a dialog
// box is quoted first, then the disabled window's last active popup, then a window it owns, and
// any other enabled window only when none of these is shown. None when there is none.
std::optional<std::string> exact_message_open(platform::Hwnd window);

// The teeth of the jaws asked for that the dialog tree shows greyed out, in tooth order; an error
// text when a jaw's tooth numbers are not all shown or one's state was not read.
Result<std::vector<std::uint8_t>, std::string> exact_missing_teeth(
    const uia::tree::UiElement& dialog, bool upper, bool lower);

// The same from EXACT's window (its open dialog) on the calling thread.
Result<std::vector<std::uint8_t>, std::string> read_exact_missing_teeth(platform::Hwnd window,
                                                                        bool upper, bool lower);

// A patient as EXACT's window title names it.
struct PatientInView {
    std::string name;
    std::optional<std::string> date_of_birth;
};

// The patient of the file in view, by EXACT's window title (none without a patient file).
std::optional<PatientInView> exact_patient_in_view(platform::Hwnd window);

// Empty when EXACT shows `confirmed` (and, when `confirmed_birth` is given, that date of birth);
// otherwise the failure text, naming both patients and ending with `outcome`.
std::optional<std::string> patient_mismatch(std::string_view confirmed,
                                            std::optional<std::string_view> confirmed_birth,
                                            const std::optional<PatientInView>& in_view,
                                            std::string_view outcome = "nothing was typed");

// EXACT's open Add Perio Chart dialog, or 0.
platform::Hwnd open_chart_dialog(platform::Hwnd window);

// Waits (bounded) for the dialog to close; on time-out answers the texts the dialog shows.
Result<void, std::string> wait_chart_dialog_closed(platform::Hwnd window);

// The failure text for EXACT's message box, showing `message`, seen while a chart is typed;
// `stopped` says where the run stopped ("Stopped before \"OK\"").
std::string message_during_chart(std::string_view message, std::string_view stopped);

// The same, seen before "OK".
std::string message_before_ok(std::string_view message);

// Presses the open dialog's own "OK", searched in the dialog's window; a message box of EXACT's
// in front at that moment is quoted and nothing is pressed, since its question is the user's.
// Blocking.
Result<void, std::string> press_chart_ok(platform::Hwnd window);

enum class DialogClose { NotOpen, Cancelled, StillOpen };

// Presses the open dialog's "Cancel" and waits for the dialog to go. Blocking.
DialogClose cancel_chart_dialog(platform::Hwnd window);

}  // namespace kelm::workflow::perio
