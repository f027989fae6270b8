/*
 * Guards a perio chart typed into EXACT's Add Perio Chart dialog by comparing the dialog's cells
 * with what the chart should have put there. typed_rows turns the chart into planned cell texts,
 * and read_dialog_cells fetches the shown texts through UI Automation. read_cells_before_typing
 * must run first, because its snapshot is the base on which rows_off_plan lays the planned writes
 * before check_typed_cells compares the result with a second read. Both steps rebuild the plan
 * from the chart and the layout, so neither may change in between. An empty snapshot means that
 * nothing can be compared, and the later check then passes without reading.
 */
#include "workflow/perio/read_back.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "platform/error_text.hpp"
#include "platform/uia.hpp"
#include "uia/tree.hpp"
#include "workflow/blocking.hpp"
#include "workflow/events.hpp"
#include "workflow/perio/actions.hpp"
#include "workflow/perio/exact_chart.hpp"
#include "workflow/perio/keys.hpp"
#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

namespace {

using engine::EngineError;

// A reading row holds this many neighbouring cells for one tooth, while a mobility row holds one;
// TypedRow carries the number as cells_per_tooth so that cell indexes can be turned back into
// teeth.
constexpr std::size_t SITE_CELLS = 3;

// Gives the index within the jaw's order, not the tooth number; a tooth that is not in this order
// gives nullopt, and the callers then plan nothing for it.
std::optional<std::size_t> position_of(std::uint8_t tooth, const ToothOrder& order) {
    const auto it = std::find(order.begin(), order.end(), tooth);
    if (it == order.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

// Finds the row by its automation id or appends it; for a row that exists, the label, order and
// per_tooth passed in are ignored. The returned reference points into the vector, so it must not
// be used after a further call, which may reallocate. The row keeps just the address of order,
// which therefore has to outlive the rows.
TypedRow& row_for(std::vector<TypedRow>& rows, std::string_view id, std::string label,
                  const ToothOrder& order, std::size_t per_tooth) {
    for (auto& r : rows)
        if (r.automation_id == id)
            return r;
    return rows.emplace_back(
        TypedRow{std::string(id), std::move(label), &order, per_tooth, {}, {}});
}

bool dictated_missing(std::uint8_t tooth, const PerioLLMResponse& chart) {
    return is_missing(tooth, chart.missing_teeth);
}

// The whole text must be one decimal number: "12" gives 12, while "", "3x", "+3" and a value too
// large for long give nullopt. Blanks are not skipped either, which is why same_cell_text trims
// first.
std::optional<long> number_in(std::string_view text) {
    long n = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || at != end || text.empty())
        return std::nullopt;
    return n;
}

// Numbers compare as numbers ("03" holds 3), everything else as its text without the blanks
// around it.
bool same_cell_text(std::string_view shown, std::string_view planned) {
    shown = base::text::trim(shown);
    planned = base::text::trim(planned);
    const auto a = number_in(shown);
    const auto b = number_in(planned);
    // Both sides must be numbers for the numeric comparison. An empty cell is thus not equal to
    // "0", and "-" matches nothing but "-".
    if (a && b)
        return *a == *b;
    return shown == planned;
}

std::string com_text(platform::Hresult hr) {
    return platform::com_error_text(hr);
}

// The texts of the pane's cells, none when it shows no cells of the row's size.
Result<std::optional<RowCells>, std::string> read_row_cells(const uia::tree::UiaTreeReader& reader,
                                                            platform::UiaTreeWalker& walker,
                                                            platform::Hwnd window,
                                                            const TypedRow& row) {
    KELM_TRY(const uia::tree::LiveElement pane, find_row_pane(reader, window, row.automation_id));
    // A pane that is not found is reported as an unreadable row, not as an error, so the other
    // rows are still read.
    if (!pane)
        return std::optional<RowCells>();
    auto fail = [&row](std::string_view what, platform::Hresult hr) {
        return err(fmt::format("row {}: {} failed: {}", row.automation_id, what, com_text(hr)));
    };
    RowCells cells;
    uia::tree::LiveElement child;
    platform::Hresult hr = walker.get_first_child_element(pane, child);
    if (platform::failed(hr))
        return fail("reading its cells", hr);
    while (child) {
        std::shared_ptr<platform::UiaPatternObject> object;
        if (hr = child->get_current_pattern(platform::uia_pattern::Value, object);
            platform::failed(hr))
            return fail("asking a cell for its value", hr);
        // Children without the Value pattern are passed over and do not count as cells; the size
        // check after the loop decides whether what remains is a full row.
        if (object) {
            std::shared_ptr<platform::UiaValuePattern> value;
            if (hr = object->query_value(value); platform::failed(hr) || !value)
                return fail("asking a cell for its value", hr);
            std::u16string text;
            if (hr = value->get_current_value(text); platform::failed(hr))
                return fail("reading a cell's value", hr);
            cells.push_back(base::text::utf16_to_utf8(text));
        }
        uia::tree::LiveElement next;
        if (hr = walker.get_next_sibling_element(child, next); platform::failed(hr))
            return fail("reading its cells", hr);
        child = std::move(next);
    }
    // A cell is known by its index alone, so a row with one cell too many or too few would assign
    // texts to the wrong teeth. For an order of 16 teeth with 3 cells each, exactly 48 texts are
    // accepted.
    if (cells.size() != row.order->size() * row.cells_per_tooth)
        return std::optional<RowCells>();
    return std::optional<RowCells>(std::move(cells));
}

// One pass over the dialog, with a new reader each time. Every row ends up in one of three places:
// doubled, cells or unreadable. A failing UI Automation call ends the whole pass with an error and
// drops what was read so far.
Result<DialogRead, std::string> read_once(platform::Hwnd window,
                                          const std::vector<TypedRow>& rows) {
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(fmt::format("UIA init failed: {}", reader.error().to_string()));
    std::shared_ptr<platform::UiaTreeWalker> walker;
    const platform::Hresult hr = reader->automation()->get_control_view_walker(walker);
    if (platform::failed(hr) || !walker)
        return err(fmt::format("Failed to get tree walker: {}", com_text(hr)));
    DialogRead out;
    std::vector<std::string> ids;
    for (const auto& row : rows)
        ids.push_back(row.automation_id);
    KELM_TRY(const auto twice, rows_shown_twice(*reader, window, ids));
    for (const auto& row : rows) {
        // With two panes under one id there is no telling which one a read would reach, so such a
        // row is recorded by its label and its cells are left unread.
        if (twice.count(row.automation_id)) {
            out.doubled.push_back(row.label);
            continue;
        }
        KELM_TRY(auto cells, read_row_cells(*reader, *walker, window, row));
        if (cells)
            out.cells.emplace(row.automation_id, std::move(*cells));
        else
            out.unreadable.push_back(row.label);
    }
    return out;
}

std::string join_labels(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& l : labels)
        out += (out.empty() ? "" : ", ") + l;
    return out;
}

std::string describe_rows(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& rows) {
    std::string out;
    for (const auto& [label, teeth] : rows)
        out += fmt::format("{}{}: {}", out.empty() ? "" : "; ", label, join_teeth(teeth));
    return out;
}

// "tooth 16 (Upper Poc Buccal: 16)", "teeth 14, 16 (…; …)": the teeth in tooth order, then row
// by row.
std::string name_teeth(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& rows) {
    // Collects the teeth of all rows without repeats, using is_missing as a plain membership test:
    // rows with 16, 14 and with 16 again lead to 14, 16 in front of the brackets.
    std::vector<std::uint8_t> teeth;
    for (const auto& [label, row_teeth] : rows)
        for (std::uint8_t t : row_teeth)
            if (!is_missing(t, teeth))
                teeth.push_back(t);
    std::sort(teeth.begin(), teeth.end());
    return fmt::format("{} {} ({})", teeth.size() == 1 ? "tooth" : "teeth", join_teeth(teeth),
                       describe_rows(rows));
}

// Builds the message for doubled rows, or nullopt when there are none. The outcome is a clause set
// into the sentence, since the same text serves before typing and after it.
std::optional<std::string> shown_twice(const DialogRead& shown, std::string_view outcome) {
    if (shown.doubled.empty())
        return std::nullopt;
    return fmt::format(
        "EXACT's Add Perio Chart dialog shows the row{} {} twice (a stale copy stands on screen "
        "beside {}), so the cells typed and the cells read back could be different ones; {}. "
        "Close the dialog in EXACT and open it again, then chart again",
        shown.doubled.size() == 1 ? "" : "s", join_labels(shown.doubled),
        shown.doubled.size() == 1 ? "it" : "each", outcome);
}

// Folds a failure of the task itself into the job's own error, so callers test one Result; the job
// must therefore return a Result whose error can be made from a string. The callers' lambdas hold
// their rows by reference, so the job has to be finished before this returns.
template <typename F>
auto blocking(F&& job) -> decltype(job()) {
    auto joined = run_blocking(std::forward<F>(job));
    if (!joined.ok())
        return err(fmt::format("Task join error: {}", joined.error()));
    return std::move(joined).value();
}

}  // namespace

// Plans the cells as a map from cell index to text, with one row per automation id. Cells without
// an entry are expected to keep the text they had before typing.
std::vector<TypedRow> typed_rows(const PerioLLMResponse& chart, const PerioJawLayout& layout) {
    std::vector<TypedRow> rows;
    for (const SectionRefs& jaw : {upper_sections(chart.sections), lower_sections(chart.sections)})
        for (const PerioSectionData* s : jaw) {
            const auto id = perio_row_automation_id(*s, layout);
            // A section without a row in this layout gets no plan, so the check does not cover it.
            if (!id)
                continue;
            const ToothOrder& order = tooth_order_for_jaw(s->jaw);
            TypedRow& row = row_for(rows, *id, perio_row_label(*s), order, SITE_CELLS);
            const std::string location = normalize_location(s->location);
            for (const auto& [tooth, entry] : section_typing_input(*s, chart.sections)) {
                const auto at = position_of(tooth, order);
                if (!at || dictated_missing(tooth, chart))
                    continue;
                for (std::size_t site = 0; site < SITE_CELLS; ++site) {
                    // The tooth at position 2 of the order has cells 6 to 8, so its middle site is
                    // cell 2 * 3 + 1 = 7.
                    const std::size_t cell = *at * SITE_CELLS + site;
                    // A site without a value, or with one outside the typed range, gets no write;
                    // the check then expects that cell to be unchanged.
                    if (const SiteValue v = entry.values[site];
                        v && *v >= MIN_TYPED_READING && *v <= MAX_TYPED_READING)
                        row.writes[cell] = std::to_string(*v);
                    // Only the row that types a tooth's marks has them (route.hpp).
                    if (auto marks = site_marks(entry, tooth, static_cast<int>(site), location);
                        !marks.empty())
                        row.marks[cell] = std::move(marks);
                }
            }
        }
    for (const auto& block : chart.mobility) {
        const bool upper = block.jaw == "upper";
        if (!upper && block.jaw != "lower")
            continue;
        const ToothOrder& order = upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER;
        TypedRow& row = row_for(rows, upper ? UPPER_MOBILITY_ROW_ID : LOWER_MOBILITY_ROW_ID,
                                mobility_row_label(upper, layout), order, 1);
        for (const auto& [tooth, grade] : grade_map(block)) {
            const auto at = position_of(tooth, order);
            // With one cell per tooth, the position is the cell index itself. Grade 2 is planned
            // as "2", and a grade of 10 or more as "-".
            if (at && !dictated_missing(tooth, chart))
                row.writes[*at] = grade < 10 ? std::to_string(grade) : std::string("-");
        }
    }
    return rows;
}

// Compares every cell of a row, not just the written ones, so a reading that slipped to a
// neighbour shows up on both teeth: with "3" planned for cell 0 but found in an otherwise empty
// cell 3, the teeth at positions 0 and 1 are both listed.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows_off_plan(
    const std::vector<TypedRow>& rows, const DialogCells& before, const DialogCells& after) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> off;
    for (const auto& row : rows) {
        const auto was = before.find(row.automation_id);
        const auto is = after.find(row.automation_id);
        // Rows absent from either snapshot are skipped here without a word, so the caller has to
        // report rows that vanished, as check_typed_cells does beforehand.
        if (was == before.end() || is == after.end())
            continue;
        RowCells planned = was->second;
        for (const auto& [cell, text] : row.writes)
            if (cell < planned.size())
                planned[cell] = text;
        std::vector<std::uint8_t> teeth;
        for (std::size_t cell = 0; cell < planned.size(); ++cell) {
            // If the later read has fewer cells, the absent ones count as empty text and differ
            // from any planned text that is not blank.
            const std::string_view shown =
                cell < is->second.size() ? std::string_view(is->second[cell]) : std::string_view();
            // Undoes the index calculation of typed_rows: cell 7 with 3 cells per tooth gives
            // position 2. The index stays inside the order because read_row_cells accepts no row
            // of another size.
            const std::uint8_t tooth = (*row.order)[cell / row.cells_per_tooth];
            if (!same_cell_text(shown, planned[cell]) && !is_missing(tooth, teeth))
                teeth.push_back(tooth);
        }
        if (!teeth.empty())
            off.emplace_back(row.label, std::move(teeth));
    }
    return off;
}

Result<DialogRead, std::string> read_dialog_cells(platform::Hwnd window,
                                                  const std::vector<TypedRow>& rows) {
    // A read counts as good once it returns without an error, even if it lists doubled or
    // unreadable rows; judging those is left to the callers.
    return read_dialog_retrying([&] { return read_once(window, rows); },
                                [](const Result<DialogRead, std::string>& r) { return r.ok(); });
}

// An error means that typing must not start, nullopt that it may go on without a check, and cells
// that check_typed_cells can compare them afterwards.
Result<std::optional<DialogCells>, EngineError> read_cells_before_typing(
    const context::WorkflowContext& ctx, const PerioLLMResponse& chart, platform::Hwnd window) {
    const auto rows = typed_rows(chart, ctx.perio_layout);
    if (rows.empty())
        return std::optional<DialogCells>();
    auto read = blocking([window, &rows] { return read_dialog_cells(window, rows); });
    if (!read.ok())
        return err(EngineError::StepFailed(fmt::format(
            "EXACT's Add Perio Chart dialog could not be read ({}), so what is typed could not "
            "be checked before \"OK\"; nothing was typed",
            read.error())));
    DialogRead& shown = read.value();
    // Must come before the test for empty cells: when all rows are doubled, cells is empty too,
    // and typing would go on as if the dialog were merely unreadable.
    if (auto twice = shown_twice(shown, "nothing was typed"))
        return err(EngineError::StepFailed(std::move(*twice)));
    if (shown.cells.empty()) {
        context::emit_thinking(ctx,
                               "EXACT's Add Perio Chart dialog does not let its cells be read "
                               "back: what is typed is saved unchecked");
        return std::optional<DialogCells>();
    }
    if (!shown.unreadable.empty())
        context::emit_thinking(
            ctx, fmt::format("EXACT's Add Perio Chart dialog does not let the cells of {} be read "
                             "back: what is typed there is saved unchecked; the other rows are "
                             "checked",
                             join_labels(shown.unreadable)));
    // Unreadable rows have no entry in this map, and that absence is what later exempts them from
    // the check.
    return std::optional<DialogCells>(std::move(shown.cells));
}

// Goes from the broadest failure to the narrowest: doubled rows, rows that can no longer be read,
// cells that differ from the plan, and last the marks whose place is unknown. Any of them ends in
// an error, so success means that the readable rows passed all four.
Result<void, EngineError> check_typed_cells(const context::WorkflowContext& ctx,
                                            const PerioLLMResponse& chart,
                                            const std::optional<DialogCells>& before,
                                            platform::Hwnd window,
                                            const UncheckedMarks& unchecked) {
    if (!before)
        return {};
    const auto rows = typed_rows(chart, ctx.perio_layout);
    auto read = blocking([window, &rows] { return read_dialog_cells(window, rows); });
    // Tested ahead of the vanished rows, because a doubled row has no cells either and would
    // otherwise be reported as no longer shown.
    if (read.ok())
        if (auto twice = shown_twice(read.value(), "the chart was not saved"))
            return err(EngineError::StepFailed(std::move(*twice)));
    std::vector<std::string> gone;
    // A row counts as gone just when the first snapshot had it. After a failed read all such rows
    // are collected, but the message then gives the read error instead of their labels.
    for (const auto& row : rows)
        if (before->count(row.automation_id) &&
            (!read.ok() || !read.value().cells.count(row.automation_id)))
            gone.push_back(row.label);
    if (!read.ok() || !gone.empty())
        return err(EngineError::StepFailed(fmt::format(
            "EXACT's Add Perio Chart dialog could not be read back after typing ({}), so the "
            "chart was not saved; chart again",
            read.ok() ? fmt::format("the cells of {} are no longer shown", join_labels(gone))
                      : read.error())));
    // The return above guarantees a successful read here, with cells for every row of the first
    // snapshot.
    const auto off = rows_off_plan(rows, *before, read.value().cells);
    if (!off.empty())
        return err(EngineError::StepFailed(fmt::format(
            "EXACT's Add Perio Chart dialog does not hold the dictated readings of {}, so the "
            "chart was not saved. EXACT may have passed over teeth its record has as missing "
            "without showing them greyed out: check the missing teeth in EXACT, then chart again",
            name_teeth(off))));
    // A mark shows in no cell's text: where the focus did not place it either, and EXACT may
    // have passed over a tooth before it, it may stand on the next tooth.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> unplaced;
    // These marks stop the chart even though all cell texts matched. Rows that were unreadable
    // before typing are left out, as for the cells.
    for (const auto& row : rows)
        if (const auto it = unchecked.find(row.automation_id);
            it != unchecked.end() && !it->second.empty() && before->count(row.automation_id))
            unplaced.emplace_back(row.label, it->second);
    if (!unplaced.empty())
        return err(EngineError::StepFailed(fmt::format(
            "EXACT's Add Perio Chart dialog does not show where its cursor stands, so the "
            "bleeding and suppuration marks of {} could not be checked: EXACT may have passed "
            "over a tooth its record has as missing without showing it greyed out and put them "
            "on the next tooth. The chart was not saved; check the missing teeth in EXACT and "
            "chart again, or enter these marks in EXACT by hand",
            name_teeth(unplaced))));
    base::log::info(LOG_TARGET, "[Perio] Read back {} rows: every cell as typed", rows.size());
    return {};
}

}  // namespace kelm::workflow::perio
