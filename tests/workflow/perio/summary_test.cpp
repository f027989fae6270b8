/*
 * Pins the text that format_perio_summary() makes of a chart, and what chart_has_measurements()
 * counts as a measurement. Each test fills a PerioLLMResponse through the fixture helpers and
 * compares either the full text or the piece it is about. The text runs from the jaw rows through
 * mobility, missing and skipped teeth to the markers and the warnings. A row lists the sixteen
 * teeth of a jaw in chart order, with a bar at the midline.
 */
#include "workflow/perio/summary.hpp"

#include <gtest/gtest.h>

#include "workflow/perio/fixtures.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;

TEST(PerioSummary, OneUpperRowWithMissingTooth) {
    PerioLLMResponse chart;
    // The unmeasured middle value of 17 becomes a dash, so 2, NA, 3 reads "2-3", and the tooth
    // still counts as charted. Tooth 16 stands in both the missing and the skipped list, and no
    // lower tooth is called skipped because no lower row was given.
    chart.sections = {section("upper", "poc", "buccal", {tooth(18, 3, 2, 3), tooth(17, 2, NA, 3)})};
    chart.missing_teeth = {16};
    EXPECT_EQ(format_perio_summary(chart),
              "**Upper Jaw:**\n"
              "Upper Poc Buccal (2 charted teeth):\n"
              "18: 323  17: 2-3  16: ---  15: ---  14: ---  13: ---  12: ---  11: ---  |  "
              "21: ---  22: ---  23: ---  24: ---  25: ---  26: ---  27: ---  28: ---\n"
              "\n"
              "**Missing Teeth:** 16\n"
              "**Skipped Teeth (no values):** 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, "
              "28\n"
              "**Suppuration:** None\n"
              "**Bleeding:** None\n");
}

TEST(PerioSummary, FullChartPiecesInOrder) {
    PerioLLMResponse chart;
    // The input order is deliberately not the output order: the lower section comes first here but
    // is printed after the upper ones, and 12 is given before 14 but stands after it in the row.
    // Values are joined without a separator, so 10, 11, -3 reads "1011-3".
    chart.sections = {
        section("lower", "rec", "lingual", {tooth(48, 0, 1, 0, {}, {"distolingual"})}),
        section("upper", "poc", "buccal",
                {tooth(12, 10, 11, -3, {"mesiobuccal", "midbuccal"}), tooth(14, 1, 1, 1)}),
        section("upper", "rec", "buccal", {tooth(14, 0, 0, 0, {"distobuccal"})}),
    };
    // The mobility blocks appear in the order given, lower before upper, unlike the sections.
    // Tooth 48 is graded twice and the later 3 replaces the 1. The entry for "Upper" with a
    // capital is left out, so 11 shows grade 0 and not 2; a grade of 0 is printed as 0, while an
    // ungraded tooth gets a dash.
    chart.mobility = {mobility("lower", {{48, 1}, {31, 2}, {48, 3}}), mobility("upper", {{11, 0}}),
                      mobility("Upper", {{11, 2}})};
    // A repeated missing tooth is printed as often as it was given, but stands once in the skipped
    // list.
    chart.missing_teeth = {38, 38};
    chart.warnings = {"BOP 23: need surface/row", "SUP 16: need surface/row"};
    const std::string text = format_perio_summary(chart);
    // A value in one row is enough to keep a tooth off the skipped list: 12 has values only in the
    // Poc row. Mobility does not count, so 31 is listed despite its grade 2. That leaves 14 upper
    // teeth (16 without 14 and 12) and 15 lower ones (16 without 48).
    EXPECT_EQ(text,
              "**Upper Jaw:**\n"
              "Upper Poc Buccal (2 charted teeth):\n"
              "18: ---  17: ---  16: ---  15: ---  14: 111  13: ---  12: 1011-3  11: ---  |  "
              "21: ---  22: ---  23: ---  24: ---  25: ---  26: ---  27: ---  28: ---\n"
              "Upper Rec Buccal (1 charted teeth):\n"
              "18: ---  17: ---  16: ---  15: ---  14: 000  13: ---  12: ---  11: ---  |  "
              "21: ---  22: ---  23: ---  24: ---  25: ---  26: ---  27: ---  28: ---\n"
              "\n"
              "**Lower Jaw:**\n"
              "Lower Rec Lingual (1 charted teeth):\n"
              "48: 010  47: ---  46: ---  45: ---  44: ---  43: ---  42: ---  41: ---  |  "
              "31: ---  32: ---  33: ---  34: ---  35: ---  36: ---  37: ---  38: ---\n"
              "\n"
              "**Lower Mobility (Lingual):**\n"
              "48:3  47:-  46:-  45:-  44:-  43:-  42:-  41:-  |  "
              "31:2  32:-  33:-  34:-  35:-  36:-  37:-  38:-\n"
              "\n"
              "**Upper Mobility (Palatal):**\n"
              "18:-  17:-  16:-  15:-  14:-  13:-  12:-  11:0  |  "
              "21:-  22:-  23:-  24:-  25:-  26:-  27:-  28:-\n"
              "\n"
              "**Missing Teeth:** 38, 38\n"
              "**Skipped Teeth (no values):** 18, 17, 16, 15, 13, 11, 21, 22, 23, 24, 25, 26, 27, "
              "28, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38\n"
              "**Suppuration:** 48 (distolingual)\n"
              "**Bleeding:** 12 (mesiobuccal, midbuccal), 14 (distobuccal)\n"
              "\n"
              "**Warnings:** BOP 23: need surface/row; SUP 16: need surface/row\n");
}

TEST(PerioSummary, MarkerItemsAreUniqueTextsSortedAsText) {
    PerioLLMResponse chart;
    // Tooth 16 has the same site in both sections and is listed once. Tooth 14 has a different
    // site in each, which gives two items, and the text order puts distobuccal before mesiobuccal
    // although it was given later.
    chart.sections = {
        section("upper", "poc", "buccal",
                {tooth(21, 1, 1, 1, {"mesiobuccal"}), tooth(14, 1, 1, 1, {"mesiobuccal"}),
                 tooth(16, 1, 1, 1, {"mesiobuccal"})}),
        section("upper", "rec", "buccal",
                {tooth(16, 0, 0, 0, {"mesiobuccal"}), tooth(14, 0, 0, 0, {"distobuccal"})}),
        // Left out of the rows and the skipped list, but its markers are shown.
        section("Upper", "poc", "palatal", {tooth(11, 1, 1, 1, {}, {"midpalatal"})}),
    };
    const std::string text = format_perio_summary(chart);
    EXPECT_NE(text.find("**Bleeding:** 14 (distobuccal), 14 (mesiobuccal), 16 (mesiobuccal), "
                        "21 (mesiobuccal)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("**Suppuration:** 11 (midpalatal)\n"), std::string::npos);
    EXPECT_EQ(text.find("Upper Poc Palatal"), std::string::npos);
}

TEST(PerioSummary, RepeatedToothShowsWhatIsTyped) {
    PerioLLMResponse chart;
    // Tooth 16 merges site by site: 3, 2, 3 followed by 4, NA, 4 gives 4, 2, 4. The heading
    // therefore counts two teeth, not three entries.
    chart.sections = {section("upper", "poc", "buccal",
                              {tooth(16, 3, 2, 3, {"mesiobuccal"}),
                               tooth(16, 4, NA, 4, {"distobuccal"}), tooth(15, 1, 1, 1)})};
    const std::string text = format_perio_summary(chart);
    // One tooth with all that was dictated for it: the later readings where given, the earlier
    // where the later entry has none, the markers of both entries.
    EXPECT_NE(text.find("Upper Poc Buccal (2 charted teeth):\n"), std::string::npos) << text;
    EXPECT_NE(text.find("16: 424  15: 111"), std::string::npos) << text;
    // Within one item the sites keep the order in which they were given; sorting them would put
    // distobuccal first.
    EXPECT_NE(text.find("**Bleeding:** 16 (mesiobuccal, distobuccal)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("cannot be entered"), std::string::npos) << text;
}

TEST(PerioSummary, MobilityRowsAreNamedAsTheTypingNamesThem) {
    PerioLLMResponse chart;
    chart.mobility = {mobility("upper", {{16, 2}}), mobility("lower", {{46, 1}})};
    // The empty layout names the mobility rows Palatal and Lingual. A layout that gives those two
    // locations moves both names to Buccal, so the heading depends on the layout passed and not on
    // the chart alone.
    const struct {
        PerioJawLayout layout;
        const char* upper;
        const char* lower;
    } cases[] = {
        {{}, "**Upper Mobility (Palatal):**\n", "**Lower Mobility (Lingual):**\n"},
        {{UpperJawLocation::Palatal, LowerJawLocation::Lingual},
         "**Upper Mobility (Buccal):**\n",
         "**Lower Mobility (Buccal):**\n"},
    };
    for (const auto& c : cases) {
        const std::string text = format_perio_summary(chart, c.layout);
        EXPECT_NE(text.find(c.upper), std::string::npos) << text;
        EXPECT_NE(text.find(c.lower), std::string::npos) << text;
    }
}

TEST(PerioSummary, MarkersThatCannotBeEnteredAreNamed) {
    PerioLLMResponse chart;
    chart.missing_teeth = {17};
    // Each marker fails for its own reason: the capital M keeps "Mesiobuccal" from matching a site
    // name, and 17 is in the missing list.
    chart.sections = {
        section("upper", "poc", "buccal",
                {tooth(16, 3, 2, 3, {"Mesiobuccal"}), tooth(17, NA, NA, NA, {}, {"midbuccal"})})};
    const std::string text = format_perio_summary(chart);
    // The refused marker of 16 still stands in the Bleeding line. Searching for both lines as one
    // string also pins that the second follows directly, with no blank line between.
    EXPECT_NE(text.find("**Bleeding:** 16 (Mesiobuccal)\n**Markers that cannot be entered:** "
                        "16 bleeding Mesiobuccal (not a site of that tooth on that surface), "
                        "17 suppuration midbuccal (the tooth was dictated as missing)\n"),
              std::string::npos)
        << text;
}

TEST(PerioSummary, MobilityOnlyChart) {
    PerioLLMResponse chart;
    chart.mobility = {mobility("upper", {{16, 2}})};
    EXPECT_TRUE(chart_has_measurements(chart));
    // Without any section there are neither jaw rows nor a skipped list, though fifteen upper
    // teeth have no grade.
    EXPECT_EQ(format_perio_summary(chart),
              "**Upper Mobility (Palatal):**\n"
              "18:-  17:-  16:2  15:-  14:-  13:-  12:-  11:-  |  "
              "21:-  22:-  23:-  24:-  25:-  26:-  27:-  28:-\n"
              "\n"
              "**Missing Teeth:** None\n"
              "**Suppuration:** None\n"
              "**Bleeding:** None\n");
}

TEST(PerioSummary, WhatCountsAsAMeasurement) {
    PerioLLMResponse empty;
    EXPECT_FALSE(chart_has_measurements(empty));
    PerioLLMResponse only_lists;
    // A section without teeth and a mobility entry without grades hold no measurement, and neither
    // missing teeth nor warnings count as one.
    only_lists.sections = {section("upper", "poc", "buccal", {})};
    only_lists.mobility = {mobility("lower", {})};
    only_lists.missing_teeth = {18};
    only_lists.warnings = {"x"};
    EXPECT_FALSE(chart_has_measurements(only_lists));
    PerioLLMResponse capital_mobility;
    // The two functions differ on a jaw name with a capital: the grade counts as a measurement,
    // yet the summary prints no row for it. A true answer therefore does not promise a row in the
    // text.
    capital_mobility.mobility = {mobility("Upper", {{11, 1}})};
    EXPECT_TRUE(chart_has_measurements(capital_mobility));
    EXPECT_EQ(format_perio_summary(capital_mobility),
              "**Missing Teeth:** None\n**Suppuration:** None\n**Bleeding:** None\n");
}

TEST(PerioSummary, SiteValuesAndToothLists) {
    // An unmeasured site must stay distinct from a measured 0. The other values include both ends
    // of a signed byte, -128 and 127.
    EXPECT_EQ(format_site_value(NA), "-");
    EXPECT_EQ(format_site_value(0), "0");
    EXPECT_EQ(format_site_value(-2), "-2");
    EXPECT_EQ(format_site_value(-128), "-128");
    EXPECT_EQ(format_site_value(127), "127");
    // The numbers are converted as they are, with no check that they name a tooth: 0 and 255 pass
    // through.
    EXPECT_EQ(teeth_to_strings({18, 0, 255}), (std::vector<std::string>{"18", "0", "255"}));
}

}  // namespace
}  // namespace kelm::workflow::perio
