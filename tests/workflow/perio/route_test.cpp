#include "workflow/perio/route.hpp"

#include <gtest/gtest.h>

#include "workflow/perio/fixtures.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;

TEST(PerioRoute, NormalizesSpokenSurfaceWordsExactly) {
    const std::pair<const char*, const char*> cases[] = {
        {"bucal", "buccal"},     {"buccal", "buccal"},
        {"buckle", "buccal"},    {"buccle", "buccal"},
        {"facial", "buccal"},    {"palato", "palatal"},
        {"palatal", "palatal"},  {"palatial", "palatal"},
        {"pallatal", "palatal"}, {"lingual", "lingual"},
        {"linguae", "lingual"},  {"linkable", "lingual"},
        {"Buccal", "Buccal"},    {"buccal ", "buccal "},
        {"mesial", "mesial"},    {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_location(in), out) << in;
}

TEST(PerioRoute, RowIdsFollowTheJawLayout) {
    using U = UpperJawLocation;
    using L = LowerJawLocation;
    struct Case {
        PerioJawLayout layout;
        const char* jaw;
        const char* type;
        const char* location;
        std::optional<std::string_view> id;
    };
    const PerioJawLayout def{};
    const PerioJawLayout flipped{U::Palatal, L::Lingual};
    const Case cases[] = {
        {def, "upper", "poc", "buccal", "32010"},
        {def, "upper", "poc", "palatal", "32011"},
        {def, "upper", "rec", "buccal", "32014"},
        {def, "upper", "rec", "palatal", "32015"},
        {def, "lower", "poc", "buccal", "32012"},
        {def, "lower", "poc", "lingual", "32013"},
        {def, "lower", "rec", "buccal", "32016"},
        {def, "lower", "rec", "lingual", "32017"},
        {flipped, "upper", "poc", "palatal", "32010"},
        {flipped, "upper", "poc", "buccal", "32011"},
        {flipped, "upper", "rec", "palatal", "32014"},
        {flipped, "upper", "rec", "buccal", "32015"},
        {flipped, "lower", "poc", "lingual", "32012"},
        {flipped, "lower", "poc", "buccal", "32013"},
        {flipped, "lower", "rec", "lingual", "32016"},
        {flipped, "lower", "rec", "buccal", "32017"},
        {{U::Palatal, L::Buccal}, "lower", "poc", "buccal", "32012"},
        {{U::Buccal, L::Lingual}, "upper", "rec", "buccal", "32014"},
        {def, "upper", "poc", "facial", "32010"},
        {def, "upper", "poc", "palatial", "32011"},
        {def, "lower", "rec", "linkable", "32017"},
        // No row: wrong surface for the jaw, unknown words, capitals, blanks.
        {def, "upper", "poc", "lingual", std::nullopt},
        {def, "lower", "poc", "palatal", std::nullopt},
        {def, "upper", "poc", "mesial", std::nullopt},
        {def, "Upper", "poc", "buccal", std::nullopt},
        {def, "upper", "POC", "buccal", std::nullopt},
        {def, "upper", "poc", "Buccal", std::nullopt},
        {def, "upper", "poc", "buccal ", std::nullopt},
        {def, "upper", "mobility", "buccal", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = section(c.jaw, c.type, c.location, {});
        EXPECT_EQ(perio_row_automation_id(s, c.layout), c.id)
            << c.jaw << " " << c.type << " " << c.location;
    }
}

TEST(PerioRoute, LabelsCapitaliseKnownWordsAndKeepOthers) {
    EXPECT_EQ(perio_row_label(section("upper", "poc", "facial", {})), "Upper Poc Buccal");
    EXPECT_EQ(perio_row_label(section("lower", "rec", "linguae", {})), "Lower Rec Lingual");
    EXPECT_EQ(perio_row_label(section("UPPER", "POC", "BUCCAL", {})), "UPPER POC BUCCAL");
    EXPECT_EQ(perio_row_label(section("upper", "poc", "mesial", {})), "Upper Poc mesial");
}

TEST(PerioRoute, JawListsAreExactAndInOrder) {
    const std::vector<PerioSectionData> all = {
        section("upper", "poc", "buccal", {}), section("lower", "poc", "buccal", {}),
        section("Upper", "rec", "buccal", {}), section("upper", "rec", "palatal", {})};
    const SectionRefs upper = upper_sections(all);
    ASSERT_EQ(upper.size(), 2u);
    EXPECT_EQ(upper[0], &all[0]);
    EXPECT_EQ(upper[1], &all[3]);
    ASSERT_EQ(lower_sections(all).size(), 1u);
}

TEST(PerioRoute, LaterEntryOfAToothReplacesItsReadings) {
    const auto s =
        section("upper", "poc", "buccal",
                {tooth(16, 3, 2, 3, {"mesiobuccal"}), tooth(15, 1, 1, 1), tooth(16, 4, NA, 5)});
    const ToothRowMap map = tooth_row_map(s);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(16), (ToothRowEntry{{4, NA, 5}, {}, {}}));
}

TEST(PerioRoute, PrimarySectionGetsTheGroupsMarkersOthersNone) {
    const std::vector<PerioSectionData> all = {
        section("upper", "poc", "buccal", {tooth(16, 3, 2, 3, {"mesiobuccal"})}),
        section("upper", "poc", "palatal", {tooth(16, 2, 2, 2, {"midpalatal"})}),
        section("upper", "rec", "facial",
                {tooth(16, 0, 1, 0, {"distobuccal", "mesiobuccal"}, {"midbuccal"}),
                 tooth(15, 0, 0, 0, {"mesiobuccal"})}),
    };
    EXPECT_TRUE(is_primary_section(all[0], all));
    EXPECT_TRUE(is_primary_section(all[1], all));
    EXPECT_FALSE(is_primary_section(all[2], all));
    EXPECT_EQ(first_row_group_index(all[2], all), 0u);
    EXPECT_EQ(row_group_sections(all[0], all).size(), 2u);

    const ToothRowMap poc = section_typing_input(all[0], all);
    EXPECT_EQ(poc.at(16).bleeding, (std::vector<std::string>{"distobuccal", "mesiobuccal"}));
    EXPECT_EQ(poc.at(16).suppuration, (std::vector<std::string>{"midbuccal"}));
    EXPECT_EQ(poc.at(16).values, (std::array<SiteValue, 3>{3, 2, 3}));

    // The Rec section types readings only; 15's marker has no tooth in the primary row.
    const ToothRowMap rec = section_typing_input(all[2], all);
    EXPECT_TRUE(rec.at(16).bleeding.empty());
    EXPECT_TRUE(rec.at(16).suppuration.empty());
    EXPECT_TRUE(rec.at(15).bleeding.empty());
}

TEST(PerioRoute, RecBeforePocIsThePrimary) {
    const std::vector<PerioSectionData> all = {
        section("lower", "rec", "lingual", {tooth(46, 0, 1, 0)}),
        section("lower", "poc", "lingual",
                {tooth(46, 3, 2, 3, {"mesiolingual"}), tooth(45, 2, 2, 2, {"midlingual"})}),
    };
    EXPECT_TRUE(is_primary_section(all[0], all));
    EXPECT_FALSE(is_primary_section(all[1], all));
    const ToothRowMap rec = section_typing_input(all[0], all);
    EXPECT_EQ(rec.at(46).bleeding, (std::vector<std::string>{"mesiolingual"}));
    EXPECT_EQ(rec.count(45), 0u);
}

TEST(PerioRoute, CapitalisedFirstMemberStaysPrimaryAndTakesTheMarkersWithIt) {
    const std::vector<PerioSectionData> all = {
        section("upper", "POC", "buccal", {tooth(11, 1, 1, 1, {"midbuccal"})}),
        section("upper", "rec", "buccal", {tooth(11, 0, 0, 0, {"midbuccal"})}),
    };
    EXPECT_TRUE(is_primary_section(all[0], all));
    EXPECT_FALSE(is_primary_section(all[1], all));
    EXPECT_TRUE(section_typing_input(all[1], all).at(11).bleeding.empty());
}

TEST(PerioRoute, MarkersOfARepeatedToothComeFromItsFirstEntry) {
    const std::vector<PerioSectionData> all = {
        section("upper", "poc", "buccal",
                {tooth(16, 3, 2, 3, {"mesiobuccal"}), tooth(16, 4, 4, 4, {"distobuccal"})}),
    };
    const ToothRowMap input = section_typing_input(all[0], all);
    EXPECT_EQ(input.at(16).values, (std::array<SiteValue, 3>{4, 4, 4}));
    EXPECT_EQ(input.at(16).bleeding, (std::vector<std::string>{"mesiobuccal"}));
}

TEST(PerioRoute, SectionOutsideTheListCountsAsPrimary) {
    const std::vector<PerioSectionData> all = {section("upper", "poc", "buccal", {})};
    const auto copy = all[0];
    EXPECT_TRUE(is_primary_section(copy, all));
}

TEST(PerioRoute, GradeMapKeepsTheLastGradeOfATooth) {
    const GradeMap m = grade_map(mobility("upper", {{16, 1}, {26, 2}, {16, 3}}));
    EXPECT_EQ(m, (GradeMap{{16, 3}, {26, 2}}));
}

}  // namespace
}  // namespace kelm::workflow::perio
