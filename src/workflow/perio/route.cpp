#include "workflow/perio/route.hpp"

#include <algorithm>
#include <set>

namespace kelm::workflow::perio {

namespace {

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

std::string perio_row_label(const PerioSectionData& section) {
    const std::string location = normalize_location(section.location);
    std::string label(capitalised(section.jaw));
    label += ' ';
    label += capitalised(section.type);
    label += ' ';
    label += capitalised(location);
    return label;
}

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

ToothRowMap tooth_row_map(const PerioSectionData& section) {
    ToothRowMap map;
    for (const auto& e : section.measurements)
        map.insert_or_assign(e.tooth, e.row);
    return map;
}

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

std::optional<std::size_t> first_row_group_index(const PerioSectionData& section,
                                                 const std::vector<PerioSectionData>& all) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (is_same_row_group(section, all[i]))
            return i;
    return std::nullopt;
}

bool is_primary_section(const PerioSectionData& section, const std::vector<PerioSectionData>& all) {
    std::optional<std::size_t> own;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (&all[i] == &section) {
            own = i;
            break;
        }
    }
    if (!own)
        return true;
    const auto first = first_row_group_index(section, all);
    return !first || *first == *own;
}

void merge_row_markers(const PerioSectionData& section, const std::vector<PerioSectionData>& all,
                       ToothRowMap& input) {
    const SectionRefs group = row_group_sections(section, all);
    for (auto& [tooth, entry] : input) {
        std::set<std::string> bleeding;
        std::set<std::string> suppuration;
        for (const PerioSectionData* member : group) {
            const auto it = std::find_if(member->measurements.begin(), member->measurements.end(),
                                         [t = tooth](const auto& e) { return e.tooth == t; });
            if (it == member->measurements.end())
                continue;
            bleeding.insert(it->row.bleeding.begin(), it->row.bleeding.end());
            suppuration.insert(it->row.suppuration.begin(), it->row.suppuration.end());
        }
        entry.bleeding.assign(bleeding.begin(), bleeding.end());
        entry.suppuration.assign(suppuration.begin(), suppuration.end());
    }
}

void clear_row_markers(ToothRowMap& input) {
    for (auto& [tooth, entry] : input) {
        entry.bleeding.clear();
        entry.suppuration.clear();
    }
}

ToothRowMap section_typing_input(const PerioSectionData& section,
                                 const std::vector<PerioSectionData>& all) {
    ToothRowMap input = tooth_row_map(section);
    if (is_primary_section(section, all))
        merge_row_markers(section, all, input);
    else
        clear_row_markers(input);
    return input;
}

GradeMap grade_map(const MobilityData& block) {
    GradeMap map;
    for (const auto& e : block.measurements)
        map.insert_or_assign(e.tooth, e.grade);
    return map;
}

}  // namespace kelm::workflow::perio
