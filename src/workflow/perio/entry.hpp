// Typing one row of EXACT's Add Perio Chart dialog: find the row pane by its automation id, click
// into it and play the row's key plan (keys.hpp). Each job runs on a blocking-pool thread,
// owns its inputs and ends at its first failure; keys already sent stay in EXACT. The click is
// refused when another program's window lies over the row's click point. Before each tooth the
// job checks that the run has not been cancelled, so a cancel stops the typing after at most the
// tooth in progress; before each key it checks that the foreground window still belongs to
// EXACT's process and that the keyboard focus is still in the row's pane, so that dictated
// readings never go into another program or field; where the pane's cells are elements and the
// focus is on one of them, it must be the cell the plan has the cursor on, so that a tooth EXACT
// passed over unannounced is seen at the first key that would go astray.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/types.hpp"
#include "workflow/perio/keys.hpp"
#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

inline constexpr std::uint64_t ROW_CLICK_SETTLE_MS = 500;

// Set when the run is cancelled; a job that sees it stops before its next tooth.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;
// The text of a job that stopped for a cancel.
inline constexpr std::string_view ROW_STOPPED = "Typing stopped: the run was cancelled";

// What a row job typed that nothing could check: the teeth of marks whose cell neither the
// keyboard focus nor a later reading of the row showed (keys.hpp, marks_unplaced_by_texts).
struct RowTyped {
    std::vector<std::uint8_t> unchecked_marks;
};

struct PerioRowJob {
    platform::Hwnd window = 0;  // EXACT's main window; the tree read gives its open dialog
    std::string automation_id;
    ToothRowMap teeth;
    std::string location;  // normalized surface word
    std::string jaw;
    std::vector<std::uint8_t> missing_teeth;  // as EXACT's record has them
    StopFlag stop;
    Anchor anchor = Anchor::Once;  // AtGaps for a row that is not read back
};

struct MobilityRowJob {
    platform::Hwnd window = 0;
    std::string automation_id;
    GradeMap grades;
    std::string jaw;
    std::vector<std::uint8_t> missing_teeth;
    StopFlag stop;
    Anchor anchor = Anchor::Once;
};

Result<RowTyped, std::string> type_perio_row(platform::Hwnd window, std::string_view automation_id,
                                             const ToothRowMap& teeth, std::string_view location,
                                             std::string_view jaw,
                                             const std::vector<std::uint8_t>& missing_teeth,
                                             const StopFlag& stop = nullptr,
                                             Anchor anchor = Anchor::Once);

Result<RowTyped, std::string> type_mobility_row(platform::Hwnd window,
                                                std::string_view automation_id,
                                                const GradeMap& grades, std::string_view jaw,
                                                const std::vector<std::uint8_t>& missing_teeth,
                                                const StopFlag& stop = nullptr,
                                                Anchor anchor = Anchor::Once);

// The bodies of the two blocking jobs.
Result<RowTyped, std::string> type_perio_row_blocking(PerioRowJob job);
Result<RowTyped, std::string> type_mobility_row_blocking(MobilityRowJob job);

}  // namespace kelm::workflow::perio
