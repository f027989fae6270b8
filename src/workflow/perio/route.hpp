// From a chart section to one of EXACT's eight row panes, and the typing input of a section.
// Pure functions: nothing here touches the screen or keeps state.
//
// A tooth's markers on one jaw and surface are typed once: in the row of the first section of
// that surface (Poc or Rec, in any letter case) that EXACT has a row for and that charts the
// tooth, gathered from every entry of the tooth in every section of the surface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/perio/layout.hpp"
#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio {

// Typing input of a Poc or Rec row: tooth number to its readings and markers.
using ToothRowMap = std::map<std::uint8_t, ToothRowEntry>;
// Typing input of a mobility row: tooth number to grade.
using GradeMap = std::map<std::uint8_t, std::uint8_t>;

using SectionRefs = std::vector<const PerioSectionData*>;

// Spoken variants of the three surface words; anything else comes back unchanged.
std::string normalize_location(std::string_view location);

// The chart's words as the schema writes them, wherever that is beyond doubt: a jaw, kind,
// surface or mark that differs only in letter case, "inner" for the jaw's inner surface, "labial"
// (and, in a site name, "facial") for buccal and "lingual" for the upper jaw's palatal surface.
// Done once as the chart is read, so that routing, typing, the summary and the end text agree;
// any other word is left as dictated.
void normalize_chart_words(PerioLLMResponse& chart);

// The jaw's surface whose sites `name` names on `tooth`, or empty: a mark belongs there,
// whichever section it was dictated in.
std::string_view mark_surface(std::string_view jaw, std::uint8_t tooth, std::string_view name);

// "32010".."32017", or empty when the section names no EXACT row.
std::optional<std::string_view> perio_row_automation_id(const PerioSectionData& section,
                                                        const PerioJawLayout& layout);

// e.g. "Upper Poc Buccal"; unrecognised words are kept as they stand.
std::string perio_row_label(const PerioSectionData& section);

// Sections whose jaw is exactly "upper" / "lower", in list order.
SectionRefs upper_sections(const std::vector<PerioSectionData>& sections);
SectionRefs lower_sections(const std::vector<PerioSectionData>& sections);
SectionRefs jaw_sections(const std::vector<PerioSectionData>& sections, std::string_view jaw);

// One entry per tooth of each section, at the tooth's first place, holding all that was dictated
// for it (as `tooth_row_map` merges), and one grade per tooth of each mobility block (the later
// stands). Done once as the chart is read, so that every reader sees the same tooth.
void merge_repeated_teeth(PerioLLMResponse& chart);

// A tooth given more than once is merged site by site: a later reading stands, a null leaves the
// earlier one, and marks are united, each once.
ToothRowMap tooth_row_map(const PerioSectionData& section);

bool is_same_row_group(const PerioSectionData& section, const PerioSectionData& candidate);
SectionRefs row_group_sections(const PerioSectionData& section,
                               const std::vector<PerioSectionData>& all);
// Whether the section is typed into one of EXACT's rows (whatever the layout).
bool is_typed_section(const PerioSectionData& section);

struct ToothMarkers {
    std::vector<std::string> bleeding;  // sorted, no repeats
    std::vector<std::string> suppuration;
};
// The markers of `tooth` that belong on the section's surface, over every entry of the tooth in
// the jaw's Poc and Rec sections.
ToothMarkers group_markers(const PerioSectionData& section,
                           const std::vector<PerioSectionData>& all, std::uint8_t tooth);
// The section whose row types the markers of `tooth` for the section's row group, or null.
const PerioSectionData* marker_row_section(const PerioSectionData& section,
                                           const std::vector<PerioSectionData>& all,
                                           std::uint8_t tooth);

// The finished typing input of a section among the chart's sections: its readings (a tooth given
// twice merged, as `tooth_row_map` does) and the markers of the teeth whose markers it types.
ToothRowMap section_typing_input(const PerioSectionData& section,
                                 const std::vector<PerioSectionData>& all);

// A dictated marker that no row can take.
struct UntypedMarker {
    std::uint8_t tooth;
    std::string kind;     // "bleeding" or "suppuration"
    std::string surface;  // the marker's text as dictated
    std::string reason;
    friend bool operator==(const UntypedMarker&, const UntypedMarker&) = default;
};
// In chart order, each (tooth, kind, text) once.
std::vector<UntypedMarker> untyped_markers(const PerioLLMResponse& chart);
std::string describe_untyped_markers(const std::vector<UntypedMarker>& markers);

// "Upper Mobility (Palatal)" and the like: the surface that the layout does not put on top.
std::string mobility_row_label(bool upper, const PerioJawLayout& layout);

// Tooth to grade; a later entry of the same tooth replaces the earlier one.
GradeMap grade_map(const MobilityData& block);

}  // namespace kelm::workflow::perio
