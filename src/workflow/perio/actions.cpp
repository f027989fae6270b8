/*
 * Enters a dictated perio chart into EXACT's open dialog through three custom actions that a
 * workflow calls by name. The chart comes from the "perio_data" variable and is bounded in size
 * before it is summarised or typed. Entry first refuses charts that cannot go in as dictated, then
 * types row by row in blocking jobs, comparing the patient in view before each typed row, and
 * finally checks the typed cells. It stops short of "OK", which is left to the save action, so
 * that action must follow a successful entry.
 */
#include "workflow/perio/actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "workflow/blocking.hpp"
#include "workflow/engine.hpp"
#include "workflow/events.hpp"
#include "workflow/perio/chart_entry_hooks.hpp"
#include "workflow/perio/data.hpp"
#include "workflow/perio/entry.hpp"
#include "workflow/perio/exact_chart.hpp"
#include "workflow/perio/keys.hpp"
#include "workflow/perio/read_back.hpp"
#include "workflow/perio/route.hpp"
#include "workflow/perio/summary.hpp"
#include "workflow/perio/workflow.hpp"

namespace kelm::workflow::perio {

namespace {

using engine::EngineError;

// EXACT's moment to close the dialog after "OK", as a click step of the workflow gets.
constexpr std::uint32_t SAVE_SETTLE_MS = 200;

// Flattens the two layers of a row job's result: the outer error means that the job itself did not
// finish properly, the inner one that the typing failed. Only the inner one can become a cancel; a
// join error is always reported as a failed step.
Result<RowTyped, EngineError> finish_row_job(
    const context::WorkflowContext& ctx,
    Result<Result<RowTyped, std::string>, std::string> joined) {
    if (!joined.ok())
        return err(EngineError::StepFailed(fmt::format("Task join error: {}", joined.error())));
    if (!joined.value().ok()) {
        // A row that ends while the run is being cancelled ends as the cancel.
        if (ctx.is_cancelled())
            return err(EngineError::PromptCancelled());
        return err(EngineError::StepFailed(std::move(joined.value()).error()));
    }
    return std::move(joined.value()).value();
}

StopFlag stop_flag_of(const context::WorkflowContext& ctx) {
    return ctx.cancelled;
}

// A chart far beyond what EXACT's rows hold is a model reply gone wrong; typing it would keep
// EXACT busy for hours.
Result<std::optional<PerioLLMResponse>, EngineError> bounded_chart(
    const context::WorkflowContext& ctx) {
    KELM_TRY(auto chart, parse_perio_data(ctx));
    // Either count alone is enough to refuse the chart, and a count exactly at its limit passes.
    // An absent chart goes through as an empty optional, because the two callers treat it
    // differently: one writes a placeholder text and the other fails.
    if (chart && (chart->sections.size() > MAX_CHART_SECTIONS ||
                  chart->mobility.size() > MAX_CHART_MOBILITY_BLOCKS))
        return err(EngineError::VariableError(fmt::format(
            "The perio chart holds {} sections and {} mobility blocks, more than EXACT's {} chart "
            "rows and {} mobility rows could take {} times over (at most {} sections and {} "
            "mobility blocks); nothing was typed",
            chart->sections.size(), chart->mobility.size(), EXACT_CHART_ROWS, EXACT_MOBILITY_ROWS,
            CHART_ROW_REPEATS, MAX_CHART_SECTIONS, MAX_CHART_MOBILITY_BLOCKS)));
    return chart;
}

platform::Hwnd window_of(const context::WorkflowContext& ctx) {
    return static_cast<platform::Hwnd>(ctx.target_hwnd);
}

bool in_jaw(std::uint8_t tooth, const ToothOrder& order) {
    return std::find(order.begin(), order.end(), tooth) != order.end();
}

// Teeth dictated as missing are never typed.
template <typename Map>
Map without(Map teeth, const std::vector<std::uint8_t>& dictated_missing) {
    // The same template serves the readings of a section and the grades of a mobility block. The
    // map is taken by value, so a caller can move its own in, and erasing a tooth that the map
    // does not hold changes nothing.
    for (std::uint8_t t : dictated_missing)
        teeth.erase(t);
    return teeth;
}

// Appends only teeth that `to` does not hold yet, so the list stays free of duplicates and keeps
// the order of first appearance. is_missing serves here as a plain membership test on the list
// being built.
void add_teeth(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& teeth) {
    for (std::uint8_t t : teeth)
        if (!is_missing(t, to))
            to.push_back(t);
}

// Readings for a tooth that EXACT's record has as missing have no cells to go to: EXACT's cursor
// passes over the tooth. Such a chart is refused before the first key.
Result<void, EngineError> check_exact_missing(const PerioLLMResponse& chart,
                                              const std::vector<std::uint8_t>& exact_missing,
                                              const PerioJawLayout& layout) {
    std::vector<std::uint8_t> refused;
    for (const auto& s : chart.sections) {
        // A section that maps to no row is not typed, so it has no readings that could land on
        // another tooth. check_placed deals with such sections when they hold measurements.
        if ((s.jaw != "upper" && s.jaw != "lower") || !perio_row_automation_id(s, layout))
            continue;
        // Teeth dictated as missing are taken out first, because their readings are not typed
        // anyway. If both sides have 18 as missing, the chart passes; if only EXACT has 24 as
        // missing and the dictation holds readings for it, the chart is refused.
        const auto input = without(section_typing_input(s, chart.sections), chart.missing_teeth);
        add_teeth(refused,
                  perio_row_notes(input, normalize_location(s.location), s.jaw, exact_missing)
                      .missing_with_readings);
    }
    for (const auto& block : chart.mobility) {
        if (block.jaw != "upper" && block.jaw != "lower")
            continue;
        add_teeth(refused, mobility_row_notes(without(grade_map(block), chart.missing_teeth),
                                              block.jaw, exact_missing)
                               .missing_with_grades);
    }
    if (refused.empty())
        return {};
    // The teeth were gathered row by row, so they are sorted to read in ascending order in the
    // message.
    std::sort(refused.begin(), refused.end());
    return err(EngineError::StepFailed(fmt::format(
        "EXACT's record has {} {} as missing, but the dictation holds readings for {}; EXACT "
        "skips missing teeth, so these readings cannot go on their teeth and nothing was typed. "
        "Correct the missing teeth in EXACT or the dictation, then chart again",
        refused.size() == 1 ? "tooth" : "teeth", join_teeth(refused),
        refused.size() == 1 ? "it" : "them")));
}

// Zero takes the plural form, as in "0 readings"; only exactly one takes the singular.
std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// A dictated row that no row of EXACT's chart takes would go missing under a "saved": such a
// chart is refused before the first key.
Result<void, EngineError> check_placed(const PerioLLMResponse& chart,
                                       const PerioJawLayout& layout) {
    // Rows without measurements are ignored even if no row takes them, since nothing dictated is
    // lost with them. The entry loops depend on this check: they skip unknown rows without an
    // error.
    std::vector<std::string> unplaced;
    for (const auto& s : chart.sections)
        if (!s.measurements.empty() && !perio_row_automation_id(s, layout))
            unplaced.push_back(fmt::format("\"{} {} {}\" ({})", s.jaw, s.type, s.location,
                                           count_of(s.measurements.size(), "tooth", "teeth")));
    for (const auto& b : chart.mobility)
        if (!b.measurements.empty() && b.jaw != "upper" && b.jaw != "lower")
            unplaced.push_back(fmt::format("mobility of the jaw \"{}\" ({})", b.jaw,
                                           count_of(b.measurements.size(), "tooth", "teeth")));
    if (unplaced.empty())
        return {};
    std::string list;
    for (const auto& u : unplaced)
        list += (list.empty() ? "" : ", ") + u;
    return err(EngineError::StepFailed(fmt::format(
        "The dictated chart holds {} that no row of EXACT's chart takes: {}; nothing was typed. "
        "Chart again, or enter {} in EXACT by hand",
        unplaced.size() == 1 ? "a row" : "rows", list, unplaced.size() == 1 ? "it" : "them")));
}

std::string join_items(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts)
        out += (out.empty() ? "" : ", ") + t;
    return out;
}

// What the dictation holds that does not go into EXACT as dictated, each once. `typed`: the chart
// is typed, and a grade of 10 or more goes in as "-"; otherwise nothing is typed at all.
std::vector<std::string> not_entered_items(const PerioLLMResponse& chart,
                                           const PerioJawLayout& layout, bool typed) {
    std::vector<std::string> items;
    // Goes through the upper jaw before the lower, the order in which the rows are typed, so the
    // items follow the course of the entry.
    for (const SectionRefs& jaw : {upper_sections(chart.sections), lower_sections(chart.sections)})
        for (const PerioSectionData* s : jaw) {
            if (!perio_row_automation_id(*s, layout))
                continue;
            const std::string_view kind = s->type == "rec" ? "recession" : "pocket depth";
            // Here the readings of teeth dictated as missing are left in, unlike in
            // check_exact_missing, because this list has to name them. The notes are also taken
            // against the dictated missing teeth, not against those of EXACT's record.
            const auto notes =
                perio_row_notes(section_typing_input(*s, chart.sections),
                                normalize_location(s->location), s->jaw, chart.missing_teeth);
            for (const auto& r : notes.out_of_range)
                items.push_back(fmt::format("{} {} {} {}", r.tooth, r.site, kind, r.value));
            for (std::uint8_t t : notes.missing_with_readings)
                items.push_back(fmt::format("{} {} (dictated as missing)", t, kind));
            for (std::uint8_t t : notes.not_in_row)
                items.push_back(fmt::format("{} {} (not in the {} jaw)", t, kind, s->jaw));
        }
    for (const auto& block : chart.mobility) {
        if (block.jaw != "upper" && block.jaw != "lower")
            continue;
        const auto notes = mobility_row_notes(grade_map(block), block.jaw, chart.missing_teeth);
        for (const auto& e : notes.entered_as_dash)
            items.push_back(fmt::format("{} mobility {} ({})", e.tooth, e.grade,
                                        typed ? "entered as \"-\"" : "a grade of 10 or more"));
        for (std::uint8_t t : notes.missing_with_grades)
            items.push_back(fmt::format("{} mobility (dictated as missing)", t));
        for (std::uint8_t t : notes.not_in_row)
            items.push_back(fmt::format("{} mobility (not in the {} jaw)", t, block.jaw));
    }
    for (const auto& m : untyped_markers(chart))
        items.push_back(fmt::format("{} {} {} ({})", m.tooth, m.kind, m.surface, m.reason));
    // A tooth's readings dictated as missing are one item however many rows hold them.
    std::vector<std::string> once;
    // Searching the items already kept preserves their order, which a set of texts would not.
    // Readings that are out of range name their site and value, so two different ones on the same
    // tooth remain separate items.
    for (auto& item : items)
        if (std::find(once.begin(), once.end(), item) == once.end())
            once.push_back(std::move(item));
    return once;
}

// The readings and marks the rows type, each cell once, and the teeth that get either; a
// mobility "-" is no reading.
struct EnteredCount {
    std::size_t readings = 0;
    std::size_t marks = 0;
    std::size_t teeth = 0;
};

// Counts from the rows as they are typed, not from the dictation, so readings that were left out
// do not appear. The set of teeth spans all rows: a tooth with both a pocket depth and a recession
// counts once.
EnteredCount entered_count(const std::vector<TypedRow>& rows) {
    EnteredCount count;
    std::set<std::uint8_t> teeth;
    for (const auto& row : rows) {
        for (const auto& [cell, text] : row.writes)
            if (text != "-") {
                ++count.readings;
                // Cells are numbered along the row, so a whole-number division gives the tooth's
                // place in the row's order. With 3 cells per tooth, cell 7 gives index 2, the
                // third tooth.
                teeth.insert((*row.order)[cell / row.cells_per_tooth]);
            }
        for (const auto& [cell, typed] : row.marks) {
            // A cell can take several marks and each one counts, while its tooth is still added
            // only once.
            count.marks += typed.size();
            teeth.insert((*row.order)[cell / row.cells_per_tooth]);
        }
    }
    count.teeth = teeth.size();
    return count;
}

// The model's remarks name what it read in the dictation but could not place in the chart.
std::string dictation_remarks(const PerioLLMResponse& chart) {
    std::string remarks;
    for (const auto& w : chart.warnings)
        if (!base::text::trim(w).empty())
            remarks += (remarks.empty() ? "" : "; ") + std::string(base::text::trim(w));
    return remarks;
}

// A chart of which no reading and no mark can go into EXACT would be saved empty under a
// "saved": it is refused before the first key, naming what was left out, and the run closes
// the dialog unsaved.
Result<void, EngineError> check_something_to_enter(const PerioLLMResponse& chart,
                                                   const PerioJawLayout& layout) {
    // Marks alone are enough to go on. A mobility grade of 12 is typed as "-", which entered_count
    // does not take as a reading, so a chart that holds nothing else is refused here.
    const EnteredCount entered = entered_count(typed_rows(chart, layout));
    if (entered.readings || entered.marks)
        return {};
    std::string text =
        "The dictated chart holds no reading or mark that can be entered in EXACT, so nothing "
        "was typed";
    // Passing false chooses the wording for a chart that stays untyped: a high mobility grade is
    // then described as such and not as "entered as "-"".
    if (const auto items = not_entered_items(chart, layout, false); !items.empty())
        text += fmt::format(". Not entered: {}", join_items(items));
    if (const std::string remarks = dictation_remarks(chart); !remarks.empty())
        text += fmt::format(". Left out when the dictation was read: {}", remarks);
    // The run's end adds what became of the dialog after a full stop of its own.
    while (text.ends_with('.'))
        text.pop_back();
    return err(EngineError::StepFailed(std::move(text)));
}

// Splits the number into quadrant and position: 18 gives 1 and 8 and passes, 19 fails on its
// position, and 55 fails on its quadrant because only 1 to 4 hold permanent teeth.
bool is_fdi_permanent_tooth(std::uint8_t tooth) {
    const int quadrant = tooth / 10;
    const int position = tooth % 10;
    return quadrant >= 1 && quadrant <= 4 && position >= 1 && position <= 8;
}

// One number that names no permanent tooth in FDI numbers means the answer may be numbered
// another way (1 to 32, say), where even the numbers that look right name other teeth: the
// chart is refused before the first key.
Result<void, EngineError> check_fdi_numbers(const PerioLLMResponse& chart) {
    // Numbers are collected from the measurements, the mobility grades and the missing teeth
    // alike, since any of them can reveal another numbering. The set names each number once and in
    // ascending order.
    std::set<std::uint8_t> off;
    for (const auto& s : chart.sections)
        for (const auto& e : s.measurements)
            if (!is_fdi_permanent_tooth(e.tooth))
                off.insert(e.tooth);
    for (const auto& b : chart.mobility)
        for (const auto& e : b.measurements)
            if (!is_fdi_permanent_tooth(e.tooth))
                off.insert(e.tooth);
    for (std::uint8_t t : chart.missing_teeth)
        if (!is_fdi_permanent_tooth(t))
            off.insert(t);
    if (off.empty())
        return {};
    return err(EngineError::StepFailed(fmt::format(
        "The dictated chart holds {}: {}; the teeth may be numbered another way, so nothing was "
        "typed. Teeth must be given in FDI numbers (11-18, 21-28, 31-38 and 41-48): chart again",
        off.size() == 1 ? "a tooth number that is not the FDI number of a permanent tooth"
                        : "tooth numbers that are not FDI numbers of permanent teeth",
        join_teeth({off.begin(), off.end()}))));
}

// EXACT's own missing teeth, read from its open dialog, and what of them the user should know.
Result<std::vector<std::uint8_t>, EngineError> learn_exact_missing(
    const context::WorkflowContext& ctx, const PerioLLMResponse& chart, platform::Hwnd window) {
    // Only the jaws that the chart mentions are read from the dialog. A section counts even if it
    // holds no measurements, and a chart that names neither jaw returns an empty list without
    // reading EXACT at all.
    bool upper = false;
    bool lower = false;
    for (const auto& s : chart.sections) {
        upper = upper || s.jaw == "upper";
        lower = lower || s.jaw == "lower";
    }
    for (const auto& b : chart.mobility) {
        upper = upper || b.jaw == "upper";
        lower = lower || b.jaw == "lower";
    }
    if (!upper && !lower)
        return std::vector<std::uint8_t>{};
    // The lambda copies the handle and the two flags, so the job holds no reference to the context
    // or the chart.
    auto joined = run_blocking(
        [window, upper, lower] { return read_exact_missing_teeth(window, upper, lower); });
    if (!joined.ok())
        return err(EngineError::StepFailed(fmt::format("Task join error: {}", joined.error())));
    if (!joined.value().ok())
        return err(EngineError::StepFailed(std::move(joined.value()).error()));
    std::vector<std::uint8_t> missing = std::move(joined.value()).value();
    if (!missing.empty())
        context::emit_thinking(
            ctx, fmt::format("Missing teeth in EXACT's record: {}", join_teeth(missing)));
    // Compares only within the jaws that were read, because nothing is known about EXACT's record
    // for the other one. A difference in this direction is reported but does not stop the run: the
    // cells of such a tooth simply get no readings.
    std::vector<std::uint8_t> present;
    for (std::uint8_t t : chart.missing_teeth)
        if (!is_missing(t, missing) &&
            ((upper && in_jaw(t, UPPER_TOOTH_ORDER)) || (lower && in_jaw(t, LOWER_TOOTH_ORDER))))
            present.push_back(t);
    if (!present.empty())
        context::emit_thinking(ctx,
                               fmt::format("Teeth dictated as missing that EXACT's dialog shows "
                                           "as present (their cells stay empty): {}",
                                           join_teeth(present)));
    return missing;
}

// The patient file in view must still be the one the page confirmed and the run started on:
// EXACT can switch files under an open dialog, and "OK" saves into the file in view.
Result<void, EngineError> check_patient(const context::WorkflowContext& ctx, platform::Hwnd window,
                                        std::string_view outcome = "nothing was typed") {
    // The outcome goes into the message for the user, so each caller has to say how far the entry
    // had come. The default text fits only before the first row is typed.
    if (auto mismatch = wrong_patient_in_view(ctx, window, outcome))
        return err(EngineError::StepFailed(std::move(*mismatch)));
    return {};
}

Result<void, EngineError> check_patient_before_row(const context::WorkflowContext& ctx,
                                                   platform::Hwnd window,
                                                   std::string_view automation_id) {
    return check_patient(
        ctx, window,
        fmt::format("stopped before row {}, so that no reading goes into that file",
                    automation_id));
}

}  // namespace

std::optional<std::string> wrong_patient_in_view(const context::WorkflowContext& ctx,
                                                 platform::Hwnd window, std::string_view outcome) {
    // The patient in view is read once and compared first with the patient confirmed on the page,
    // then with the one the run started on. The first mismatch is returned. With neither of them
    // known there is nothing to compare, and the result is empty, as it is for a match.
    const auto in_view = exact_patient_in_view(window);
    const auto confirmed = context::value_to_text(ctx, EXACT_PATIENT_VARIABLE);
    if (confirmed && !base::text::trim(*confirmed).empty()) {
        const auto birth = context::value_to_text(ctx, EXACT_PATIENT_BIRTH_VARIABLE);
        // A view into `birth`, which must therefore stay alive until the comparison is done. It
        // remains empty when the date is absent or blank, so that a blank is not compared as if it
        // were a date.
        std::optional<std::string_view> confirmed_birth;
        if (birth && !base::text::trim(*birth).empty())
            confirmed_birth = *birth;
        if (auto mismatch = patient_mismatch(*confirmed, confirmed_birth, in_view, outcome))
            return mismatch;
    }
    if (!ctx.start_patient)
        return std::nullopt;
    std::optional<std::string_view> start_birth;
    if (ctx.start_patient_dob)
        start_birth = *ctx.start_patient_dob;
    return patient_mismatch(*ctx.start_patient, start_birth, in_view, outcome);
}

Result<std::optional<PerioLLMResponse>, EngineError> parse_perio_data(
    const context::WorkflowContext& ctx) {
    return read_perio_data(context::get_variable(ctx, "perio_data")).map_err([](std::string e) {
        return EngineError::VariableError(std::move(e));
    });
}

// An absent chart is a normal outcome here and gives "no" with the placeholder text, whereas
// enter_perio_data treats it as an error. Both variables are set on each successful path, so later
// steps can read them without testing for their presence; an error from bounded_chart leaves them
// as they were.
Result<void, EngineError> format_perio_data(context::WorkflowContext& ctx) {
    KELM_TRY(const auto chart, bounded_chart(ctx));
    if (!chart) {
        base::log::info(LOG_TARGET, "[PERIO_JSON] format_perio_data: no perio_data in context");
        context::set_variable(ctx, "perio_has_measurements", "no");
        context::set_variable(ctx, "formatted_chart", std::string(NO_MEASUREMENTS_TEXT));
        return {};
    }
    base::log::info(LOG_TARGET, "[PERIO_JSON] format_perio_data: {} sections, {} mobility rows",
                    chart->sections.size(), chart->mobility.size());
    const bool has = chart_has_measurements(*chart);
    context::set_variable(ctx, "perio_has_measurements", has ? "yes" : "no");
    context::set_variable(
        ctx, "formatted_chart",
        has ? format_perio_summary(*chart, ctx.perio_layout) : std::string(NO_MEASUREMENTS_TEXT));
    return {};
}

// Types one section into its row. `read_back` and `unchecked` may both be null: without the first
// the row counts as one whose cells cannot be read, and without the second the marks that could
// not be checked are not collected.
Result<void, EngineError> enter_perio_section(
    const context::WorkflowContext& ctx, const PerioSectionData& section,
    const std::vector<PerioSectionData>& all, const std::vector<std::uint8_t>& missing_teeth,
    const std::vector<std::uint8_t>& exact_missing, platform::Hwnd window,
    const PerioJawLayout& layout, UncheckedMarks* unchecked, const DialogCells* read_back) {
    const auto id = perio_row_automation_id(section, layout);
    // Not an error, because enter_perio_data has by now refused unknown sections that hold
    // measurements; what arrives here from it is empty and only gets a message.
    if (!id) {
        context::emit_thinking(ctx, fmt::format("Skipping unknown section: {} {} {}", section.jaw,
                                                section.type, section.location));
        return {};
    }
    KELM_TRY_VOID(check_patient_before_row(ctx, window, *id));
    const std::string label = perio_row_label(section);
    base::log::info(LOG_TARGET,
                    "[PERIO_ROUTE] {} -> automation_id={} (layout: upper_top={}, lower_top={})",
                    label, *id, log_name(layout.upper_top), log_name(layout.lower_top));
    context::emit_thinking(
        ctx, fmt::format("Entering {} ({} charted teeth)...", label, section.measurements.size()));

    PerioRowJob job;
    job.window = window;
    job.automation_id = std::string(*id);
    // Still includes the teeth dictated as missing, because the notes below have to name their
    // readings. They are erased only after those notes have been sent.
    job.teeth = section_typing_input(section, all);
    job.location = normalize_location(section.location);
    job.jaw = section.jaw;
    job.stop = stop_flag_of(ctx);
    // The choice depends on whether the cells of this very row could be read before typing: Once
    // if the map has the row, AtGaps if it lacks the row or there is no map.
    job.anchor = read_back && read_back->count(job.automation_id) ? Anchor::Once : Anchor::AtGaps;
    // What cannot be typed as dictated is said, not dropped in silence.
    for (const auto& line : describe_row_notes(
             label, perio_row_notes(job.teeth, job.location, job.jaw, missing_teeth)))
        context::emit_thinking(ctx, line);
    // EXACT's cursor follows EXACT's own missing teeth; the dictated ones are only left out.
    job.teeth = without(std::move(job.teeth), missing_teeth);
    job.missing_teeth = exact_missing;

    // The job is moved into the lambda and from there into the typing call, so it must not be used
    // afterwards; the code below takes the row's name from `id` instead.
    KELM_TRY(RowTyped typed, finish_row_job(ctx, run_blocking([job = std::move(job)]() mutable {
                                                return type_perio_row_blocking(std::move(job));
                                            })));
    if (unchecked && !typed.unchecked_marks.empty()) {
        // Keyed by row, so sections that go to the same row add to one list. check_typed_cells
        // receives the collected map after all rows are typed.
        auto& teeth = (*unchecked)[std::string(*id)];
        add_teeth(teeth, typed.unchecked_marks);
    }
    return {};
}

Result<void, EngineError> enter_perio_data(context::WorkflowContext& ctx) {
    KELM_TRY(const auto parsed, bounded_chart(ctx));
    // Unlike the formatting step, entry has nothing useful to do without a chart, so an absent one
    // fails the step.
    if (!parsed)
        return err(EngineError::VariableError("perio_data not found in context"));
    const PerioLLMResponse& chart = *parsed;
    base::log::info(LOG_TARGET, "[PERIO_JSON] enter_perio_data: {} sections, {} mobility rows",
                    chart.sections.size(), chart.mobility.size());
    if (!chart.missing_teeth.empty())
        context::emit_thinking(ctx, fmt::format("Missing teeth (identified from dictation): {}",
                                                join_teeth(chart.missing_teeth)));
    if (const auto untyped = untyped_markers(chart); !untyped.empty())
        context::emit_thinking(ctx, fmt::format("Markers that cannot be entered in EXACT: {}",
                                                describe_untyped_markers(untyped)));

    const platform::Hwnd window = window_of(ctx);
    const PerioJawLayout layout = ctx.perio_layout;
    // These three checks need only the chart and the layout, so an unsuitable chart is refused
    // before anything is read from EXACT. The check against EXACT's own missing teeth has to wait
    // until learn_exact_missing has supplied them.
    KELM_TRY_VOID(check_fdi_numbers(chart));
    KELM_TRY_VOID(check_placed(chart, layout));
    KELM_TRY_VOID(check_something_to_enter(chart, layout));
    KELM_TRY(const auto exact_missing, learn_exact_missing(ctx, chart, window));
    KELM_TRY_VOID(check_exact_missing(chart, exact_missing, layout));
    // This has to happen before the first key, as check_typed_cells later receives these earlier
    // contents along with the chart. Once a row is typed they could no longer be obtained.
    KELM_TRY(const auto cells_before, read_cells_before_typing(ctx, chart, window));
    // Points into `cells_before`, which lives until the function returns; null means that the
    // cells could not be read and that no row will count as read back.
    const DialogCells* read_back = cells_before ? &*cells_before : nullptr;
    KELM_TRY_VOID(check_patient(ctx, window));
    UncheckedMarks unchecked;
    // Holds pointers to the sections inside `chart`, so the chart must neither change nor go away
    // while the loops run.
    const SectionRefs upper = upper_sections(chart.sections);
    if (!upper.empty()) {
        context::emit_thinking(ctx, "Entering upper jaw measurements...");
        for (const auto* s : upper) {
            // Catches a cancel between two rows. During a row it is the stop flag in the job that
            // carries the cancel, and finish_row_job then reports it as one.
            KELM_TRY_VOID(engine::check_cancelled(ctx));
            KELM_TRY_VOID(enter_perio_section(ctx, *s, chart.sections, chart.missing_teeth,
                                              exact_missing, window, layout, &unchecked,
                                              read_back));
        }
    }
    const SectionRefs lower = lower_sections(chart.sections);
    if (!lower.empty()) {
        context::emit_thinking(ctx, "Entering lower jaw measurements...");
        for (const auto* s : lower) {
            KELM_TRY_VOID(engine::check_cancelled(ctx));
            KELM_TRY_VOID(enter_perio_section(ctx, *s, chart.sections, chart.missing_teeth,
                                              exact_missing, window, layout, &unchecked,
                                              read_back));
        }
    }

    for (const auto& block : chart.mobility) {
        const bool is_upper = block.jaw == "upper";
        // Blocks for any other jaw are passed over quietly; check_placed has already refused those
        // that hold grades.
        if (!is_upper && block.jaw != "lower")
            continue;
        KELM_TRY_VOID(engine::check_cancelled(ctx));
        KELM_TRY_VOID(check_patient_before_row(
            ctx, window, is_upper ? UPPER_MOBILITY_ROW_ID : LOWER_MOBILITY_ROW_ID));
        const std::string label = mobility_row_label(is_upper, layout);
        context::emit_thinking(ctx, fmt::format("Entering {}...", label));

        MobilityRowJob job;
        job.window = window;
        job.automation_id = std::string(is_upper ? UPPER_MOBILITY_ROW_ID : LOWER_MOBILITY_ROW_ID);
        job.grades = grade_map(block);
        job.jaw = block.jaw;
        job.stop = stop_flag_of(ctx);
        // The same rule as for section rows, looked up under the mobility row's own id.
        job.anchor =
            read_back && read_back->count(job.automation_id) ? Anchor::Once : Anchor::AtGaps;
        for (const auto& line : describe_mobility_notes(
                 label, mobility_row_notes(job.grades, job.jaw, chart.missing_teeth)))
            context::emit_thinking(ctx, line);
        // Has to follow the notes above, which could not report grades on teeth dictated as
        // missing once these are erased. From here on the job's own missing teeth are those of
        // EXACT's record.
        job.grades = without(std::move(job.grades), chart.missing_teeth);
        job.missing_teeth = exact_missing;

        // Only success matters here: the details in RowTyped are dropped, whereas a section row
        // keeps its unchecked marks.
        KELM_TRY_VOID(finish_row_job(ctx, run_blocking([job = std::move(job)]() mutable {
                                         return type_mobility_row_blocking(std::move(job));
                                     })));
        context::emit_thinking(ctx, fmt::format("{} \u2014 done", label));
    }
    // "OK" is searched in the dialog itself; a message box of EXACT's, in front of it or behind,
    // may have taken a key, and its question is the user's to answer.
    if (const auto message = exact_message_open(window))
        return err(EngineError::StepFailed(message_before_ok(*message)));
    // Runs after the last row, so one pass covers both jaws and the mobility rows. The teeth in
    // `unchecked` go along because their marks could not be confirmed during typing.
    KELM_TRY_VOID(check_typed_cells(ctx, chart, cells_before, window, unchecked));
    KELM_TRY_VOID(check_patient(ctx, window,
                                "stopped before \"OK\", so that the chart is not saved "
                                "into that file"));
    // Set only after all checks have passed; an earlier return leaves the note in the context
    // untouched.
    ctx.chart_end_note = chart_end_note(chart, layout, read_back);
    return {};
}

// Each sentence starts with a space, so the note can be appended directly to another text. Six
// readings and one mark on a single tooth give " Entered 6 readings and 1 mark on 1 tooth.";
// without marks the middle part falls away. The other sentences appear only when they have
// something to name.
std::string chart_end_note(const PerioLLMResponse& chart, const PerioJawLayout& layout,
                           const DialogCells* read_back) {
    const std::vector<std::string> items = not_entered_items(chart, layout, true);
    const std::vector<TypedRow> rows = typed_rows(chart, layout);
    std::vector<std::string> unchecked;
    // Without a map of read cells each typed row is listed here, not just those that the map
    // lacks.
    for (const auto& row : rows)
        if (!read_back || !read_back->count(row.automation_id))
            unchecked.push_back(row.label);
    const EnteredCount entered = entered_count(rows);
    const std::string remarks = dictation_remarks(chart);
    // The page's count of what is in EXACT comes from here, after every save: only the run knows
    // what it typed, each cell once however often the dictation gave it.
    // A chart of bleeding on probing alone holds no reading, yet its marks went in.
    std::string note = fmt::format(
        " Entered {}{} on {}.", count_of(entered.readings, "reading", "readings"),
        entered.marks ? " and " + count_of(entered.marks, "mark", "marks") : std::string(),
        count_of(entered.teeth, "tooth", "teeth"));
    if (!items.empty())
        note += fmt::format(" Not entered: {}.", join_items(items));
    // Remarks are free text and may already end in a full stop, so one is added only where it is
    // missing.
    if (!remarks.empty())
        note += fmt::format(" Left out when the dictation was read: {}{}", remarks,
                            remarks.ends_with('.') ? "" : ".");
    if (!unchecked.empty())
        note += fmt::format(
            " Typed but not read back, as EXACT does not show their cells, so not checked "
            "against the dictation: {}. Where EXACT's record differs from the dictation (a tooth "
            "EXACT has as missing without greying its number), readings in these rows may sit on "
            "a neighbouring tooth: check them in EXACT.",
            join_items(unchecked));
    return note;
}

// Presses "OK" in a blocking job. A failed press returns at once, without the pause and without
// the "done" message, so that message appears only after the press succeeded and the dialog had
// its time to close.
Result<void, EngineError> save_perio_chart(context::WorkflowContext& ctx) {
    const platform::Hwnd window = window_of(ctx);
    auto joined = run_blocking([window] { return press_chart_ok(window); });
    if (!joined.ok())
        return err(EngineError::StepFailed(fmt::format("Task join error: {}", joined.error())));
    if (!joined.value().ok())
        return err(EngineError::StepFailed(std::move(joined.value()).error()));
    base::clock().sleep_ms(SAVE_SETTLE_MS);
    context::emit_thinking(ctx, fmt::format("{} -- done", PERIO_SAVE_STEP));
    return {};
}

std::span<const CustomAction> custom_actions() {
    // Static because the returned span only refers to the table and must stay valid after the
    // call. Workflow definitions use these names, so renaming an entry means changing the
    // definitions too. Only the entry action carries hooks; the other two leave that member at its
    // default.
    static const std::array<CustomAction, 3> table{{
        {"format_perio_data", &format_perio_data},
        {"enter_perio_data", &enter_perio_data, &chart_entry_hooks()},
        {"save_perio_chart", &save_perio_chart},
    }};
    return table;
}

}  // namespace kelm::workflow::perio
