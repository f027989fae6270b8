/*
 * Turns the dictated readings or mobility grades of one chart row into a list of key steps, and
 * reports which of them will not be entered as dictated. Both planners walk the jaw's teeth in row
 * order and keep a model of where EXACT's cursor stands, because every count of Right presses
 * starts from that position. The functions only build and return data; no key is pressed here. The
 * notes functions repeat the planners' tests for missing teeth, range and grade, so a changed test
 * must change in both places. A finished perio plan can then be searched for marks whose tooth is
 * uncertain.
 */
#include "workflow/perio/keys.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelm::workflow::perio {

namespace {

constexpr std::uint32_t SKIP_PRESS_MS = 50;
constexpr std::uint32_t AFTER_SKIP_MS = 200;
constexpr std::uint32_t AFTER_CELL_MS = 100;
constexpr std::uint32_t AFTER_SIGN_MS = 30;

// Where the plan has EXACT's cursor: the tooth and the cell along the row.
struct At {
    std::uint8_t tooth;
    // Zero-based along the whole row. A perio row has three cells per position, so position 4,
    // site 2 is cell 14; in a mobility row the cell is the position itself.
    std::size_t cell;
};

KeyStep right(std::uint32_t wait, At at) {
    return {KeyStep::Kind::Right,
            {},
            "Failed to press Right arrow",
            at.tooth,
            wait,
            static_cast<std::int32_t>(at.cell)};
}

// `mark` sets the bleeding and suppuration letters apart from values. Without it is_reading would
// take a letter for a reading, and marks_unplaced_by_texts would treat its place as proven.
KeyStep type(std::string text, std::string failure, std::uint32_t wait, At at, bool mark = false) {
    return {KeyStep::Kind::Type,
            std::move(text),
            std::move(failure),
            at.tooth,
            wait,
            static_cast<std::int32_t>(at.cell),
            mark};
}

KeyStep log_line(std::string text) {
    return {KeyStep::Kind::Log, std::move(text), {}, 0, 0};
}

KeyStep pause(std::uint32_t wait) {
    return {KeyStep::Kind::Pause, {}, {}, 0, wait};
}

KeyStep check_focus(std::uint8_t tooth) {
    return {KeyStep::Kind::CheckFocus, {}, {}, tooth, 0};
}

// Before skipping to `target`: after a reading filled a tooth's last cell, EXACT's cursor stands
// wherever its own record sends it; clicking the row again puts it back on the first cell.
void anchor_before_gap(KeyPlan& plan, std::size_t& cursor, std::size_t target, Anchor anchor,
                       bool after_reading) {
    // No click is needed when the cursor already stands at the target, nor when the last cell was
    // left with a Right arrow: that move does not depend on which teeth EXACT has as missing.
    if (anchor != Anchor::AtGaps || !after_reading || target <= cursor)
        return;
    plan.push_back({KeyStep::Kind::Click, {}, {}, 0, 0});
    // The skip that follows must count from the row's start again. In a perio row with cursor 5
    // and target 7 that makes 21 presses instead of 6.
    cursor = 0;
}

bool in_order(std::uint8_t tooth, const ToothOrder& order) {
    return std::find(order.begin(), order.end(), tooth) != order.end();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool typeable(int v) {
    return v >= MIN_TYPED_READING && v <= MAX_TYPED_READING;
}

bool has_content(const ToothRowEntry& e) {
    return std::any_of(e.values.begin(), e.values.end(), [](const SiteValue& v) { return v; }) ||
           !e.bleeding.empty() || !e.suppuration.empty();
}

// Skips from the cursor to position `target` with `per_tooth` presses per position.
void skip_to(KeyPlan& plan, std::size_t& cursor, std::size_t target, const ToothOrder& order,
             std::size_t per_tooth) {
    // The cursor never stands beyond the target: skip_missing moves it over missing teeth only,
    // and the planners never choose a missing tooth as target. On return it therefore equals
    // `target` in either case.
    if (target <= cursor)
        return;
    plan.push_back(log_line(
        fmt::format("[Perio] Cursor is at index {} (tooth {}), target is {}. Skipping {} teeth.",
                    cursor, order[cursor], order[target], target - cursor)));
    // Each press is labelled with the tooth and cell it leaves. From cursor 2 to target 5 with
    // three cells per tooth there are 9 presses, for cells 6 to 14; the press with k = 4 belongs
    // to position 3, cell 10. Missing teeth inside the gap are counted like any others.
    for (std::size_t k = 0; k < per_tooth * (target - cursor); ++k)
        plan.push_back(
            right(SKIP_PRESS_MS, {order[cursor + k / per_tooth], cursor * per_tooth + k}));
    cursor = target;
    plan.push_back(pause(AFTER_SKIP_MS));
}

// EXACT passes over the teeth it knows to be missing once a typed value filled a tooth.
void skip_missing(KeyPlan& plan, std::size_t& cursor, const ToothOrder& order,
                  const std::vector<std::uint8_t>& missing, std::string_view what) {
    // Moves only the modelled cursor and adds no key. With a value typed at position 2 and
    // positions 3 and 4 missing, the cursor becomes 5, so a tooth at position 5 needs no Right
    // presses. Missing teeth at the start of a row are not handled here, as no value precedes
    // them; skip_to presses over them.
    while (cursor < order.size() && is_missing(order[cursor], missing)) {
        plan.push_back(log_line(
            fmt::format("[Perio] EXACT automatically skipped missing {} {}", what, order[cursor])));
        ++cursor;
    }
}

// Types one site's value; true when EXACT's cursor moved on by a typed value.
bool plan_value(KeyPlan& plan, SiteValue value, At at) {
    // An empty or out-of-range site still needs its Right arrow, otherwise the next site's value
    // would land in this cell.
    if (!value || !typeable(*value)) {
        plan.push_back(right(AFTER_CELL_MS, at));
        return false;
    }
    int v = *value;
    // A value is typed as an optional sign and one digit: 12 becomes "+" and "2", -3 becomes "-"
    // and "3". This leaves a single digit only while the typeable range stays within -9 to 19.
    if (v >= 10) {
        plan.push_back(type("+", "Failed to type '+'", AFTER_SIGN_MS, at));
        v -= 10;
    } else if (v < 0) {
        plan.push_back(type("-", "Failed to type '-'", AFTER_SIGN_MS, at));
        v = -v;
    }
    plan.push_back(
        type(std::to_string(v), fmt::format("Failed to type digit {}", v), AFTER_CELL_MS, at));
    return true;
}

// True for the digit of a value only. A sign is the first half of a value, and the cell is not
// filled until its digit follows.
bool is_reading(const KeyStep& step) {
    return step.kind == KeyStep::Kind::Type && !step.mark && step.text != "+" && step.text != "-";
}

}  // namespace

bool is_missing(std::uint8_t tooth, const std::vector<std::uint8_t>& missing) {
    return std::find(missing.begin(), missing.end(), tooth) != missing.end();
}

std::string site_marks(const ToothRowEntry& entry, std::uint8_t tooth, int site,
                       std::string_view location) {
    const std::string name = compound_site_name(tooth, site, location);
    std::string marks;
    // Names are compared exactly, so the entry must spell a site as compound_site_name does. A
    // site with both findings gives "bs", one with neither an empty string.
    if (contains(entry.bleeding, name))
        marks += 'b';
    if (contains(entry.suppuration, name))
        marks += 's';
    return marks;
}

KeyPlan plan_perio_row(const ToothRowMap& teeth, std::string_view location, std::string_view jaw,
                       const std::vector<std::uint8_t>& missing, Anchor anchor) {
    const ToothOrder& order = tooth_order_for_jaw(jaw);
    KeyPlan plan;
    plan.reserve(teeth.size() * 8);
    std::size_t cursor = 0;
    bool moved_by_value = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint8_t tooth = order[i];
        const auto it = teeth.find(tooth);
        if (it == teeth.end() || is_missing(tooth, missing))
            continue;
        const ToothRowEntry& entry = it->second;
        plan.push_back(check_focus(tooth));
        anchor_before_gap(plan, cursor, i, anchor, moved_by_value);
        skip_to(plan, cursor, i, order, 3);
        moved_by_value = false;
        for (int site = 0; site < 3; ++site) {
            const At at{tooth, i * 3 + static_cast<std::size_t>(site)};
            // Marks go before the value, because the value or the Right arrow moves the cursor out
            // of the cell. The plan takes a mark itself to leave the cursor where it is.
            for (const char mark : site_marks(entry, tooth, site, location))
                plan.push_back(type(std::string(1, mark),
                                    mark == 'b' ? "Failed to press 'b' for bleeding"
                                                : "Failed to press 's' for suppuration",
                                    AFTER_CELL_MS, at, true));
            // Overwritten at each site, so after the loop it tells only how the third cell was
            // left. That decides whether EXACT may pass over missing teeth now and whether the
            // next gap needs a click.
            moved_by_value = plan_value(plan, entry.values[static_cast<std::size_t>(site)], at);
        }
        ++cursor;
        // After a Right arrow in the last cell the cursor stands in the next position's cells,
        // missing or not.
        if (moved_by_value)
            skip_missing(plan, cursor, order, missing, "tooth");
    }
    return plan;
}

KeyPlan plan_mobility_row(const GradeMap& grades, std::string_view jaw,
                          const std::vector<std::uint8_t>& missing, Anchor anchor) {
    const ToothOrder& order = tooth_order_for_jaw(jaw);
    KeyPlan plan;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint8_t tooth = order[i];
        const auto it = grades.find(tooth);
        if (it == grades.end() || is_missing(tooth, missing))
            continue;
        plan.push_back(check_focus(tooth));
        // Every grade is typed, so every gap after the first grade follows one.
        anchor_before_gap(plan, cursor, i, anchor, cursor > 0);
        // One cell per tooth here, so one press per position.
        skip_to(plan, cursor, i, order, 1);
        const int grade = it->second;
        const At at{tooth, i};
        // A grade must fit in one key, so 10 and above is typed as a lone "-"; mobility_row_notes
        // reports those teeth.
        if (grade < 10)
            plan.push_back(type(std::to_string(grade),
                                fmt::format("Failed to type mobility digit {}", grade),
                                AFTER_CELL_MS, at));
        else
            plan.push_back(type("-", "Failed to type '-'", AFTER_CELL_MS, at));
        ++cursor;
        skip_missing(plan, cursor, order, missing, "mobility tooth");
    }
    return plan;
}

// For perio plans only, since it counts three cells per tooth. Example: a reading in cell 5 ends
// position 1, then a "b" is typed in cell 6 and its sites have no values. That tooth is listed,
// and stays listed unless a later reading clears it.
std::vector<std::uint8_t> marks_unplaced_by_texts(const KeyPlan& plan) {
    std::vector<std::uint8_t> unplaced;
    bool may_have_passed = false;
    for (const KeyStep& step : plan) {
        if (is_reading(step)) {
            // This reading's cell shows where the cursor stood: every earlier key is placed. EXACT
            // passes over missing teeth only once a reading filled a tooth's last cell.
            unplaced.clear();
            may_have_passed = step.cell % 3 == 2;
        } else if (step.kind == KeyStep::Kind::Click) {
            // The click puts the cursor on the first cell, so marks after it are certain again.
            // Teeth already listed stay, because the click proves nothing about earlier keys.
            may_have_passed = false;
        } else if (step.mark && may_have_passed && !is_missing(step.tooth, unplaced)) {
            unplaced.push_back(step.tooth);
        }
    }
    return unplaced;
}

RowNotes perio_row_notes(const ToothRowMap& teeth, std::string_view location, std::string_view jaw,
                         const std::vector<std::uint8_t>& missing) {
    const ToothOrder& order = tooth_order_for_jaw(jaw);
    RowNotes notes;
    // A tooth outside the jaw's row is reported as that, even when it is also missing. An entry
    // with no values or marks is passed over, since nothing of it is lost.
    for (const auto& [tooth, entry] : teeth) {
        if (!has_content(entry))
            continue;
        if (!in_order(tooth, order))
            notes.not_in_row.push_back(tooth);
        else if (is_missing(tooth, missing))
            notes.missing_with_readings.push_back(tooth);
    }
    // Walks the row order, so the out-of-range items come out as the teeth stand in the row.
    // Missing teeth are left out, as their readings are already reported as a whole.
    for (std::uint8_t tooth : order) {
        const auto it = teeth.find(tooth);
        if (it == teeth.end() || is_missing(tooth, missing))
            continue;
        for (int site = 0; site < 3; ++site) {
            const SiteValue v = it->second.values[static_cast<std::size_t>(site)];
            if (v && !typeable(*v))
                notes.out_of_range.push_back(
                    {tooth, compound_site_name(tooth, site, location), static_cast<int>(*v)});
        }
    }
    return notes;
}

MobilityNotes mobility_row_notes(const GradeMap& grades, std::string_view jaw,
                                 const std::vector<std::uint8_t>& missing) {
    const ToothOrder& order = tooth_order_for_jaw(jaw);
    MobilityNotes notes;
    for (const auto& [tooth, grade] : grades) {
        if (!in_order(tooth, order))
            notes.not_in_row.push_back(tooth);
        else if (is_missing(tooth, missing))
            notes.missing_with_grades.push_back(tooth);
    }
    for (std::uint8_t tooth : order) {
        const auto it = grades.find(tooth);
        if (it != grades.end() && !is_missing(tooth, missing) && it->second >= 10)
            notes.entered_as_dash.push_back({tooth, it->second});
    }
    return notes;
}

// One line per kind of note that has entries, so an empty result means there is nothing to tell
// the user.
std::vector<std::string> describe_row_notes(std::string_view label, const RowNotes& notes) {
    std::vector<std::string> lines;
    if (!notes.missing_with_readings.empty())
        lines.push_back(fmt::format("{}: readings of teeth dictated as missing are not typed: {}",
                                    label, join_teeth(notes.missing_with_readings)));
    if (!notes.not_in_row.empty())
        lines.push_back(
            fmt::format("{}: readings of teeth that are not in this row are not typed: {}", label,
                        join_teeth(notes.not_in_row)));
    if (!notes.out_of_range.empty()) {
        std::string items;
        for (const auto& r : notes.out_of_range) {
            if (!items.empty())
                items += ", ";
            items += fmt::format("{} {} {}", r.tooth, r.site, r.value);
        }
        lines.push_back(
            fmt::format("{}: readings outside {} to {} cannot be entered and are left "
                        "empty: {}",
                        label, MIN_TYPED_READING, MAX_TYPED_READING, items));
    }
    return lines;
}

std::vector<std::string> describe_mobility_notes(std::string_view label,
                                                 const MobilityNotes& notes) {
    std::vector<std::string> lines;
    if (!notes.missing_with_grades.empty())
        lines.push_back(fmt::format("{}: grades of teeth dictated as missing are not typed: {}",
                                    label, join_teeth(notes.missing_with_grades)));
    if (!notes.not_in_row.empty())
        lines.push_back(
            fmt::format("{}: grades of teeth that are not in this row are not typed: {}", label,
                        join_teeth(notes.not_in_row)));
    if (!notes.entered_as_dash.empty()) {
        std::string items;
        for (const auto& e : notes.entered_as_dash) {
            if (!items.empty())
                items += ", ";
            // Tooth 16 with grade 12 reads "16 (12)", which keeps the dictated grade visible
            // although only a dash is typed.
            items += fmt::format("{} ({})", e.tooth, e.grade);
        }
        lines.push_back(fmt::format(
            "{}: grades of 10 or more cannot be entered and are typed as \"-\": {}", label, items));
    }
    return lines;
}

}  // namespace kelm::workflow::perio
