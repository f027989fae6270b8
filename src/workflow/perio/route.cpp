/*
 * Turns the words of a dictated chart into the fixed spellings the rest of the code compares, maps
 * each section to the automation id of its dialog row, and decides which row types each bleeding
 * or suppuration mark. normalize_chart_words has to run first, because jaw and type are later
 * compared letter for letter. After it, repeated teeth can be folded together, and
 * section_typing_input gives a section's readings with the marks that belong in its row. Marks may
 * be dictated in one section and typed in another of the same jaw; untyped_markers names those
 * that reach no row. Sections are told apart by address, so the section passed must be an element
 * of the vector passed with it.
 */
#include "workflow/perio/route.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <tuple>

namespace kelm::workflow::perio {

namespace {

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// `word` as the one of `words` it differs from only in letter case, or unchanged.
void to_schema_word(std::string& word, std::initializer_list<std::string_view> words) {
    // A word that matches none is left as dictated, so the row lookup later finds no row for it
    // instead of a guessed one.
    for (auto w : words)
        if (ascii_iequals(word, w)) {
            word = std::string(w);
            return;
        }
}

// Tries the three sites of the tooth on that surface and compares exactly, so mark names must
// already have gone through normalize_marks.
bool is_site_of(std::uint8_t tooth, std::string_view location, std::string_view name) {
    for (int site = 0; site < 3; ++site)
        if (compound_site_name(tooth, site, location) == name)
            return true;
    return false;
}

// An unknown jaw gives an empty view, which callers test for before using it as a surface.
std::string_view inner_surface(std::string_view jaw) {
    if (jaw == "upper")
        return "palatal";
    if (jaw == "lower")
        return "lingual";
    return {};
}

// Goes by the tooth number, not by the jaw of the section the tooth was dictated in.
bool is_upper_tooth(std::uint8_t tooth) {
    return std::find(UPPER_TOOTH_ORDER.begin(), UPPER_TOOTH_ORDER.end(), tooth) !=
           UPPER_TOOTH_ORDER.end();
}

// A surface word as the schema has it for a site of `tooth`: "labial" and "facial" are the outer
// surface, "lingual" on an upper tooth its inner (palatal) one; empty when the word is no surface.
std::string_view schema_surface(std::string_view word, std::uint8_t tooth) {
    if (word == "labial" || word == "facial")
        return "buccal";
    // Must come before the loop, which would accept "lingual" unchanged. The returned views point
    // at literals, so they outlive the word passed in.
    if (word == "lingual" && is_upper_tooth(tooth))
        return "palatal";
    for (std::string_view surface : {"buccal", "palatal", "lingual"})
        if (word == surface)
            return surface;
    return {};
}

// Rewrites marks in place as prefix plus surface. "MidLingual" on an upper tooth is lowered to
// "midlingual", split into "mid" and "lingual", and becomes "midpalatal". A mark with another
// prefix or an unknown surface keeps its text and letter case.
void normalize_marks(std::vector<std::string>& marks, std::uint8_t tooth) {
    for (auto& mark : marks) {
        const std::string lower = ascii_lower(mark);
        for (std::string_view prefix : {"mesio", "mid", "disto"}) {
            if (!lower.starts_with(prefix))
                continue;
            const std::string_view surface =
                schema_surface(std::string_view(lower).substr(prefix.size()), tooth);
            if (!surface.empty()) {
                mark = std::string(prefix) + std::string(surface);
                break;
            }
        }
    }
}

// Keeps the order of first mention and drops exact repeats. Two spellings of one mark would both
// stay, which is why marks are normalized before entries are merged.
void add_marks(std::vector<std::string>& to, const std::vector<std::string>& marks) {
    for (const auto& m : marks)
        if (std::find(to.begin(), to.end(), m) == to.end())
            to.push_back(m);
}

// A later entry of a tooth adds what it gives: a reading stands (a correction wins), a null
// leaves the earlier reading, and its marks join the earlier ones.
void merge_entry(ToothRowEntry& into, const ToothRowEntry& later) {
    // Each site is decided alone: 3, null, 4 followed by null, 5, 2 gives 3, 5, 2.
    for (std::size_t site = 0; site < into.values.size(); ++site)
        if (later.values[site])
            into.values[site] = later.values[site];
    add_marks(into.bleeding, later.bleeding);
    add_marks(into.suppuration, later.suppuration);
}

// An unknown word comes back as a view of the caller's own text, so the result must not outlive
// the argument.
std::string_view capitalised(std::string_view word) {
    if (word == "upper")
        return "Upper";
    if (word == "lower")
        return "Lower";
    if (word == "poc")
        return "Poc";
    if (word == "rec")
        return "Rec";
    if (word == "buccal")
        return "Buccal";
    if (word == "palatal")
        return "Palatal";
    if (word == "lingual")
        return "Lingual";
    return word;
}

}  // namespace

// Maps known mishearings to the surface word and returns anything else as it is. It expects lower
// case and knows neither "labial" nor "inner"; normalize_chart_words deals with those, since
// "inner" needs the jaw.
std::string normalize_location(std::string_view location) {
    static constexpr std::string_view buccal[] = {"bucal", "buccal", "buckle", "buccle", "facial"};
    static constexpr std::string_view palatal[] = {"palato", "palatal", "palatial", "pallatal"};
    static constexpr std::string_view lingual[] = {"lingual", "linguae", "linkable"};
    for (auto w : buccal)
        if (location == w)
            return "buccal";
    for (auto w : palatal)
        if (location == w)
            return "palatal";
    for (auto w : lingual)
        if (location == w)
            return "lingual";
    return std::string(location);
}

void normalize_chart_words(PerioLLMResponse& chart) {
    for (auto& section : chart.sections) {
        // The jaw is settled before the location because "inner" and "lingual" depend on it:
        // "Upper" with "Inner" becomes "upper" with "palatal". Done the other way round, "Upper"
        // would match no jaw and "Inner" would stay.
        to_schema_word(section.jaw, {"upper", "lower"});
        to_schema_word(section.type, {"poc", "rec"});
        const std::string lower = ascii_lower(section.location);
        const std::string surface = lower == "labial" ? "buccal" : normalize_location(lower);
        if (lower == "inner" && !inner_surface(section.jaw).empty())
            section.location = std::string(inner_surface(section.jaw));
        else if (surface == "lingual" && section.jaw == "upper")
            section.location = "palatal";
        else if (surface == "buccal" || surface == "palatal" || surface == "lingual")
            section.location = surface;
        // Marks are resolved by their own tooth, so "lingual" on an upper tooth turns into
        // "palatal" whatever the section's location says.
        for (auto& e : section.measurements) {
            normalize_marks(e.row.bleeding, e.tooth);
            normalize_marks(e.row.suppuration, e.tooth);
        }
    }
    for (auto& block : chart.mobility)
        to_schema_word(block.jaw, {"upper", "lower"});
}

// Returns no id when jaw, type or surface is unknown, or when the surface does not exist in that
// jaw, such as "palatal" in the lower one. The ids are views of literals and stay valid.
std::optional<std::string_view> perio_row_automation_id(const PerioSectionData& section,
                                                        const PerioJawLayout& layout) {
    const std::string location = normalize_location(section.location);
    const bool upper = section.jaw == "upper";
    if (!upper && section.jaw != "lower")
        return std::nullopt;
    const std::string_view inner = upper ? "palatal" : "lingual";
    if (location != "buccal" && location != inner)
        return std::nullopt;
    const bool poc = section.type == "poc";
    if (!poc && section.type != "rec")
        return std::nullopt;

    // A row is on top when "is buccal" and "buccal is on top" agree. An upper palatal Poc row with
    // buccal on top compares false with true, so it is the lower row, "32011"; with palatal on top
    // both are false and it is "32010".
    bool on_top = false;
    if (upper)
        on_top = (location == "buccal") == (layout.upper_top == UpperJawLocation::Buccal);
    else
        on_top = (location == "buccal") == (layout.lower_top == LowerJawLocation::Buccal);

    if (upper && poc)
        return on_top ? "32010" : "32011";
    if (upper)
        return on_top ? "32014" : "32015";
    if (poc)
        return on_top ? "32012" : "32013";
    return on_top ? "32016" : "32017";
}

// Builds a text such as "Upper Poc Buccal". It does not check that such a row exists: unknown
// words go into the label as they stand.
std::string perio_row_label(const PerioSectionData& section) {
    const std::string location = normalize_location(section.location);
    std::string label(capitalised(section.jaw));
    label += ' ';
    label += capitalised(section.type);
    label += ' ';
    label += capitalised(location);
    return label;
}

// The result points into `sections`, so it is valid only while that vector lives and is not
// reallocated.
SectionRefs jaw_sections(const std::vector<PerioSectionData>& sections, std::string_view jaw) {
    SectionRefs out;
    for (const auto& s : sections)
        if (s.jaw == jaw)
            out.push_back(&s);
    return out;
}

SectionRefs upper_sections(const std::vector<PerioSectionData>& sections) {
    return jaw_sections(sections, "upper");
}

SectionRefs lower_sections(const std::vector<PerioSectionData>& sections) {
    return jaw_sections(sections, "lower");
}

// Leaves one entry per tooth within a section or mobility block, in order of first mention. Two
// sections for the same row are not joined with each other.
void merge_repeated_teeth(PerioLLMResponse& chart) {
    for (auto& section : chart.sections) {
        std::vector<ToothMeasurementEntry> merged;
        for (const auto& e : section.measurements) {
            auto at = std::find_if(merged.begin(), merged.end(),
                                   [&](const auto& m) { return m.tooth == e.tooth; });
            // A new tooth starts as an empty row and is then merged like a repeat, which also
            // removes marks repeated within a single entry. Inserting may move the elements, so
            // the iterator is taken anew from insert.
            if (at == merged.end())
                at = merged.insert(merged.end(), ToothMeasurementEntry{e.tooth, {}});
            merge_entry(at->row, e.row);
        }
        section.measurements = std::move(merged);
    }
    for (auto& block : chart.mobility) {
        std::vector<MobilityToothEntry> merged;
        for (const auto& e : block.measurements) {
            auto at = std::find_if(merged.begin(), merged.end(),
                                   [&](const auto& m) { return m.tooth == e.tooth; });
            // Unlike a site reading, a later grade replaces the earlier one without a check for
            // null.
            if (at == merged.end())
                merged.push_back(e);
            else
                at->grade = e.grade;
        }
        block.measurements = std::move(merged);
    }
}

// Merges repeated teeth by the same rule as merge_repeated_teeth, so the result does not depend on
// that having run.
ToothRowMap tooth_row_map(const PerioSectionData& section) {
    ToothRowMap map;
    for (const auto& e : section.measurements)
        merge_entry(map[e.tooth], e.row);
    return map;
}

// Only the candidate's type is tested. A section compared with itself therefore answers whether it
// is a Poc or Rec section, and other functions here use it that way.
bool is_same_row_group(const PerioSectionData& section, const PerioSectionData& candidate) {
    return candidate.jaw == section.jaw &&
           normalize_location(candidate.location) == normalize_location(section.location) &&
           (ascii_iequals(candidate.type, "poc") || ascii_iequals(candidate.type, "rec"));
}

SectionRefs row_group_sections(const PerioSectionData& section,
                               const std::vector<PerioSectionData>& all) {
    SectionRefs out;
    for (const auto& s : all)
        if (is_same_row_group(section, s))
            out.push_back(&s);
    return out;
}

// The default layout will do: the layout picks which of two ids a row has, not whether it has one.
bool is_typed_section(const PerioSectionData& section) {
    return perio_row_automation_id(section, PerioJawLayout{}).has_value();
}

namespace {

// An entry counts even when it holds no readings, so a tooth dictated with marks alone is still
// charted.
bool charts(const PerioSectionData& section, std::uint8_t tooth) {
    return std::any_of(section.measurements.begin(), section.measurements.end(),
                       [&](const auto& e) { return e.tooth == tooth; });
}

// The group of a section that is itself of no kind still holds the Poc and Rec sections of its
// surface; a section outside `all` stands for itself too.
SectionRefs group_with_self(const PerioSectionData& section,
                            const std::vector<PerioSectionData>& all) {
    SectionRefs group = row_group_sections(section, all);
    // Found by address, not by content. A copy of an element counts as outside `all` and goes to
    // the front of the group, where it comes first in the choice of the marks' row.
    if (std::find(group.begin(), group.end(), &section) == group.end()) {
        bool in_all = false;
        for (const auto& s : all)
            in_all |= &s == &section;
        if (!in_all)
            group.insert(group.begin(), &section);
    }
    return group;
}

}  // namespace

// Tries buccal first, then the jaw's inner surface; empty means the name is no site of this tooth
// on either.
std::string_view mark_surface(std::string_view jaw, std::uint8_t tooth, std::string_view name) {
    for (std::string_view surface : {std::string_view("buccal"), inner_surface(jaw)})
        if (!surface.empty() && is_site_of(tooth, surface, name))
            return surface;
    return {};
}

namespace {

// Where a dictated mark goes: the surface it names a site of, else its own section's surface.
std::string mark_home(const PerioSectionData& dictated_in, std::uint8_t tooth,
                      std::string_view name) {
    // A name that is no site at all stays with the section it was dictated in, so untyped_reason
    // can still report it there.
    const std::string_view named = mark_surface(dictated_in.jaw, tooth, name);
    return named.empty() ? normalize_location(dictated_in.location) : std::string(named);
}

// The sections whose marks may belong on the section's surface: its own row group first, then
// the jaw's other Poc and Rec sections.
SectionRefs mark_sources(const PerioSectionData& section,
                         const std::vector<PerioSectionData>& all) {
    SectionRefs sources = group_with_self(section, all);
    // The whole jaw is searched because a mark dictated in the palatal section may name a buccal
    // site. The search in `sources` keeps the section's own group from being listed twice.
    for (const auto& s : all)
        if (s.jaw == section.jaw && is_same_row_group(s, s) &&
            std::find(sources.begin(), sources.end(), &s) == sources.end())
            sources.push_back(&s);
    return sources;
}

}  // namespace

ToothMarkers group_markers(const PerioSectionData& section,
                           const std::vector<PerioSectionData>& all, std::uint8_t tooth) {
    const std::string surface = normalize_location(section.location);
    // Sets, so a mark dictated in both the Poc and the Rec section of a surface comes out once;
    // names are returned sorted, not in dictated order.
    std::set<std::string> bleeding;
    std::set<std::string> suppuration;
    for (const PerioSectionData* source : mark_sources(section, all)) {
        for (const auto& e : source->measurements) {
            if (e.tooth != tooth)
                continue;
            for (const auto& name : e.row.bleeding)
                if (mark_home(*source, tooth, name) == surface)
                    bleeding.insert(name);
            for (const auto& name : e.row.suppuration)
                if (mark_home(*source, tooth, name) == surface)
                    suppuration.insert(name);
        }
    }
    return {{bleeding.begin(), bleeding.end()}, {suppuration.begin(), suppuration.end()}};
}

const PerioSectionData* marker_row_section(const PerioSectionData& section,
                                           const std::vector<PerioSectionData>& all,
                                           std::uint8_t tooth) {
    // The first typed row that charts the tooth takes its marks. With Poc (teeth 11, 12) before
    // Rec (12, 13), the marks of 12 go to the Poc row and those of 13 to the Rec row. Null means
    // no row of this surface charts the tooth.
    for (const PerioSectionData* member : group_with_self(section, all))
        if (is_typed_section(*member) && charts(*member, tooth))
            return member;
    return nullptr;
}

ToothRowMap section_typing_input(const PerioSectionData& section,
                                 const std::vector<PerioSectionData>& all) {
    ToothRowMap input = tooth_row_map(section);
    for (auto& [tooth, entry] : input) {
        // Compares addresses, so `section` must be the element of `all` itself. A copy would be
        // its own first choice and claim marks that the original's group already types in another
        // row.
        if (marker_row_section(section, all, tooth) == &section) {
            ToothMarkers m = group_markers(section, all, tooth);
            entry.bleeding = std::move(m.bleeding);
            entry.suppuration = std::move(m.suppuration);
        } else {
            // Another row of the group types these marks, or none can; left here they could be
            // typed twice.
            entry.bleeding.clear();
            entry.suppuration.clear();
        }
    }
    return input;
}

namespace {

// Why a marker of `tooth` in `section` reaches no cell, or empty when a row types it.
std::string untyped_reason(const PerioSectionData& section,
                           const std::vector<PerioSectionData>& all,
                           const std::vector<std::uint8_t>& missing, std::uint8_t tooth,
                           std::string_view name) {
    // The checks run from the section down to the single site, and the first that fails gives the
    // reason.
    if (!is_same_row_group(section, section))
        return "its section is neither Poc nor Rec";
    // A mark naming a site of the jaw's other surface is typed in that surface's row.
    const std::string home = mark_home(section, tooth, name);
    const PerioSectionData* of_home = &section;
    if (home != normalize_location(section.location)) {
        of_home = nullptr;
        // Any Poc or Rec section of that surface will do, as marker_row_section then searches its
        // whole group for a row that charts the tooth.
        for (const auto& s : all)
            if (!of_home && s.jaw == section.jaw && is_same_row_group(s, s) &&
                normalize_location(s.location) == home)
                of_home = &s;
        if (!of_home)
            return "no row of EXACT charts this tooth on that surface";
    }
    const PerioSectionData* row = marker_row_section(*of_home, all, tooth);
    if (!row)
        return "no row of EXACT charts this tooth on that surface";
    const ToothOrder& order = tooth_order_for_jaw(row->jaw);
    if (std::find(order.begin(), order.end(), tooth) == order.end())
        return "the tooth is not in that jaw";
    if (std::find(missing.begin(), missing.end(), tooth) != missing.end())
        return "the tooth was dictated as missing";
    // A name that is no site of either surface kept its own section as home and ends here.
    if (!is_site_of(tooth, normalize_location(row->location), name))
        return "not a site of that tooth on that surface";
    return {};
}

}  // namespace

std::vector<UntypedMarker> untyped_markers(const PerioLLMResponse& chart) {
    std::vector<UntypedMarker> out;
    std::set<std::tuple<std::string, std::string, std::uint8_t, std::string, std::string>> seen;
    for (const auto& section : chart.sections) {
        for (const auto& e : section.measurements) {
            for (const auto* kind : {"bleeding", "suppuration"}) {
                const auto& names =
                    std::string_view(kind) == "bleeding" ? e.row.bleeding : e.row.suppuration;
                for (const auto& name : names) {
                    // The key holds the surface the mark belongs to, not the section it came from,
                    // so one dictated in both Poc and Rec is looked at once.
                    if (!seen.insert({section.jaw, mark_home(section, e.tooth, name), e.tooth, kind,
                                      name})
                             .second)
                        continue;
                    std::string why =
                        untyped_reason(section, chart.sections, chart.missing_teeth, e.tooth, name);
                    if (!why.empty())
                        out.push_back({e.tooth, kind, name, std::move(why)});
                }
            }
        }
    }
    return out;
}

// Gives, for example, "16 bleeding midbuccal (the tooth was dictated as missing)", with further
// marks after a comma; no markers give an empty text.
std::string describe_untyped_markers(const std::vector<UntypedMarker>& markers) {
    std::string out;
    for (const auto& m : markers) {
        if (!out.empty())
            out += ", ";
        // Converted to text first, because appending a small integer to a string would add the
        // character with that code.
        out += std::to_string(m.tooth);
        out += ' ';
        out += m.kind;
        out += ' ';
        out += m.surface;
        out += " (";
        out += m.reason;
        out += ')';
    }
    return out;
}

// The surface in brackets is the one that is not on top in that jaw: with buccal on top in the
// upper jaw the label is "Upper Mobility (Palatal)".
std::string mobility_row_label(bool upper, const PerioJawLayout& layout) {
    if (upper)
        return std::string("Upper Mobility (") +
               (layout.upper_top == UpperJawLocation::Buccal ? "Palatal" : "Buccal") + ")";
    return std::string("Lower Mobility (") +
           (layout.lower_top == LowerJawLocation::Buccal ? "Lingual" : "Buccal") + ")";
}

// The last grade of a repeated tooth wins, as in merge_repeated_teeth.
GradeMap grade_map(const MobilityData& block) {
    GradeMap map;
    for (const auto& e : block.measurements)
        map.insert_or_assign(e.tooth, e.grade);
    return map;
}

}  // namespace kelm::workflow::perio
