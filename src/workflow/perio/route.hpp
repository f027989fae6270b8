// From a chart section to one of EXACT's eight row panes, and the typing input of a section.
// Pure functions: nothing here touches the screen or keeps state.
//
// Markers of one jaw and surface are typed into one row only: the row of the first Poc or Rec
// section of that surface (the group's primary), and only for the teeth that section charts.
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

// "32010".."32017", or empty when the section names no EXACT row.
std::optional<std::string_view> perio_row_automation_id(const PerioSectionData& section,
                                                        const PerioJawLayout& layout);

// e.g. "Upper Poc Buccal"; unrecognised words are kept as they stand.
std::string perio_row_label(const PerioSectionData& section);

// Sections whose jaw is exactly "upper" / "lower", in list order.
SectionRefs upper_sections(const std::vector<PerioSectionData>& sections);
SectionRefs lower_sections(const std::vector<PerioSectionData>& sections);
SectionRefs jaw_sections(const std::vector<PerioSectionData>& sections, std::string_view jaw);

// A later entry of the same tooth replaces the earlier one.
ToothRowMap tooth_row_map(const PerioSectionData& section);

bool is_same_row_group(const PerioSectionData& section, const PerioSectionData& candidate);
SectionRefs row_group_sections(const PerioSectionData& section,
                               const std::vector<PerioSectionData>& all);
std::optional<std::size_t> first_row_group_index(const PerioSectionData& section,
                                                 const std::vector<PerioSectionData>& all);
// By identity: a section that is not in `all` counts as primary.
bool is_primary_section(const PerioSectionData& section, const std::vector<PerioSectionData>& all);

// Primary section: each tooth's markers become the sorted union over the group's members.
void merge_row_markers(const PerioSectionData& section, const std::vector<PerioSectionData>& all,
                       ToothRowMap& input);
// Any other section: readings only.
void clear_row_markers(ToothRowMap& input);

// The finished typing input of a section among the chart's sections.
ToothRowMap section_typing_input(const PerioSectionData& section,
                                 const std::vector<PerioSectionData>& all);

// Tooth to grade; a later entry of the same tooth replaces the earlier one.
GradeMap grade_map(const MobilityData& block);

}  // namespace kelm::workflow::perio
