/*
 * Runs the perio charting workflow from start to end on the simulated desktop and compares what
 * the simulated EXACT saved with what was dictated. A typical test builds a chart, opens a patient
 * file, starts the run through the fixture and then reads the workflow events, the saved chart and
 * the input log. Some tests expect a saved chart and an exact end text, others a run that leaves
 * EXACT's chart alone. The tests that act during a run hold the simulated input after a number of
 * calls, do their part while the run is blocked, and must release the input before waiting for the
 * end.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/runtime/channel.hpp"
#include "workflow/perio/e2e_fixture.hpp"
#include "workflow/perio/summary.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow::perio::e2e {
namespace {

using namespace fixtures;
using base::json::Value;
using platform::Hwnd;
using U = UpperJawLocation;
using L = LowerJawLocation;

TEST_F(PerioRun, FullMouthChartIsSavedCellForCell) {
    const PerioLLMResponse chart = full_mouth_chart();
    // The default layout has Buccal on top in both jaws. The check covers both the end text with
    // its counts and each cell of the saved chart.
    chart_and_check(chart, {});
    // The summary went to the user before anything was typed.
    const auto messages = app_.host().events_named("workflow:message");
    // Exactly one message: the summary is sent once for the chart, not per section.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload["message"], Value(format_perio_summary(chart)));
    const auto done = complete();
    EXPECT_EQ(done["success"], Value(true));
    // A run that succeeds still has an `error` entry to compare, and it must be null.
    EXPECT_EQ(done["error"], Value());
    EXPECT_EQ(app_.host().events_named("workflow:started").at(0).payload["total_nodes"], Value(18));
}

// Joins the run fixture with a layout parameter. GoogleTest builds a new fixture object for each
// parameter, so every layout starts with its own desktop, clock and registry.
class PerioLayouts : public PerioRun, public ::testing::WithParamInterface<PerioJawLayout> {};

TEST_P(PerioLayouts, FullMouthChartUnderEveryLayout) {
    chart_and_check(full_mouth_chart(), GetParam());
    // The mobility label names the surface that is not on top: with Buccal on top it reads Palatal
    // for the upper jaw and Lingual for the lower. The saved panes are read back under the same
    // layout, so readings typed into the wrong one of two panes show up as differences.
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
    // Several rows leave the last site of a tooth unmeasured just before a missing one: 15 before
    // 14, 11 before 21, 45 before 44, 41 before 31, 27 before 28. If the caret went one tooth too
    // far or not far enough there, all later readings of the row would shift, and the cell
    // comparison would name them.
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
    // The three readings of 16 are reported as a single "16 pocket depth" and its grade
    // separately. The expected chart drops 16 altogether, so its cells must be empty while 17 and
    // 15 on either side are filled.
    chart_and_check(chart, {},
                    " Not entered: 16 pocket depth (dictated as "
                    "missing), 16 mobility (dictated as missing).");
    EXPECT_TRUE(
        thinks("Upper Poc Buccal: readings of teeth dictated as missing are not typed: 16"));
    EXPECT_TRUE(
        thinks("Upper Mobility (Palatal): grades of teeth dictated as missing are not typed: 16"));
}

TEST_F(PerioRun, RepeatedTeethAndRecBeforePoc) {
    PerioLLMResponse chart;
    // Later readings win site by site: the second Rec entry turns 16 into 2, 2, 2, while 15 in the
    // Poc row becomes 2, 3, 2 because its middle site is NA the second time. Likewise 36 ends as
    // 5, 6, 5. Tooth 14 is dictated ahead of 15, against the order of the row, and must still land
    // in its own cells.
    chart.sections = {
        section("upper", "rec", "buccal",
                {tooth(16, 0, 1, 0, {"midbuccal"}), tooth(16, 2, 2, 2, {"distobuccal"}),
                 tooth(15, 1, 1, 1)}),
        section("upper", "poc", "buccal",
                {tooth(16, 3, 2, 3, {"mesiobuccal"}), tooth(14, 4, 4, 4, {"distobuccal"}),
                 tooth(15, 3, 3, 3), tooth(15, 2, NA, 2)}),
        section("lower", "poc", "lingual", {tooth(36, 5, 5, 5), tooth(36, NA, 6, NA)}),
    };
    chart_and_check(chart, {});
    // Tooth 16 is the third of the row, its cells run disto, mid, mesio; the Rec row types it
    // first, so all three of its markers are there, and 14's in the Poc row, the only one with 14.
    const SavedChart saved = *desktop_.exact.saved_chart();
    // Pane 32014 is the upper Rec row on top, which is buccal under the default layout. Tooth 16
    // has index 2 in the row, so its cells start at 2 * 3 = 6.
    const auto& rec = saved.panes.at("32014");
    EXPECT_EQ(rec[6].value, 2);
    EXPECT_TRUE(rec[6].bleeding && rec[7].bleeding && rec[8].bleeding);
    const auto& poc = saved.panes.at("32010");
    // The markers belong to the surface, not to one row. A second copy in the Poc row would count
    // each mark twice in the end text.
    EXPECT_FALSE(poc[6].bleeding || poc[7].bleeding || poc[8].bleeding);
    // Tooth 14 has index 4, so its first cell is 4 * 3 = 12, the distal one on this side of the
    // mouth.
    EXPECT_TRUE(poc[12].bleeding);  // 14 distobuccal
}

// Markers that once reached no cell: each case saves every dictated marker, once.
TEST_F(PerioRun, EveryDictatedMarkerIsSaved) {
    // The marker's own name decides the surface it goes to: "distopalatal" given with the buccal
    // entry of 16 must end up on the palatal side. A marker dictated in both sections of a
    // surface, as mesiobuccal of 31 is, must be saved once.
    const struct {
        const char* what;
        std::vector<PerioSectionData> sections;
        // The same dictation as a model may write it, when it differs.
        std::vector<PerioSectionData> answered = {};
    } cases[] = {
        {"Rec before Poc, a tooth only the Poc section charts",
         {section("lower", "rec", "lingual", {tooth(46, 0, 1, 0, {}, {"midlingual"})}),
          section("lower", "poc", "lingual",
                  {tooth(46, 3, 2, 3, {"mesiolingual"}), tooth(45, 2, 2, 2, {"distolingual"})})}},
        {"a tooth's second entry",
         {section("upper", "poc", "palatal",
                  {tooth(24, 3, 3, 3, {"mesiopalatal"}),
                   tooth(24, 4, 4, 4, {"distopalatal"}, {"midpalatal"})})}},
        {"a section in the schema's words, the other one's in capitals",
         {section("upper", "poc", "buccal", {tooth(11, 4, 4, 4, {"midbuccal"})}),
          section("upper", "rec", "buccal", {tooth(11, 1, 1, 1, {}, {"distobuccal"})})},
         {section("upper", "POC", "buccal", {tooth(11, 4, 4, 4, {"MidBuccal"})}),
          section("Upper", "rec", "Buccal", {tooth(11, 1, 1, 1, {}, {"distobuccal"})})}},
        {"a mark dictated with the other surface's entry of its tooth",
         {section("upper", "poc", "buccal", {tooth(16, 3, 2, 3)}),
          section("upper", "poc", "palatal", {tooth(16, 2, 2, 2, {"distopalatal"})})},
         {section("upper", "poc", "buccal", {tooth(16, 3, 2, 3, {"distopalatal"})}),
          section("upper", "poc", "palatal", {tooth(16, 2, 2, 2)})}},
        {"markers in both sections of a surface",
         {section("lower", "poc", "buccal", {tooth(31, 2, 2, 2, {"mesiobuccal"})}),
          section("lower", "rec", "buccal", {tooth(31, 0, 0, 0, {"distobuccal", "mesiobuccal"})})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture waits for at least one completion event and reads the first one. Without
        // clearing, the previous case's event would end the wait at once and be checked in place
        // of this run's.
        app_.host().clear_records();
        PerioLLMResponse chart;
        chart.sections = c.sections;
        if (c.answered.empty()) {
            chart_and_check(chart, {});
        } else {
            // The run gets the chart as the model may write it, but the result is held against the
            // plain form. The expected view matches words exactly and would itself skip a section
            // whose jaw is "Upper".
            PerioLLMResponse answered;
            answered.sections = c.answered;
            open_patient({});
            run(base::json::to_text(answered));
            EXPECT_EQ(complete()["result"], base::json::Value(saved_with_count()));
            expect_saved_as_dictated(chart, {});
        }
        // No reading or marker may be reported as left out, whichever spelling was used.
        EXPECT_FALSE(thinks("cannot be entered"));
    }
}

TEST_F(PerioRun, ReadingsAtTheEdgesAndOutOfRange) {
    PerioLLMResponse chart;
    // 18 and 17 hold the ends of the range and values next to them, all of which are typed. 16 has
    // 20 and -10, one step outside on each side, with a 3 between them that must still go in. 127
    // and -128 are the limits of the stored type. Sites run from distal on 16 but from mesial on
    // 38, so the first reading of 38 is reported as mesiolingual.
    chart.sections = {
        section("upper", "rec", "buccal",
                {tooth(18, 0, 9, 10), tooth(17, 19, -1, -9), tooth(16, 20, 3, -10),
                 tooth(15, 127, -128, 25)}),
        section("lower", "rec", "lingual", {tooth(38, -12, 4, 30)}),
    };
    // 9 is the highest grade typed as a digit. 12 becomes "-", so it is named in the end text
    // although its cell is not empty.
    chart.mobility = {mobility("lower", {{48, 12}, {47, 9}, {46, 4}})};
    // Left empty, and named at the end.
    chart_and_check(chart, {},
                    " Not entered: 16 distobuccal recession 20, 16 "
                    "mesiobuccal recession -10, 15 "
                    "distobuccal recession 127, 15 midbuccal recession -128, 15 mesiobuccal "
                    "recession 25, 38 mesiolingual recession -12, 38 distolingual recession 30, "
                    "48 mobility 12 (entered as \"-\").");
    // The same readings are also announced row by row in the thinking events, without the word
    // "recession" because the row's name already says it.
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
    // The blank space around the envelope and the extra keys beside `data` must not matter when
    // the chart arrives as a workflow variable.
    run("\n  {\"type\":\"perio\",\"schemaVersion\":\"1\",\"model\":\"gemini-2.5-pro\","
        "\"createdAt\":\"2025-03-07T10:00:00Z\",\"data\":" +
        base::json::to_text(chart) + "}  ");
    ASSERT_EQ(complete()["result"], Value(saved_with_count()));
    expect_saved_as_dictated(chart, {});
}

// Two patients of the same name: the date of birth the page confirmed tells them apart.
struct BirthCase {
    // Also becomes the end of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    const char* shown;
    // With no value the variable is left out altogether, which is not the same as passing an empty
    // one.
    std::optional<std::string> confirmed;
    // Whether the run is expected to go on and save the chart.
    bool types;
};

// GoogleTest finds this by argument lookup and uses it in its output, which would otherwise show
// the raw bytes of the struct.
void PrintTo(const BirthCase& c, std::ostream* os) {
    *os << c.name;
}

class PatientBirths : public PerioRun, public ::testing::WithParamInterface<BirthCase> {};

TEST_P(PatientBirths, TheConfirmedDateOfBirthIsCheckedBeforeAnyKey) {
    const BirthCase& c = GetParam();
    const PerioLLMResponse chart = full_mouth_chart();
    // Opened directly on the simulated EXACT because the fixture's helper has a fixed name and
    // passes no date of birth.
    desktop_.exact.open_patient(
        "John Smith", std::vector<int>(chart.missing_teeth.begin(), chart.missing_teeth.end()),
        c.shown);
    std::map<std::string, std::string> variables = {{"perio_data", base::json::to_text(chart)},
                                                    {"raw_transcription", "upper poc buccal ..."},
                                                    {"exact_patient", "John Smith"}};
    if (c.confirmed)
        variables.emplace("exact_patient_dob", *c.confirmed);
    // The fixture's start() sends neither the patient's name nor the date, so the request is put
    // together here.
    auto id = commands::workflow::start_workflow(
        app_.handle(), registry_,
        {"system-perio-charting", std::move(variables), std::string("appt-1"), std::nullopt});
    ASSERT_TRUE(id.ok()) << id.error();
    wait_done();
    if (c.types) {
        EXPECT_EQ(complete()["result"], Value(saved_with_count()))
            << base::json::to_text(complete());
        expect_saved_as_dictated(chart, {});
        return;
    }
    // The names agree, so the refusal can come only from the dates, and the error has to show
    // both.
    EXPECT_EQ(complete()["success"], Value(false));
    EXPECT_EQ(
        complete()["error"],
        Value(
            "Step execution failed: EXACT shows the patient file of \"John Smith\" (date of birth "
            "07/11/1975), "
            "but the chart is for \"John Smith\" (date of birth 01/02/1980); nothing "
            "was typed"))
        << base::json::to_text(complete());
    // An empty input log rules out clicks as well as keys, so the patient must have been checked
    // before the dialog was asked for.
    EXPECT_TRUE(desktop_.sim->input_log().empty());
    EXPECT_FALSE(desktop_.exact.perio_dialog_tree().has_value());
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
}

// The confirmed date of "SameDate" has spaces around it, which must not count as a difference. In
// "NoDateGiven" a date is shown but there is nothing to compare it with, so the matching name is
// enough.
INSTANTIATE_TEST_SUITE_P(
    SameName, PatientBirths,
    ::testing::Values(BirthCase{"OtherDate", "07/11/1975", "01/02/1980", false},
                      BirthCase{"SameDate", "01/02/1980", " 01/02/1980 ", true},
                      // Older pages pass no date: the name decides.
                      BirthCase{"NoDateGiven", "07/11/1975", std::nullopt, true}),
    [](const ::testing::TestParamInfo<BirthCase>& p) { return std::string(p.param.name); });

TEST_F(PerioRun, NoPatientFileLeavesExactUntouched) {
    run(base::json::to_text(full_mouth_chart()));
    // No open patient is reported as a success whose result asks the user to open one, not as an
    // error.
    EXPECT_EQ(complete()["success"], Value(true));
    EXPECT_EQ(complete()["result"],
              Value("Please open a patient file first, then try perio charting again."));
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
    EXPECT_FALSE(desktop_.exact.perio_dialog_tree().has_value());
    EXPECT_TRUE(desktop_.sim->input_log().empty());
    // The patient is looked for before the summary goes out, so a full chart without a patient
    // sends no message.
    EXPECT_TRUE(app_.host().events_named("workflow:message").empty());
}

TEST_F(PerioRun, NoMeasurementsLeavesExactUntouched) {
    // Three ways to hold nothing: sections and mobility blocks without entries, blank text and
    // null. Missing teeth and warnings alone do not count as measurements.
    for (const std::string& data :
         {std::string(R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal",)"
                      R"("measurements":[]}],"mobility":[{"jaw":"lower","measurements":[]}],)"
                      R"("missing_teeth":[18],"warnings":["BOP 23: need surface/row"]})"),
          std::string("   "), std::string("null")}) {
        // Events and input pile up over the passes of this loop, so both are cleared before each
        // run; the counts and the empty log below would otherwise include the earlier ones.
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

// Every reading lies on a tooth dictated as missing or out of EXACT's range: the opened dialog is
// cancelled, EXACT keeps the chart it saved before, and the run fails saying what was not
// entered. A chart with one reading, or only marks, is still saved.
TEST_F(PerioRun, AChartWithNothingToEnterIsCancelledAndNotSaved) {
    // A chart is saved first so that the refused runs have something to leave unchanged. With no
    // earlier chart, "nothing saved" and "old chart kept" could not be told apart.
    PerioLLMResponse before;
    before.sections = {section("upper", "poc", "buccal", {tooth(11, 1, 2, 3)})};
    open_patient({});
    run(base::json::to_text(before));
    ASSERT_EQ(complete()["success"], Value(true));
    const auto saved_before = desktop_.exact.saved_chart();
    ASSERT_TRUE(saved_before.has_value());

    const struct {
        const char* what;
        PerioLLMResponse chart;
        // What the refusal names: the teeth and readings of the dictation. None: saved.
        std::vector<std::string> named;
    } cases[] = {
        {"all on teeth dictated missing",
         {{section("upper", "poc", "buccal", {tooth(16, 3, 2, 3)}),
           section("lower", "rec", "lingual", {tooth(36, 1, NA, 1, {"midlingual"})})},
          {mobility("upper", {{26, 1}})},
          {16, 26, 36},
          {}},
         {"16 ", "26 ", "36 ", "midlingual"}},
        {"all out of range",
         {{section("upper", "rec", "buccal", {tooth(15, 20, -10, 25)})}, {}, {}, {}},
         {"15 ", " 20", " -10", " 25"}},
        {"a mix",
         {{section("lower", "poc", "buccal", {tooth(46, 4, 4, 4), tooth(45, NA, 30, NA)})},
          {},
          {46},
          {}},
         {"46 ", "45 ", " 30"}},
        {"one reading beside them",
         {{section("upper", "poc", "buccal", {tooth(16, 3, 2, 3), tooth(15, 25, NA, 2)})},
          {},
          {16},
          {}},
         {}},
        {"marks only",
         {{section("upper", "poc", "buccal", {tooth(14, NA, NA, NA, {"distobuccal"})})},
          {},
          {},
          {}},
         {}},
    };
    // The order of the cases matters: the refused ones are compared with the chart saved at the
    // start, so the two that save a new chart have to come last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_.host().clear_records();
        desktop_.sim->clear_input_log();
        const auto saved_earlier = desktop_.exact.saved_chart();
        open_patient(c.chart.missing_teeth);
        run(base::json::to_text(c.chart));
        const Value done = complete();
        if (c.named.empty()) {
            EXPECT_EQ(done["success"], Value(true)) << base::json::to_text(done);
            // The chart must differ from the one held just before this run, which shows that a new
            // save took place and the old chart was not simply still there.
            EXPECT_NE(desktop_.exact.saved_chart(), saved_earlier);
            continue;
        }
        EXPECT_EQ(done["success"], Value(false)) << base::json::to_text(done);
        // The error is null when a run succeeds, and there is then no string to dereference. The
        // fallback lets the checks below fail with a message instead of crashing.
        const std::string error = done["error"].as_string() ? *done["error"].as_string() : "";
        EXPECT_EQ(error.find("saved successfully"), std::string::npos) << error;
        const auto not_entered = error.find("Not entered: ");
        ASSERT_NE(not_entered, std::string::npos) << error;
        // The search starts at "Not entered: ", so a number earlier in the text cannot satisfy it.
        // The spaces in the needles keep "16 " from matching the start of a longer number.
        for (const auto& n : c.named)
            EXPECT_NE(error.find(n, not_entered), std::string::npos) << n << " in " << error;
        EXPECT_NE(error.find("closed with \"Cancel\""), std::string::npos) << error;
        // A handle of 0 means that no perio dialog is open.
        EXPECT_EQ(desktop_.exact.perio_dialog(), 0u);
        EXPECT_EQ(desktop_.exact.saved_chart(), saved_before);
        // Clicks are allowed, since the dialog is opened and cancelled with them, but with nothing
        // to enter no key may be pressed.
        for (const auto& e : desktop_.sim->input_log())
            EXPECT_NE(e.kind, platform::sim::InputRecord::Kind::Key);
    }
}

TEST_F(PerioRun, MalformedPerioDataFailsTheRunBeforeAnyClick) {
    // With a patient open, the failure can only come from the data and not from the missing
    // patient file.
    open_patient({});
    run("{\"sections\": 3}");
    EXPECT_EQ(complete()["success"], Value(false));
    const std::string error = *complete()["error"].as_string();
    // The reader's own message is passed on behind "Variable error: ", so the user sees why the
    // chart was refused.
    EXPECT_TRUE(error.starts_with("Variable error: Failed to deserialize perio_data: ")) << error;
    EXPECT_TRUE(desktop_.sim->input_log().empty());
}

// Teeth of a pane that hold any reading, mark or grade.
std::size_t filled_teeth(const std::vector<ChartCell>& cells) {
    std::size_t n = 0;
    // A row of readings has three cells per tooth (48 / 16) and a mobility row one (16 / 16), so
    // the same count works for both.
    const std::size_t per = cells.size() / 16;
    for (std::size_t t = 0; t < 16; ++t)
        for (std::size_t k = 0; k < per; ++k)
            if (cells[t * per + k] != ChartCell{}) {
                // One filled cell is enough; leaving the inner loop keeps a tooth with three
                // readings from counting as three.
                ++n;
                break;
            }
    return n;
}

// EXACT answers "OK" with a message box over the dialog, which stays open under it: the chart
// is not saved, and the run must not say it is.
TEST_F(PerioRun, AMessageBoxOverTheDialogAfterOkIsNoSave) {
    const PerioLLMResponse chart = full_mouth_chart();
    open_patient(chart.missing_teeth);
    // Has to be set before the run, because the box answers the "OK" that the run presses at its
    // end.
    desktop_.exact.refuse_save_with_message_box(
        "The chart could not be saved: the record is locked");
    run(base::json::to_text(chart));

    EXPECT_EQ(complete()["success"], Value(false));
    const std::string error =
        complete()["error"].as_string() ? *complete()["error"].as_string() : "";
    EXPECT_NE(error.find("EXACT did not close the Add Perio Chart dialog after \"OK\""),
              std::string::npos)
        << error;
    // The text of the box itself must reach the user, as it holds the only reason EXACT gives.
    EXPECT_NE(error.find("the record is locked"), std::string::npos) << error;
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
    // The dialog is left open here, unlike in the cancelled runs, so what was typed is still on
    // the screen.
    EXPECT_NE(desktop_.exact.perio_dialog(), 0u);
}

TEST_F(PerioRun, ACancelWhileTypingStopsAfterTheToothInProgress) {
    const PerioLLMResponse chart = full_mouth_chart();
    open_patient(chart.missing_teeth);
    // The click into the first row and a few of its keys go through; the next call waits.
    desktop_.sim->hold_input(6);
    // start() and not run(): run() waits for the end, which cannot come while the input is held.
    auto id = start(base::json::to_text(chart));
    ASSERT_TRUE(id.ok()) << id.error();
    // Once the run is blocked on its next input call, the cells stand still and can be counted.
    desktop_.sim->wait_input_held();
    const auto* first = desktop_.exact.row("32010");
    ASSERT_NE(first, nullptr);
    const std::size_t typed_before = filled_teeth(first->cells());
    // Cancelled before the input is released. The other way round, the run could type more teeth
    // before it saw the cancel, and the bound below would not hold.
    commands::workflow::cancel_workflow(app_.handle(), registry_, *id);
    desktop_.sim->release_input();
    wait_done();

    EXPECT_EQ(complete()["success"], Value(false));
    EXPECT_EQ(complete()["error"],
              Value("The chart was stopped before \"OK\". The Add Perio Chart dialog was closed "
                    "with \"Cancel\"; nothing of this chart was saved in EXACT"));
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
    EXPECT_EQ(desktop_.exact.perio_dialog(), 0u);
    // At most the tooth in progress was finished; no other row was touched.
    const auto cells = desktop_.exact.last_dialog_cells();
    ASSERT_TRUE(cells.has_value());
    // Read from the cells kept of the last dialog, because the dialog and its rows are gone by
    // now.
    const std::size_t typed_after = filled_teeth(cells->panes.at("32010"));
    EXPECT_GE(typed_after, typed_before);
    // The held tooth may already have a filled cell and be in the first count, or be empty and
    // appear only after the release. So the count grows by 0 or 1.
    EXPECT_LE(typed_after, typed_before + 1);
    for (const char* pane :
         {"32011", "32012", "32013", "32014", "32015", "32016", "32017", "32024", "32025"})
        EXPECT_EQ(filled_teeth(cells->panes.at(pane)), 0u) << pane;
}

// A key press of another program or of the user moved the keyboard focus to another field of
// the dialog: the row stops before its next tooth instead of typing into that field.
TEST_F(PerioRun, TheFocusLeavingTheRowStopsTheTyping) {
    const PerioLLMResponse chart = full_mouth_chart();
    open_patient(chart.missing_teeth);
    desktop_.sim->hold_input(6);
    auto id = start(base::json::to_text(chart));
    ASSERT_TRUE(id.ok()) << id.error();
    desktop_.sim->wait_input_held();
    {
        // The run works on another thread, so the window tree is only touched under the
        // simulator's lock. The block ends the lock before the input is released.
        std::lock_guard lock(desktop_.sim->mutex());
        auto* ok = desktop_.sim->root(desktop_.exact.perio_dialog()).find_by_name(u"OK");
        ASSERT_NE(ok, nullptr);
        desktop_.sim->set_focus(*ok);
    }
    const std::size_t typed_before = desktop_.sim->typed_text().size();
    desktop_.sim->release_input();
    wait_done();

    EXPECT_EQ(complete()["success"], Value(false));
    const std::string error = *complete()["error"].as_string();
    // Only the start and the end of the message are checked, because the number of the tooth
    // between them depends on where the typing stood.
    EXPECT_TRUE(
        error.starts_with("Step execution failed: The keyboard focus is no longer in "
                          "EXACT's chart row 32010: stopped typing before tooth"))
        << error;
    EXPECT_TRUE(
        error.ends_with("The Add Perio Chart dialog was closed with \"Cancel\"; nothing "
                        "of this chart was saved in EXACT"))
        << error;
    // At most the rest of the tooth in progress went on (three signed readings, two markers).
    EXPECT_LE(desktop_.sim->typed_text().size(), typed_before + 8);
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
}

TEST_F(PerioRun, ACancelBeforeTheFirstNodeLeavesExactWhereItIs) {
    const Hwnd other = desktop_.sim->create_window({.title = u"Notes"});
    open_patient({});
    // With another window in front, the foreground check at the end shows whether the run brought
    // EXACT forward.
    desktop_.sim->activate(other);
    auto [sender, receiver] = base::runtime::channel<std::string>(1);
    // The context is made by hand and the task called directly, because start_workflow would begin
    // the run before a cancel could be set.
    auto ctx =
        context::make_context(static_cast<std::int64_t>(desktop_.main), app_.handle(),
                              "system-perio-charting", "exec-cancelled", std::move(receiver), 18);
    context::set_variable(ctx, "perio_data", base::json::to_text(full_mouth_chart()));
    // Set before the context is moved into the task, so the very first check for a cancel already
    // sees it.
    ctx.cancelled->store(true);
    const Workflow* w = find_system_workflow("system-perio-charting");
    ASSERT_NE(w, nullptr);
    commands::workflow::run_workflow_task(
        {std::move(ctx), app_.handle(), *w->root, w->name, "exec-cancelled", w->id, registry_});
    // No wait is needed, as the task runs on this thread. The text is shorter than after a cancel
    // during typing: no dialog was opened, so there is none to report as closed.
    EXPECT_EQ(complete()["error"], Value("The chart was stopped before \"OK\""));
    EXPECT_EQ(desktop_.sim->foreground(), other);
    EXPECT_TRUE(desktop_.sim->input_log().empty());
}

TEST_F(PerioRun, ASecondPerioStartWhileOneTypesIsRefused) {
    const PerioLLMResponse chart = full_mouth_chart();
    open_patient(chart.missing_teeth);
    // Holding the input keeps the first run active for as long as the second start needs;
    // otherwise it might end first and the second would rightly be accepted.
    desktop_.sim->hold_input(20);
    auto first = start(base::json::to_text(chart));
    ASSERT_TRUE(first.ok()) << first.error();
    desktop_.sim->wait_input_held();
    // Compared again after the refusal to show that the second start sent no input of its own.
    const auto typed = desktop_.sim->input_log();

    auto second = start(base::json::to_text(chart));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(),
              "A perio chart is already being typed into EXACT by the run \"Perio Charting\" (" +
                  *first + "); wait for it to end, or cancel it, before starting another");
    // Nothing of the second run exists, and the first has not been touched.
    EXPECT_EQ(registry_.active(), 1u);
    EXPECT_EQ(app_.host().events_named("workflow:started").size(), 1u);
    EXPECT_EQ(desktop_.sim->input_log(), typed);

    desktop_.sim->release_input();
    wait_done();
    ASSERT_EQ(complete()["result"], Value(saved_with_count()));
    expect_saved_as_dictated(chart, {});

    // Once it has ended, the next run may type.
    auto third = start(base::json::to_text(chart));
    ASSERT_TRUE(third.ok()) << third.error();
    // The completion event of the first run is still recorded, so the wait is for two.
    wait_done(2);
}

// Another program holds the foreground and covers the screen: EXACT comes up behind it, and the
// run ends without a key typed.
TEST_F(PerioRun, WithExactNotInFrontNothingIsTyped) {
    const auto pid = desktop_.sim->add_process(u"fullscreen.exe");
    // The window covers the whole screen and belongs to another process, so a click meant for
    // EXACT lands on it.
    const Hwnd other = desktop_.sim->create_window(
        {.title = u"Presentation", .rect = {0, 0, 1920, 1080}, .process_id = pid});
    open_patient({});
    desktop_.sim->activate(other);
    // While the lock is on, the run's attempt to bring EXACT to the front has no effect.
    desktop_.sim->set_foreground_lock(true);
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal", {tooth(18, 3, 2, 3)})};
    run(base::json::to_text(chart));
    desktop_.sim->set_foreground_lock(false);

    EXPECT_EQ(complete()["success"], Value(false));
    // The focus at the start leaves EXACT behind the program, whose window takes the clicks.
    EXPECT_EQ(desktop_.sim->foreground(), other) << base::json::to_text(complete());
    // Typed text is checked rather than the whole input log, since clicks may have been sent and
    // taken by the covering window.
    EXPECT_EQ(desktop_.sim->typed_text(), "");
    EXPECT_FALSE(desktop_.exact.saved_chart().has_value());
}

}  // namespace
}  // namespace kelm::workflow::perio::e2e
