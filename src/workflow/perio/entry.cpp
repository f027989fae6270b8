/*
 * Plays a row's key plan into EXACT with real mouse clicks and key presses, and checks before them
 * that they will land in the right place. The typing functions build the plan for their kind of
 * row and hand it to one shared routine, together with the texts, the click offset and the tooth
 * order. That routine looks up the pane and its cells once, clicks into the pane, then goes
 * through the plan step by step. Its checks compare the live focus with the bounds noted at the
 * start. The result names the marks whose cell could not be confirmed.
 */
#include "workflow/perio/entry.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "uia/tree.hpp"
#include "workflow/executor.hpp"
#include "workflow/perio/exact_chart.hpp"
#include "workflow/perio/keys.hpp"

namespace kelm::workflow::perio {

namespace {

// What differs between the two kinds of row, so that run_row can serve both. The texts are used as
// run-time format strings, which the compiler does not check: their placeholders must fit the
// arguments run_row passes.
struct RowTexts {
    std::string_view not_found;  // "... automation_id={}"
    std::string_view click_log;  // "... {} at ({}, {})"
    std::string_view click_failed;
    // Pixels from the pane's left edge to the click point; its height is the middle of the pane.
    int x_offset;
    // Turns a cell index into a tooth index by division: with 3 cells per tooth, cell 7 belongs to
    // index 2, the third tooth of the order.
    std::size_t cells_per_tooth;
};

constexpr RowTexts PERIO_ROW{"Perio row pane not found: automation_id={}",
                             "[Perio] Clicking row {} at ({}, {})", "Failed to click row pane: {}",
                             5, 3};
constexpr RowTexts MOBILITY_ROW{"Mobility row not found: automation_id={}",
                                "[Perio] Clicking mobility row {} at ({}, {})",
                                "Failed to click mobility row: {}", 10, 1};

// Click coordinates are summed in 64 bits and cut to the range here, since overflow of a signed
// 32-bit sum is undefined.
std::int32_t clamp_i32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Gives 0 for no window, and also when the call leaves the id unset; exact_has_foreground takes 0
// as no match.
platform::Dword process_of(platform::Hwnd hwnd) {
    platform::Dword pid = 0;
    if (hwnd)
        platform::api().get_window_thread_process_id(hwnd, &pid);
    return pid;
}

// Compares processes, not windows, so EXACT's main window and its dialog both pass. The test
// against 0 keeps two unknown ids from counting as equal.
bool exact_has_foreground(platform::Dword exact_pid) {
    const platform::Hwnd fg = platform::api().get_foreground_window();
    return exact_pid != 0 && fg != 0 && process_of(fg) == exact_pid;
}

// Pixels by which an edge may be off and still count as being in place.
constexpr double SLACK = 1;

// For a pane at x 100 with width 300, a rectangle from 99 to 401 still lies within it, one that
// starts at 98 does not.
bool within(const platform::Rect& r, const uia::tree::ElementBounds& pane) {
    return r.left >= pane.x - SLACK && r.top >= pane.y - SLACK &&
           r.right <= pane.x + pane.width + SLACK && r.bottom <= pane.y + pane.height + SLACK;
}

// All four edges must agree, so an element that fills its cell counts as that cell, while a
// smaller one inside it leaves the cell unknown.
bool same_place(const platform::Rect& r, const uia::tree::ElementBounds& cell) {
    return std::abs(r.left - cell.x) <= SLACK && std::abs(r.top - cell.y) <= SLACK &&
           std::abs(r.right - (cell.x + cell.width)) <= SLACK &&
           std::abs(r.bottom - (cell.y + cell.height)) <= SLACK;
}

// Being in the pane without a known cell is a valid state: check_focus lets the key through but no
// longer vouches for a mark.
struct FocusInPane {
    bool in_pane = false;
    std::optional<std::size_t> cell;  // the pane's cell that has the focus, where it is one
};

// The keys go where the keyboard focus is: it must still be in the row's pane (an edit inside it
// counts). Where UI Automation cannot say, the chart dialog must still be the foreground window.
FocusInPane focus_in_pane(const uia::tree::UiaTreeReader& reader,
                          const uia::tree::ElementBounds& pane,
                          const std::vector<uia::tree::ElementBounds>& cells,
                          platform::Dword exact_pid, platform::Hwnd window, platform::Hwnd dialog) {
    if (auto focused = reader.focused_element(); focused.ok()) {
        int pid = 0;
        platform::Rect r{};
        // If either read fails, the answer comes from the foreground check at the end and is not
        // taken as a lost focus.
        if (!platform::failed((*focused)->get_current_process_id(pid)) &&
            !platform::failed((*focused)->get_current_bounding_rectangle(r))) {
            // The process is compared as well as the place, because another program's window can
            // cover the same part of the screen.
            FocusInPane at{static_cast<platform::Dword>(pid) == exact_pid && within(r, pane), {}};
            for (std::size_t i = 0; at.in_pane && i < cells.size(); ++i)
                if (same_place(r, cells[i]))
                    at.cell = i;
            return at;
        }
    }
    // Without an open dialog chart_search_window returns the main window, so the first comparison
    // keeps a main window in front from passing as the dialog.
    return {dialog != window && platform::api().get_foreground_window() == dialog, {}};
}

// The reader stays with the pane because run_row goes on using it for the click point and the
// focus checks. Bounds and cells are a snapshot from before the first click and are not refreshed
// during the row.
struct RowPane {
    uia::tree::UiaTreeReader reader;
    uia::tree::ElementBounds bounds;
    // The pane's cells, left to right, where they are elements of their own.
    std::vector<uia::tree::ElementBounds> cells;
};

// Lists the pane's direct children in the control view. A failure part way gives up the whole
// list, because a cell left out would shift the index of those after it; run_row then types
// without comparing cells.
std::vector<uia::tree::ElementBounds> live_cells(const uia::tree::UiaTreeReader& reader,
                                                 const uia::tree::LiveElement& pane) {
    std::vector<uia::tree::ElementBounds> cells;
    std::shared_ptr<platform::UiaTreeWalker> walker;
    if (platform::failed(reader.automation()->get_control_view_walker(walker)) || !walker)
        return cells;
    uia::tree::LiveElement child;
    if (platform::failed(walker->get_first_child_element(pane, child)))
        return cells;
    // A successful call that yields a null element marks the end of the siblings.
    while (child) {
        platform::Rect r{};
        if (platform::failed(child->get_current_bounding_rectangle(r)))
            return {};
        cells.push_back(uia::tree::element_bounds(r));
        uia::tree::LiveElement next;
        if (platform::failed(walker->get_next_sibling_element(child, next)))
            return {};
        child = std::move(next);
    }
    return cells;
}

// The pane and its cells, live, by the one row lookup (exact_chart.hpp).
Result<std::optional<RowPane>, std::string> find_pane(platform::Hwnd window,
                                                      std::string_view automation_id) {
    // An error means that UI Automation or the lookup failed; an empty optional means the pane is
    // not there or its bounds could not be read.
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(fmt::format("UIA init failed: {}", reader.error().to_string()));
    KELM_TRY(const uia::tree::LiveElement pane, find_row_pane(*reader, window, automation_id));
    platform::Rect r{};
    if (!pane || platform::failed(pane->get_current_bounding_rectangle(r)))
        return std::optional<RowPane>();
    // Read before the return, which moves the reader into the result.
    auto cells = live_cells(*reader, pane);
    return std::optional<RowPane>(
        RowPane{std::move(reader).value(), uia::tree::element_bounds(r), std::move(cells)});
}

// A null flag, the default of the typing functions, stands for a job that cannot be cancelled.
bool stopped(const StopFlag& stop) {
    return stop && stop->load();
}

// The plan's cell numbers and the pane's cells are both counted along `order`, so it must be the
// order of the jaw the plan was made for.
Result<RowTyped, std::string> run_row(platform::Hwnd window, std::string_view automation_id,
                                      const KeyPlan& plan, const RowTexts& texts,
                                      const ToothOrder& order, const StopFlag& stop) {
    if (stopped(stop))
        return err(std::string(ROW_STOPPED));
    KELM_TRY(const std::optional<RowPane> found, find_pane(window, automation_id));
    if (!found)
        return err(fmt::format(fmt::runtime(texts.not_found), automation_id));
    const uia::tree::UiaTreeReader& reader = found->reader;
    const uia::tree::ElementBounds& pane_bounds = found->bounds;
    // Cells that are not one per site (or per tooth) cannot tell where the cursor stands.
    static const std::vector<uia::tree::ElementBounds> NO_CELLS;
    // For an order of 16 teeth a perio row must show 48 cells and a mobility row 16. With another
    // count the comparison of cells is switched off and marks count as unplaced. The empty list is
    // static so that this reference can bind to it for the whole row.
    const auto& cells =
        found->cells.size() == order.size() * texts.cells_per_tooth ? found->cells : NO_CELLS;

    using executor::to_pixel;
    // A perio pane at x 200, y 400 with height 30 is clicked at (205, 415), a mobility pane in
    // that place at (210, 415).
    const std::int32_t x = clamp_i32(std::int64_t{to_pixel(pane_bounds.x)} + texts.x_offset);
    const std::int32_t y =
        clamp_i32(std::int64_t{to_pixel(pane_bounds.y)} + to_pixel(pane_bounds.height) / 2);
    // A box of EXACT's open before the click could take it; one that comes up while the click is
    // on its way goes behind the dialog that the click brings to the front, and every later focus
    // check would pass under it.
    auto no_box = [&](std::string_view outcome) -> Result<void, std::string> {
        if (const auto message = exact_message_open(window))
            return err(message_during_chart(
                *message,
                fmt::format("Stopped at the click into row {}, {}", automation_id, outcome)));
        return {};
    };
    // Serves the first click and the clicks in the middle of a plan. `outcome` tells the user how
    // much of the row had been typed when it stopped.
    auto click_row = [&](std::string_view outcome) -> Result<void, std::string> {
        KELM_TRY_VOID(no_box(outcome));
        if (auto covered = executor::check_click_point(reader, x, y, window); !covered.ok())
            return err(fmt::format("Stopped before row {}, {}: {}", automation_id, outcome,
                                   covered.error()));
        base::log::debug(LOG_TARGET, fmt::runtime(texts.click_log), automation_id, x, y);
        if (auto clicked = input::send_click(x, y, input::MouseButton::Left); !clicked.ok())
            return err(fmt::format(fmt::runtime(texts.click_failed), clicked.error().to_string()));
        // The pause gives EXACT time to move the focus into the row; the next focus check would
        // otherwise judge the state from before the click.
        base::clock().sleep_ms(ROW_CLICK_SETTLE_MS);
        return no_box(outcome);
    };
    KELM_TRY_VOID(click_row("nothing typed into it"));

    const platform::Dword exact_pid = process_of(window);
    // Kept for the whole row: the foreground fallback compares with this handle, not with a dialog
    // opened later.
    const platform::Hwnd dialog = chart_search_window(window);
    // The tooth last announced by a CheckFocus step, used in the error texts; 0 until the first
    // one.
    std::uint8_t tooth = 0;
    // Turns false at the first mark typed while the focused cell is unknown, and stays so for the
    // rest of the row.
    bool every_mark_placed = true;
    // The focus can move between any two keys (another program's pop-up, a click elsewhere), so
    // every key is preceded by the check; a facade read, no pause.
    auto check_focus = [&](const KeyStep* key) -> Result<void, std::string> {
        if (!exact_has_foreground(exact_pid))
            return err(
                fmt::format("EXACT is no longer the active window: stopped typing row {} before "
                            "tooth {}, so that no reading goes into another program",
                            automation_id, tooth));
        const FocusInPane focus =
            focus_in_pane(reader, pane_bounds, cells, exact_pid, window, dialog);
        if (!focus.in_pane) {
            // The typing stops here in either case; the message is looked up just to explain why
            // the focus went.
            const auto message = exact_message_open(window);
            return err(fmt::format(
                "The keyboard focus is no longer in EXACT's chart row {}{}: stopped typing "
                "before tooth {}, so that no reading goes into another field",
                automation_id,
                message ? fmt::format(" (EXACT shows a message: \"{}\")", *message) : "", tooth));
        }
        // The focus is where it should be, but a box may have come up behind the dialog.
        if (const auto message = exact_message_open(window))
            return err(message_during_chart(
                *message,
                fmt::format("Stopped typing row {} before tooth {}", automation_id, tooth)));
        // A null key asks for the focus alone, before a click or at the start of a tooth. A
        // negative cell means the plan names no position for this step.
        if (!key || key->cell < 0)
            return {};
        // An unknown cell is no reason to stop, since a pane need not show its cells as elements;
        // a mark typed now is merely not confirmed.
        if (!focus.cell) {
            every_mark_placed = every_mark_placed && !key->mark;
            return {};
        }
        // The key has not been sent yet, so this is where the cursor should stand now, not where
        // the key takes it. In a perio row a focus on cell 7 with cell 4 planned is reported as
        // the third tooth of the order against the second.
        const std::size_t planned = static_cast<std::size_t>(key->cell);
        if (*focus.cell == planned)
            return {};
        return err(fmt::format(
            "EXACT's cursor in chart row {} stands on tooth {} where the run has it on tooth "
            "{}: EXACT passed over a tooth that its record has as missing without showing it "
            "greyed out. Stopped typing before tooth {}, so that no reading or mark goes on "
            "another tooth; check the missing teeth in EXACT, then chart again",
            automation_id, order[*focus.cell / texts.cells_per_tooth],
            order[planned / texts.cells_per_tooth], tooth));
    };
    for (const KeyStep& step : plan) {
        switch (step.kind) {
            case KeyStep::Kind::CheckFocus: {
                // Set before the check, so that its error names the tooth about to be typed.
                tooth = step.tooth;
                auto focus = check_focus(nullptr);
                // The flag is looked at before the focus result is passed on, so a cancel that
                // also took the focus away is reported as a cancel.
                if (stopped(stop))
                    return err(std::string(ROW_STOPPED));
                KELM_TRY_VOID(std::move(focus));
                break;
            }
            case KeyStep::Kind::Right:
                // A move is checked against its cell as well, so a cursor gone astray is noticed
                // before it travels further.
                KELM_TRY_VOID(check_focus(&step));
                if (auto r = input::press_key(input::Key::Right); !r.ok())
                    return err(fmt::format("{}: {}", step.failure, r.error().to_string()));
                break;
            case KeyStep::Kind::Type:
                KELM_TRY_VOID(check_focus(&step));
                // The step's text goes out in one call, so one check covers all of it.
                if (auto r = input::type_text(step.text); !r.ok())
                    return err(fmt::format("{}: {}", step.failure, r.error().to_string()));
                break;
            case KeyStep::Kind::Log:
                base::log::debug(LOG_TARGET, "{}", step.text);
                break;
            // Its work is the shared wait below the switch.
            case KeyStep::Kind::Pause:
                break;
            case KeyStep::Kind::Click:
                // A click would pull a lost focus back unnoticed, so the focus is checked first.
                // The cell is not compared, because the click places the cursor anew.
                KELM_TRY_VOID(check_focus(nullptr));
                KELM_TRY_VOID(click_row(fmt::format("part of it typed, before tooth {}", tooth)));
                break;
        }
        // Applies to each kind of step that got this far; 0 means no wait.
        if (step.wait_ms)
            base::clock().sleep_ms(step.wait_ms);
    }
    // If the focus confirmed each mark's cell there is nothing to report. Otherwise the plan tells
    // which marks a later reading of the row could not settle either.
    if (every_mark_placed)
        return RowTyped{};
    return RowTyped{marks_unplaced_by_texts(plan)};
}

}  // namespace

// The jaw goes into both the plan and the tooth order; taking them from different jaws would make
// the cell check name the wrong teeth.
Result<RowTyped, std::string> type_perio_row(platform::Hwnd window, std::string_view automation_id,
                                             const ToothRowMap& teeth, std::string_view location,
                                             std::string_view jaw,
                                             const std::vector<std::uint8_t>& missing_teeth,
                                             const StopFlag& stop, Anchor anchor) {
    return run_row(window, automation_id,
                   plan_perio_row(teeth, location, jaw, missing_teeth, anchor), PERIO_ROW,
                   tooth_order_for_jaw(jaw), stop);
}

Result<RowTyped, std::string> type_mobility_row(platform::Hwnd window,
                                                std::string_view automation_id,
                                                const GradeMap& grades, std::string_view jaw,
                                                const std::vector<std::uint8_t>& missing_teeth,
                                                const StopFlag& stop, Anchor anchor) {
    return run_row(window, automation_id, plan_mobility_row(grades, jaw, missing_teeth, anchor),
                   MOBILITY_ROW, tooth_order_for_jaw(jaw), stop);
}

// Takes the job by value, so the strings, maps and flag that type_perio_row sees through views and
// references live until the typing ends.
Result<RowTyped, std::string> type_perio_row_blocking(PerioRowJob job) {
    return type_perio_row(job.window, job.automation_id, job.teeth, job.location, job.jaw,
                          job.missing_teeth, job.stop, job.anchor);
}

Result<RowTyped, std::string> type_mobility_row_blocking(MobilityRowJob job) {
    return type_mobility_row(job.window, job.automation_id, job.grades, job.jaw, job.missing_teeth,
                             job.stop, job.anchor);
}

}  // namespace kelm::workflow::perio
