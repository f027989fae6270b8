/*
 * Turns a chart into the Markdown text shown to the user. format_perio_summary appends to one
 * string in a fixed order: section blocks by jaw, mobility rows, missing and skipped teeth,
 * markers, warnings. Repeated teeth are resolved by tooth_row_map and grade_map from the routing
 * code, so the summary and the typing share one set of merging rules. Nothing here changes the
 * chart or keeps state.
 */
#include "workflow/perio/summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += sep;
        out += items[i];
    }
    return out;
}

// Separator after cell k of a sixteen-cell line.
std::string_view cell_separator(std::size_t k) {
    // Cell 7 is the eighth of sixteen, so the bar splits the line into two halves of eight. Cell
    // 15 gets nothing, which keeps the line free of trailing blanks.
    if (k == 7)
        return "  |  ";
    return k < 15 ? "  " : "";
}

// Marker items ("16 (mesiobuccal, distobuccal)") of every tooth of every section, unique, sorted
// as texts.
std::string marker_items(const PerioLLMResponse& chart,
                         const std::vector<std::string> ToothRowEntry::*list) {
    // The member pointer picks the list, so bleeding and suppuration share this code. Sections are
    // not filtered by jaw or kind, so a marker dictated in a section that gets no block of its own
    // is still listed.
    std::vector<std::string> items;
    std::set<std::string> seen;
    for (const auto& section : chart.sections) {
        for (const auto& [tooth, row] : tooth_row_map(section)) {
            const auto& names = row.*list;
            if (names.empty())
                continue;
            std::string item = fmt::format("{} ({})", tooth, join(names, ", "));
            // The whole text is compared: tooth 16 with the same marks in two sections is listed
            // once, with different marks twice. The set takes a copy, so the item can still be
            // moved into the list afterwards.
            if (seen.insert(item).second)
                items.push_back(std::move(item));
        }
    }
    std::sort(items.begin(), items.end());
    return items.empty() ? std::string("None") : join(items, ", ");
}

void write_grade_line(std::string& out, const MobilityData& block, const ToothOrder& order) {
    const GradeMap grades = grade_map(block);
    for (std::size_t k = 0; k < order.size(); ++k) {
        // A tooth without a grade is kept apart from grade 0: "18:-" against "18:0".
        const auto it = grades.find(order[k]);
        if (it == grades.end())
            fmt::format_to(std::back_inserter(out), "{}:-", order[k]);
        else
            fmt::format_to(std::back_inserter(out), "{}:{}", order[k], it->second);
        out += cell_separator(k);
    }
    out += '\n';
}

void append_skipped(std::vector<std::uint8_t>& skipped, const PerioLLMResponse& chart,
                    std::string_view jaw, const ToothOrder& order) {
    // A jaw with no section at all was not charted, so it adds nothing; otherwise all its teeth
    // would be reported as skipped.
    const SectionRefs sections = jaw_sections(chart.sections, jaw);
    if (sections.empty())
        return;
    for (std::uint8_t tooth : order) {
        // One entry in any section of the jaw is enough, even one whose three values are null. A
        // tooth charted in a Poc section but not in the Rec section is therefore not skipped.
        const bool charted = std::any_of(sections.begin(), sections.end(), [&](const auto* s) {
            return std::any_of(s->measurements.begin(), s->measurements.end(),
                               [&](const auto& e) { return e.tooth == tooth; });
        });
        if (!charted)
            skipped.push_back(tooth);
    }
}

}  // namespace

// Only entries count: a section or mobility block with an empty list does not, nor do missing
// teeth or warnings.
bool chart_has_measurements(const PerioLLMResponse& chart) {
    for (const auto& s : chart.sections)
        if (!s.measurements.empty())
            return true;
    for (const auto& m : chart.mobility)
        if (!m.measurements.empty())
            return true;
    return false;
}

std::string format_site_value(SiteValue value) {
    return value ? std::to_string(static_cast<int>(*value)) : std::string("-");
}

std::vector<std::string> teeth_to_strings(const std::vector<std::uint8_t>& teeth) {
    std::vector<std::string> out;
    out.reserve(teeth.size());
    for (auto t : teeth)
        out.push_back(std::to_string(static_cast<int>(t)));
    return out;
}

void write_section_block(std::string& out, const PerioSectionData& section,
                         const ToothOrder& order) {
    // A tooth given twice is one tooth with all that was dictated for it, as it is typed.
    const ToothRowMap teeth = tooth_row_map(section);
    // The count is of merged teeth, so a tooth dictated twice in the section adds one.
    fmt::format_to(std::back_inserter(out), "{} ({} charted teeth):\n", perio_row_label(section),
                   teeth.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto e = teeth.find(order[k]);
        // The readings stand side by side without a separator: 3, unmeasured, 4 on tooth 16 gives
        // "16: 3-4". An entry with three nulls looks the same as a tooth with no entry, "16: ---".
        if (e != teeth.end())
            fmt::format_to(std::back_inserter(out), "{}: {}{}{}", order[k],
                           format_site_value(e->second.values[0]),
                           format_site_value(e->second.values[1]),
                           format_site_value(e->second.values[2]));
        else
            fmt::format_to(std::back_inserter(out), "{}: ---", order[k]);
        out += cell_separator(k);
    }
    out += '\n';
}

std::string format_perio_summary(const PerioLLMResponse& chart, const PerioJawLayout& layout) {
    std::string out;
    // Only saves regrowth while appending; the text may become longer.
    out.reserve(2048);

    // Sections are picked by exact jaw text, so one with any other jaw gets no block. A jaw
    // without sections gets no title either.
    const SectionRefs upper = upper_sections(chart.sections);
    if (!upper.empty()) {
        out += "**Upper Jaw:**\n";
        for (const auto* s : upper)
            write_section_block(out, *s, UPPER_TOOTH_ORDER);
        out += '\n';
    }
    const SectionRefs lower = lower_sections(chart.sections);
    if (!lower.empty()) {
        out += "**Lower Jaw:**\n";
        for (const auto* s : lower)
            write_section_block(out, *s, LOWER_TOOTH_ORDER);
        out += '\n';
    }

    // Blocks appear in chart order, and two blocks of one jaw give two rows. A block with an
    // unknown jaw is passed over together with its closing blank line.
    for (const auto& block : chart.mobility) {
        // Named as the typing progress names the row.
        if (block.jaw == "upper") {
            out += fmt::format("**{}:**\n", mobility_row_label(true, layout));
            write_grade_line(out, block, UPPER_TOOTH_ORDER);
        } else if (block.jaw == "lower") {
            out += fmt::format("**{}:**\n", mobility_row_label(false, layout));
            write_grade_line(out, block, LOWER_TOOTH_ORDER);
        } else {
            continue;
        }
        out += '\n';
    }

    out += "**Missing Teeth:** ";
    out += chart.missing_teeth.empty() ? std::string("None") : join_teeth(chart.missing_teeth);
    out += '\n';

    // Both jaws are gathered before anything is written, so the heading appears only when there is
    // a tooth to name, with upper teeth first.
    std::vector<std::uint8_t> skipped;
    append_skipped(skipped, chart, "upper", UPPER_TOOTH_ORDER);
    append_skipped(skipped, chart, "lower", LOWER_TOOTH_ORDER);
    if (!skipped.empty()) {
        out += "**Skipped Teeth (no values):** ";
        out += join_teeth(skipped);
        out += '\n';
    }

    out += "**Suppuration:** ";
    out += marker_items(chart, &ToothRowEntry::suppuration);
    out += '\n';
    out += "**Bleeding:** ";
    out += marker_items(chart, &ToothRowEntry::bleeding);
    out += '\n';
    // These markers also stand in the two lists above, which leave none out; this line repeats
    // them with the reason no row takes them.
    if (const auto untyped = untyped_markers(chart); !untyped.empty()) {
        out += "**Markers that cannot be entered:** ";
        out += describe_untyped_markers(untyped);
        out += '\n';
    }

    if (!chart.warnings.empty()) {
        out += "\n**Warnings:** ";
        out += join(chart.warnings, "; ");
        out += '\n';
    }
    return out;
}

}  // namespace kelm::workflow::perio
