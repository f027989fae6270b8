#include <gtest/gtest.h>

#include "workflow/perio/e2e_fixture.hpp"
#include "workflow/perio/summary.hpp"

namespace kelm::workflow::perio::e2e {
namespace {

using namespace fixtures;
using base::json::Value;
using U = UpperJawLocation;
using L = LowerJawLocation;

TEST_F(PerioRun, FullMouthChartIsSavedCellForCell) {
    const PerioLLMResponse chart = full_mouth_chart();
    chart_and_check(chart, {});
    // The summary went to the user before anything was typed.
    const auto messages = app_.host().events_named("workflow:message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload["message"], Value(format_perio_summary(chart)));
    const auto done = complete();
    EXPECT_EQ(done["success"], Value(true));
    EXPECT_EQ(done["error"], Value());
    EXPECT_EQ(app_.host().events_named("workflow:started").at(0).payload["total_nodes"], Value(18));
}

class PerioLayouts : public PerioRun, public ::testing::WithParamInterface<PerioJawLayout> {};

TEST_P(PerioLayouts, FullMouthChartUnderEveryLayout) {
    chart_and_check(full_mouth_chart(), GetParam());
    EXPECT_TRUE(thinks(GetParam().upper_top == U::Buccal ? "Entering Upper Mobility (Palatal)..."
                                                         : "Entering Upper Mobility (Buccal)..."));
    EXPECT_TRUE(thinks(GetParam().lower_top == L::Buccal ? "Entering Lower Mobility (Lingual)..."
                                                         : "Entering Lower Mobility (Buccal)..."));
}

INSTANTIATE_TEST_SUITE_P(AllFour, PerioLayouts,
                         ::testing::Values(PerioJawLayout{U::Buccal, L::Buccal},
                                           PerioJawLayout{U::Palatal, L::Buccal},
                                           PerioJawLayout{U::Buccal, L::Lingual},
                                           PerioJawLayout{U::Palatal, L::Lingual}));

// Missing teeth first, in the middle and last in each order, some right after a tooth whose last
// site is unmeasured (left with a Right arrow, which does not pass over missing teeth).
TEST_F(PerioRun, MissingTeethAtEveryPlaceOfEachOrder) {
    PerioLLMResponse chart;
    chart.missing_teeth = {18, 14, 21, 28, 48, 44, 31, 38};
    chart.sections = {
        section(
            "upper", "poc", "buccal",
            {tooth(17, 3, 2, 3), tooth(16, 2, 2, 2), tooth(15, 4, 3, NA, {"mesiobuccal"}),
             tooth(13, 2, 1, 2), tooth(11, 1, 1, NA), tooth(22, 2, 2, 2), tooth(27, 3, NA, NA)}),
        section("upper", "rec", "palatal",
                {tooth(17, 1, NA, 1), tooth(15, 0, 0, NA, {}, {"distopalatal"}), tooth(13, 0, 1, 0),
                 tooth(11, NA, NA, NA, {"mesiopalatal"}), tooth(22, 1, 1, 1), tooth(27, 0, 0, 0)}),
        section("lower", "poc", "lingual",
                {tooth(47, 2, 2, NA), tooth(45, 3, 3, NA), tooth(43, 2, 2, 2), tooth(41, 1, NA, NA),
                 tooth(32, 2, 3, 2), tooth(37, 4, 4, NA)}),
        section("lower", "rec", "buccal",
                {tooth(47, 0, 0, 0), tooth(45, 1, 1, 1), tooth(32, 0, NA, 0), tooth(37, 2, 2, 2)}),
    };
    chart.mobility = {mobility("upper", {{17, 1}, {15, 2}, {13, 0}, {22, 1}, {27, 3}}),
                      mobility("lower", {{47, 2}, {45, 1}, {32, 0}, {37, 1}})};
    chart_and_check(chart, {});
    EXPECT_TRUE(
        thinks("Missing teeth (identified from dictation): 18, 14, 21, 28, 48, 44, 31, 38"));
}

TEST_F(PerioRun, MissingToothGivenReadingsIsNotTyped) {
    PerioLLMResponse chart;
    chart.missing_teeth = {16};
    chart.sections = {section("upper", "poc", "buccal",
                              {tooth(17, 3, 3, 3), tooth(16, 5, 5, 5), tooth(15, 2, 2, 2)})};
    chart.mobility = {mobility("upper", {{17, 1}, {16, 2}, {15, 3}})};
    chart_and_check(chart, {});
    EXPECT_TRUE(
        thinks("Upper Poc Buccal: readings of teeth dictated as missing are not typed: 16"));
    EXPECT_TRUE(
        thinks("Upper Mobility (Palatal): grades of teeth dictated as missing are not typed: 16"));
}

TEST_F(PerioRun, RepeatedTeethAndRecBeforePoc) {
    PerioLLMResponse chart;
    chart.sections = {
        // Rec first: the buccal markers go into the Rec row, for the teeth it charts.
        section("upper", "rec", "buccal",
                {tooth(16, 0, 1, 0, {"midbuccal"}), tooth(16, 2, 2, 2, {"distobuccal"}),
                 tooth(15, 1, 1, 1)}),
        section("upper", "poc", "buccal",
                {tooth(16, 3, 2, 3, {"mesiobuccal"}), tooth(14, 4, 4, 4, {"distobuccal"}),
                 tooth(15, 3, 3, 3), tooth(15, 2, NA, 2)}),
        section("lower", "poc", "lingual", {tooth(36, 5, 5, 5), tooth(36, NA, 6, NA)}),
    };
    chart_and_check(chart, {});
    // Tooth 16 is the third of the row; its cells run disto, mid, mesio.
    const auto& rec = desktop_.exact.saved_chart()->panes.at("32014");
    EXPECT_EQ(rec[6].value, 2);     // from the later entry of 16
    EXPECT_TRUE(rec[8].bleeding);   // mesiobuccal, from the Poc section's entry of 16
    EXPECT_TRUE(rec[7].bleeding);   // midbuccal, from the Rec section's first entry
    EXPECT_FALSE(rec[6].bleeding);  // distobuccal of the Rec section's second entry: not typed
    const auto& poc = desktop_.exact.saved_chart()->panes.at("32010");
    EXPECT_FALSE(poc[6].bleeding);
    EXPECT_FALSE(poc[14].bleeding);  // 14's marker: a tooth the Rec row does not chart
}

TEST_F(PerioRun, ReadingsAtTheEdgesAndOutOfRange) {
    PerioLLMResponse chart;
    chart.sections = {
        section("upper", "rec", "buccal",
                {tooth(18, 0, 9, 10), tooth(17, 19, -1, -9), tooth(16, 20, 3, -10),
                 tooth(15, 127, -128, 25)}),
        section("lower", "rec", "lingual", {tooth(38, -12, 4, 30)}),
    };
    chart.mobility = {mobility("lower", {{48, 12}, {47, 9}, {46, 4}})};
    chart_and_check(chart, {});
    EXPECT_TRUE(
        thinks("Upper Rec Buccal: readings outside -9 to 19 cannot be entered and are left "
               "empty: 16 distobuccal 20, 16 mesiobuccal -10, 15 distobuccal 127, "
               "15 midbuccal -128, 15 mesiobuccal 25"));
    EXPECT_TRUE(
        thinks("Lower Rec Lingual: readings outside -9 to 19 cannot be entered and are "
               "left empty: 38 mesiolingual -12, 38 distolingual 30"));
    EXPECT_TRUE(
        thinks("Lower Mobility (Lingual): grades of 10 or more cannot be entered and are "
               "typed as \"-\": 48 (12)"));
}

TEST_F(PerioRun, PerioDataAsEnvelopeText) {
    PerioLLMResponse chart;
    chart.sections = {section("lower", "poc", "buccal", {tooth(46, 3, 2, 3, {"midbuccal"})})};
    open_patient({});
    run("\n  {\"type\":\"perio\",\"schemaVersion\":\"1\",\"model\":\"gemini-2.5-pro\","
        "\"createdAt\":\"2025-03-07T10:00:00Z\",\"data\":" +
        base::json::to_text(chart) + "}  ");
    ASSERT_EQ(complete()["result"], Value("Perio chart saved successfully."));
    EXPECT_EQ(*desktop_.exact.saved_chart(), expected_chart(chart, {}));
}

TEST_F(PerioRun, NoPatientFileLeavesExactUntouched) {
    run(base::json::to_text(full_mouth_chart()));
    EXPECT_EQ(complete()["success"], Value(true));
    EXPECT_EQ(complete()["result"],
              Value("Please open a patient file first, then try perio charting again."));
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
    EXPECT_FALSE(desktop_.exact.perio_dialog_tree().has_value());
    EXPECT_TRUE(desktop_.sim->input_log().empty());
    EXPECT_TRUE(app_.host().events_named("workflow:message").empty());
}

TEST_F(PerioRun, NoMeasurementsLeavesExactUntouched) {
    for (const std::string& data :
         {std::string(R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal",)"
                      R"("measurements":[]}],"mobility":[{"jaw":"lower","measurements":[]}],)"
                      R"("missing_teeth":[18],"warnings":["BOP 23: need surface/row"]})"),
          std::string("   "), std::string("null")}) {
        app_.host().clear_records();
        desktop_.sim->clear_input_log();
        open_patient({});
        run(data);
        EXPECT_EQ(complete()["success"], Value(true));
        EXPECT_EQ(complete()["result"],
                  Value("No perio measurements detected in this appointment."));
        const auto messages = app_.host().events_named("workflow:message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].payload["message"],
                  Value("No perio measurements detected in this appointment's transcript."));
        EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
        EXPECT_FALSE(desktop_.exact.perio_dialog_tree().has_value());
        EXPECT_TRUE(desktop_.sim->input_log().empty()) << data;
    }
}

TEST_F(PerioRun, MalformedPerioDataFailsTheRunBeforeAnyClick) {
    open_patient({});
    run("{\"sections\": 3}");
    EXPECT_EQ(complete()["success"], Value(false));
    const std::string error = *complete()["error"].as_string();
    EXPECT_TRUE(error.starts_with("Variable error: Failed to deserialize perio_data: ")) << error;
    EXPECT_TRUE(desktop_.sim->input_log().empty());
}

}  // namespace
}  // namespace kelm::workflow::perio::e2e
