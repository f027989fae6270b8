/*
 * Drives the perio chart actions on a simulated desktop with a virtual clock. A test usually
 * stores a chart in the workflow context as perio_data, opens the dialog by clicks and runs an
 * action that formats, types or saves the chart. Outcomes are read from the returned error text,
 * the workflow:thinking events, the simulator's input log and the cells of the dialog's rows. For
 * a refusal the input log is cleared once the dialog is open and must still be empty afterwards.
 * The closing-note tests need no desktop: they work from a chart and the cells read back.
 */
#include "workflow/perio/actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/clock.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "uia/tree.hpp"
#include "workflow/perio/exact_chart.hpp"
#include "workflow/perio/fixtures.hpp"
#include "workflow/perio/summary.hpp"
#include "workflow/support.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;
using base::json::Value;
using Lines = std::vector<std::string>;

// Members are built in the order declared and destroyed in reverse. The virtual clock therefore
// exists before the desktop and outlives it, run can take the address of app and the main window's
// handle, and ctx can refer into run.
struct PerioActions : ::testing::Test {
    base::ScopedVirtualClock clock;
    testing::SimExact desktop;
    testing::App app;
    testing::TestRun run{app, 18, static_cast<std::int64_t>(desktop.main)};
    context::WorkflowContext& ctx = run.ctx;

    // Opens a patient whose record has the given teeth missing, then clicks through the tab, the
    // tab layout and the add button as a user would. The asserts end only this helper and not the
    // calling test, which goes on after a failed opening.
    void open_dialog(std::vector<int> missing = {}) {
        desktop.exact.open_patient("Ann Example", std::move(missing));
        for (const auto& [name, type] : {std::pair<std::string, std::string>{"Perio", "tab item"},
                                         {"Combined Upper/Lower tabs", "radio button"},
                                         {"Perio Chart.Add", "button"}}) {
            // The tree is read afresh for each control, because the click before it can change
            // what the window shows.
            auto tree =
                std::move(uia::tree::UiaTreeReader::create()->read_tree(desktop.main)).value();
            const auto* e = tree.root.find_by_selector({.name = name, .control_type = type});
            ASSERT_NE(e, nullptr) << name;
            // The click goes to the centre of the control's bounds.
            ASSERT_TRUE(input::send_click(static_cast<int>(e->bounds.x + e->bounds.width / 2),
                                          static_cast<int>(e->bounds.y + e->bounds.height / 2),
                                          input::MouseButton::Left)
                            .ok());
        }
        ASSERT_NE(desktop.exact.perio_dialog(), 0u);
    }
    // Stores the chart as JSON text and replaces the one set before, so a test can run several
    // charts through one context.
    void set_chart(const PerioLLMResponse& chart) {
        context::set_variable(ctx, "perio_data", base::json::to_text(chart));
    }
    // Returns the lines in the order they were sent, from the start of the test. When a test
    // enters more than one chart, the lines of the earlier entries are still at the front.
    Lines thinking() {
        Lines out;
        for (const auto& e : app.host().events_named("workflow:thinking"))
            out.push_back(*e.payload["text"].as_string());
        return out;
    }
    // The entry's error text, or "<ok>".
    std::string entry_error() {
        const auto r = enter_perio_data(ctx);
        return r.ok() ? std::string("<ok>") : r.error().to_string();
    }
    // A variable that is set but does not hold a string also reads as "<absent>".
    std::string text(const char* name) {
        const Value* v = context::get_variable(ctx, name);
        return v && v->as_string() ? *v->as_string() : "<absent>";
    }
};

TEST_F(PerioActions, ThinkingLinesOfAnEntry) {
    open_dialog({18, 28});
    // The upper order has 16 teeth; leaving out 18 and 28, which are missing in both the dictation
    // and the patient's record, leaves the 14 charted teeth named in the expected line.
    PerioLLMResponse chart;
    std::vector<ToothMeasurementEntry> teeth;
    for (auto t : UPPER_TOOTH_ORDER)
        if (t != 18 && t != 28)
            teeth.push_back(tooth(t, 2, 1, 2));
    chart.sections = {section("upper", "poc", "buccal", teeth)};
    chart.mobility = {mobility("upper", {{16, 1}})};
    chart.missing_teeth = {18, 28};
    set_chart(chart);
    base::log::ScopedCapture logs;
    ASSERT_TRUE(enter_perio_data(ctx).ok());
    // The two lines on missing teeth come first, the dictated ones before the recorded ones. The
    // jaw is announced once, its measurement row follows and its mobility row comes last.
    EXPECT_EQ(thinking(), (Lines{"Missing teeth (identified from dictation): 18, 28",
                                 "Missing teeth in EXACT's record: 18, 28",
                                 "Entering upper jaw measurements...",
                                 "Entering Upper Poc Buccal (14 charted teeth)...",
                                 "Entering Upper Mobility (Palatal)...",
                                 "Upper Mobility (Palatal) \xe2\x80\x94 done"}));
    EXPECT_TRUE(logs.contains("[PERIO_JSON] enter_perio_data: 1 sections, 1 mobility rows"));
    EXPECT_TRUE(
        logs.contains("[PERIO_ROUTE] Upper Poc Buccal -> automation_id=32010 (layout: "
                      "upper_top=Buccal, lower_top=Buccal)"));
    // The action reads the chart; it writes nothing.
    EXPECT_EQ(ctx.variables.size(), 1u);
}

TEST_F(PerioActions, SectionsWithoutARowAndOtherJaws) {
    open_dialog();
    PerioLLMResponse chart;
    // The mesial section matches no row but holds no teeth, so it is skipped with a line instead
    // of refusing the chart. "Upper" and "buckle" are still read as the upper jaw and the buccal
    // surface.
    chart.sections = {section("upper", "poc", "mesial", {}),
                      section("Upper", "poc", "buccal", {tooth(11, 1, 1, 1)}),
                      section("lower", "rec", "buckle", {tooth(41, 1, 1, 1)})};
    // The jaw "both" has no row either. Being empty, it passes without a line, while the empty
    // lower block still has its row visited.
    chart.mobility = {mobility("both", {}), mobility("lower", {})};
    set_chart(chart);
    // With palatal and lingual on top, the buccal rows are the second of their pairs, so upper
    // buccal readings go to 32011. Teeth 11 and 41 stand eighth in their rows at three cells a
    // tooth, so their first cells are at index 7 * 3 = 21.
    ctx.perio_layout = {UpperJawLocation::Palatal, LowerJawLocation::Lingual};
    ASSERT_TRUE(enter_perio_data(ctx).ok());
    EXPECT_EQ(
        thinking(),
        (Lines{
            "Entering upper jaw measurements...", "Skipping unknown section: upper poc mesial",
            "Entering Upper Poc Buccal (1 charted teeth)...", "Entering lower jaw measurements...",
            "Entering Lower Rec Buccal (1 charted teeth)...", "Entering Lower Mobility (Buccal)...",
            "Lower Mobility (Buccal) \xe2\x80\x94 done"}));
    // A jaw in capitals is the jaw; its buccal row sits below the palatal one in this layout.
    EXPECT_EQ(desktop.exact.row("32011")->cells()[21].value, 1);
    // Lower buccal recession sits below the lingual row in this layout.
    EXPECT_EQ(desktop.exact.row("32017")->cells()[21].value, 1);
    EXPECT_TRUE(desktop.exact.row("32025")->active());  // an empty mobility row is still clicked
}

// What no row of EXACT's takes would be lost under a "saved": the chart is refused untouched.
TEST_F(PerioActions, RowsNoRowOfEXACTTakesRefuseTheChartBeforeTyping) {
    open_dialog();
    // Drops the clicks made while opening the dialog, so that an empty log at the end shows the
    // action itself sent nothing.
    desktop.sim->clear_input_log();
    PerioLLMResponse chart;
    // The first section is a good one. One row that cannot be placed is enough to refuse the whole
    // chart, and the message names each such row with its number of teeth.
    chart.sections = {section("upper", "poc", "buccal", {tooth(11, 1, 1, 1)}),
                      section("upper", "poc", "mesial", {tooth(11, 1, 1, 1), tooth(12, 2, 2, 2)}),
                      section("lower", "pocket", "buccal", {tooth(41, 1, 1, 1)}),
                      section("lower", "rec", "palatal", {tooth(41, 1, 1, 1)})};
    // Unlike an empty block for "both", this one carries a grade that would be lost, so it counts
    // towards the refusal.
    chart.mobility = {mobility("both", {{11, 1}}), mobility("upper", {{11, 1}})};
    set_chart(chart);
    const auto r = enter_perio_data(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "Step execution failed: The dictated chart holds rows that no row of EXACT's chart "
              "takes: \"upper poc mesial\" (2 teeth), \"lower pocket buccal\" (1 tooth), \"lower "
              "rec palatal\" (1 tooth), mobility of the jaw \"both\" (1 tooth); nothing was typed. "
              "Chart again, or enter them in EXACT by hand");
    EXPECT_TRUE(desktop.sim->input_log().empty());
}

// A chart whose every reading and mark is left out would be saved empty under a "saved": it is
// refused before the first key, saying what was not entered. One thing to enter lets it through.
TEST_F(PerioActions, AChartWithNothingToEnterIsRefusedBeforeAnyKey) {
    // The reasons are appended to this sentence. When there are none, as for teeth named without a
    // reading, the sentence stands alone.
    const std::string refused =
        "Step execution failed: The dictated chart holds no reading or mark that can be entered "
        "in EXACT, so nothing was typed";
    struct Case {
        const char* what;
        PerioLLMResponse chart;
        std::string error;  // "<ok>": the chart is typed
    };
    // Each chart lists sections, mobility, missing teeth and the model's remarks, in that order.
    // The three values of a tooth run across the chart from left to right, so the first is the
    // distal site on tooth 15 but the mesial one on tooth 35. In the mixed case tooth 34 has no
    // values and is not mentioned. In the case with one reading, the 2 on tooth 15 lets the chart
    // through although tooth 16 is missing and the 25 is out of range.
    const Case cases[] = {
        {"every reading on a tooth dictated missing",
         {{section("upper", "poc", "buccal", {tooth(16, 3, 2, 3, {"distobuccal"})})},
          {mobility("upper", {{26, 1}})},
          {16, 26},
          {}},
         refused + ". Not entered: 16 pocket depth (dictated as missing), 26 mobility (dictated as "
                   "missing), 16 bleeding distobuccal (the tooth was dictated as missing)"},
        {"every reading out of range",
         {{section("upper", "rec", "buccal", {tooth(15, 20, -10, 25)})},
          {mobility("lower", {{46, 12}})},
          {},
          {}},
         refused + ". Not entered: 15 distobuccal recession 20, 15 midbuccal recession -10, 15 "
                   "mesiobuccal recession 25, 46 mobility 12 (a grade of 10 or more)"},
        {"a mix, with a tooth of the other jaw, one unmeasured and the model's remark",
         {{section("lower", "poc", "lingual",
                   {tooth(36, 4, 4, 4), tooth(35, 30, NA, NA), tooth(34, NA, NA, NA),
                    tooth(16, 2, 2, 2)})},
          {},
          {36},
          {"BOP 23: need surface/row."}},
         refused + ". Not entered: 35 mesiolingual pocket depth 30, 36 pocket depth (dictated as "
                   "missing), 16 pocket depth (not in the lower jaw). Left out when the dictation "
                   "was read: BOP 23: need surface/row"},
        {"teeth named without a reading",
         {{section("upper", "poc", "buccal", {tooth(16, NA, NA, NA)})}, {}, {}, {}},
         refused},
        {"one reading beside them",
         {{section("upper", "poc", "buccal", {tooth(16, 3, 3, 3), tooth(15, 25, 2, NA)})},
          {},
          {16},
          {}},
         "<ok>"},
        {"marks only",
         {{section("upper", "poc", "buccal", {tooth(16, NA, NA, NA, {"distobuccal"})})},
          {},
          {},
          {}},
         "<ok>"},
        {"one grade only", {{}, {mobility("upper", {{16, 1}})}, {}, {}}, "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a newly opened dialog, so values typed by one chart cannot be found by
        // the next.
        open_dialog();
        desktop.sim->clear_input_log();
        set_chart(c.chart);
        EXPECT_EQ(entry_error(), c.error);
        bool typed = false;
        // Only key records count as typing; pointer clicks in the log do not.
        for (const auto& e : desktop.sim->input_log())
            typed = typed || e.kind == platform::sim::InputRecord::Kind::Key;
        EXPECT_EQ(typed, c.error == "<ok>");
        desktop.exact.close_patient();
    }
}

// A tooth number that is no permanent tooth's FDI number means the chart may be numbered another
// way, so that its other numbers name other teeth: the whole chart is refused untouched.
TEST_F(PerioActions, ToothNumbersOutsideFDIRefuseTheChartBeforeTyping) {
    // Of the numbers 1 to 16, those from 11 to 16 are valid upper teeth. The refusal can therefore
    // name only 1 to 10, although the whole chart is numbered another way.
    std::vector<ToothMeasurementEntry> one_to_sixteen;
    for (std::uint8_t t = 1; t <= 16; ++t)
        one_to_sixteen.push_back(tooth(t, 2, 2, 2));
    struct Case {
        const char* what;
        PerioLLMResponse chart;
        const char* numbers;  // named in the refusal; null: the chart is typed
    };
    // Numbers are gathered from sections, mobility and missing teeth and named in ascending order:
    // 19, 40 and 30 are reported as 19, 30, 40. The case with surface "inside" shows that this
    // check comes before the one for rows that cannot be placed. In the last case 36, 48 and 38
    // are in the wrong jaw but are FDI numbers, so the remaining reading on 11 is typed.
    const Case cases[] = {
        {"an upper jaw numbered 1 to 16",
         {{section("upper", "poc", "buccal", one_to_sixteen)}, {}, {}, {}},
         "1, 2, 3, 4, 5, 6, 7, 8, 9, 10"},
        {"numbers between the quadrants",
         {{section("upper", "poc", "buccal", {tooth(19, 1, 1, 1), tooth(18, 1, 1, 1)}),
           section("lower", "rec", "lingual", {tooth(40, 1, 1, 1), tooth(30, 1, 1, 1)})},
          {},
          {},
          {}},
         "19, 30, 40"},
        {"in a section with no row of EXACT's",
         {{section("upper", "poc", "inside", {tooth(20, 1, 1, 1)})}, {}, {}, {}},
         "20"},
        {"a mobility grade and a missing tooth",
         {{section("lower", "poc", "buccal", {tooth(46, 1, 1, 1)})},
          {mobility("lower", {{46, 1}, {0, 2}})},
          {29, 55},
          {}},
         "0, 29, 55"},
        {"a lower tooth dictated in the upper jaw is an FDI number",
         {{section("upper", "poc", "buccal", {tooth(36, 1, 1, 1), tooth(11, 1, 1, 1)})},
          {mobility("upper", {{48, 1}})},
          {38},
          {}},
         nullptr},
    };
    // Refused charts leave the dialog untouched; the one chart typed comes last.
    open_dialog();
    for (const auto& c : cases) {
        desktop.sim->clear_input_log();
        set_chart(c.chart);
        const std::string error = entry_error();
        // The accepted chart does send input, so the check for an empty log is skipped for it.
        if (!c.numbers) {
            EXPECT_EQ(error, "<ok>") << c.what;
            continue;
        }
        // A list without a comma holds a single number, which selects the singular wording.
        const bool one = std::string_view(c.numbers).find(',') == std::string_view::npos;
        EXPECT_EQ(error,
                  fmt::format("Step execution failed: The dictated chart holds {}: {}; the teeth "
                              "may be numbered another way, so nothing was typed. Teeth must be "
                              "given in FDI numbers (11-18, 21-28, 31-38 and 41-48): chart again",
                              one ? "a tooth number that is not the FDI number of a permanent tooth"
                                  : "tooth numbers that are not FDI numbers of permanent teeth",
                              c.numbers))
            << c.what;
        EXPECT_TRUE(desktop.sim->input_log().empty()) << c.what;
    }
}

// Only teeth missing and nothing measured is no chart to type, whatever the numbers.
TEST_F(PerioActions, NoMeasurementsWhateverTheMissingTeeth) {
    // The numbers 1 and 2 would refuse a chart with readings. Here the section is empty, so
    // formatting succeeds and reports that there is nothing to enter; no dialog is needed.
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal", {})};
    chart.missing_teeth = {1, 2, 16};
    set_chart(chart);
    ASSERT_TRUE(format_perio_data(ctx).ok());
    EXPECT_EQ(text("perio_has_measurements"), "no");
    EXPECT_EQ(text("formatted_chart"),
              "No perio measurements detected in this appointment's transcript.");
}

TEST_F(PerioActions, AFailedRowStopsTheEntry) {
    desktop.exact.open_patient("Ann Example", {});  // no dialog open
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal", {tooth(11, 1, 1, 1)}),
                      section("lower", "poc", "buccal", {tooth(41, 1, 1, 1)})};
    chart.mobility = {mobility("upper", {{11, 1}})};
    set_chart(chart);
    const auto r = enter_perio_data(ctx);
    ASSERT_FALSE(r.ok());
    // Without the dialog EXACT's missing teeth cannot be read: nothing is clicked or typed.
    EXPECT_EQ(r.error().to_string(),
              "Step execution failed: EXACT's Add Perio Chart dialog does not show the tooth "
              "numbers of the upper jaw (none for tooth 18), so the teeth EXACT has as missing "
              "cannot be told; nothing was typed");
    // The failure comes before the first progress line, so neither the missing teeth nor a jaw has
    // been announced.
    EXPECT_TRUE(thinking().empty());
    EXPECT_TRUE(desktop.sim->input_log().empty());
}

// EXACT has 17 as missing; 16 is in the mouth but not measured. Were 16 taken as missing, the
// readings of 15 would go into 16's cells.
TEST_F(PerioActions, AToothNumberWhoseStateCannotBeReadIsAskedAgainAndNeverGuessed) {
    open_dialog({17});
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal", {tooth(18, 1, 2, 3), tooth(15, 4, 5, 6)})};
    set_chart(chart);
    // This is the number shown above the cells of tooth 16. Whether it is enabled is what tells a
    // present tooth from a missing one, so the injected failures are tied to this element alone.
    const auto* sixteen = desktop.sim->root(desktop.exact.perio_dialog()).find_by_name(u"16");
    ASSERT_NE(sixteen, nullptr);
    using platform::sim::Call;
    using platform::sim::Fault;

    // Failing all but the last time: answered, and typed on the teeth.
    desktop.sim->faults().add(
        Call::GetCurrentIsEnabled,
        Fault{.code = 0x80040201u, .times = DIALOG_READ_ATTEMPTS - 1, .element = sixteen});
    ASSERT_EQ(entry_error(), "<ok>");
    EXPECT_EQ(thinking().at(0), "Missing teeth in EXACT's record: 17");
    // Each tooth has three cells, in the order 18, 17, 16, 15 and so on. Tooth 16 starts at 2 * 3
    // = 6 and must stay empty; tooth 15 starts at 3 * 3 = 9 and holds the first of its readings,
    // 4.
    const auto& cells = desktop.exact.row("32010")->cells();
    EXPECT_EQ(cells[6].value, std::nullopt);  // 16
    EXPECT_EQ(cells[9].value, 4);             // 15

    // Failing every time: the entry fails naming the tooth, before any key.
    desktop.sim->faults().add(Call::GetCurrentIsEnabled,
                              Fault{.code = 0x80040201u, .element = sixteen});
    // The first entry typed successfully, so its input has to be cleared before checking that the
    // second one sends nothing.
    desktop.sim->clear_input_log();
    EXPECT_EQ(entry_error(),
              "Step execution failed: EXACT's Add Perio Chart dialog did not answer whether "
              "tooth 16 is missing (reading its number failed), so the cells the readings go to "
              "cannot be told; nothing was typed");
    EXPECT_TRUE(desktop.sim->input_log().empty());
}

// EXACT has 17 as missing but shows every number enabled, and UI Automation does not say which
// cell has the focus: the readings of 16 and 15 land one tooth on, and the read-back before "OK"
// names every tooth whose cells are off the dictation.
TEST_F(PerioActions, CellsReadBackOffTheDictationFailTheEntryNamingTheTeeth) {
    // Together these two settings remove both hints that 17 is passed over: its number does not
    // look disabled, and the focused cell cannot be asked for.
    desktop.exact.set_header_mode(platform::sim::exact::HeaderMode::AllEnabled);
    desktop.sim->faults().add(platform::sim::Call::GetFocusedElement,
                              platform::sim::Fault{.code = 0x80004005u});
    open_dialog({17});
    PerioLLMResponse chart;
    // The dialog skips 17, so the readings for 16 land on 15 and those for 15 on 14, leaving 16
    // empty. All three teeth are then wrong, while 18 comes before the gap and is right.
    chart.sections = {section("upper", "poc", "buccal",
                              {tooth(18, 1, 2, 3), tooth(16, 4, 5, 6), tooth(15, 7, 8, 9)})};
    chart.mobility = {mobility("upper", {{18, 1}, {16, 2}})};
    set_chart(chart);
    // In the mobility row the grade for 16 lands on 15, so only those two are named there. The
    // overall list is sorted by number, whereas each row's list follows the chart from left to
    // right.
    EXPECT_EQ(entry_error(),
              "Step execution failed: EXACT's Add Perio Chart dialog does not hold the dictated "
              "readings of teeth 14, 15, 16 (Upper Poc Buccal: 16, 15, 14; Upper Mobility "
              "(Palatal): 16, 15), so the chart was not saved. EXACT may have passed over teeth "
              "its record has as missing without showing them greyed out: check the missing "
              "teeth in EXACT, then chart again");
}

// Where the cells cannot be read back the chart is typed as before, and the user is told; where
// a read fails, nothing is typed.
TEST_F(PerioActions, CellsThatCannotBeReadBack) {
    open_dialog({17});
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal", {tooth(18, 1, 2, 3), tooth(16, 4, 5, 6)})};
    set_chart(chart);

    // Cells that offer no value at all are accepted, with a warning as the second line after the
    // one on missing teeth.
    desktop.exact.set_cells_readable(false);
    ASSERT_EQ(entry_error(), "<ok>");
    EXPECT_EQ(thinking().at(1),
              "EXACT's Add Perio Chart dialog does not let its cells be read back: what is typed "
              "is saved unchecked");
    EXPECT_EQ(desktop.exact.row("32010")->cells()[6].value, 4);

    // Here the cells do offer a value but reading it fails. That is treated as an error and not as
    // an unreadable dialog, so the entry stops before typing.
    desktop.exact.set_cells_readable(true);
    desktop.sim->faults().add(platform::sim::Call::GetCurrentValue,
                              platform::sim::Fault{.code = 0x80040201u});
    desktop.sim->clear_input_log();
    // The middle of the message holds the text of the underlying failure, so only its beginning
    // and end are compared.
    const std::string error = entry_error();
    EXPECT_TRUE(
        error.starts_with("Step execution failed: EXACT's Add Perio Chart dialog could "
                          "not be read (row 32010: reading a cell's value failed: "))
        << error;
    EXPECT_TRUE(
        error.ends_with("so what is typed could not be checked before \"OK\"; nothing was typed"));
    EXPECT_TRUE(desktop.sim->input_log().empty());
}

TEST_F(PerioActions, ReadingErrorsAndNoChart) {
    // Entering needs a chart. An absent variable and a wrapper whose data is null give the same
    // error, and both are reported before the dialog is looked at.
    EXPECT_EQ(enter_perio_data(ctx).error(),
              engine::EngineError::VariableError("perio_data not found in context"));
    context::set_variable(ctx, "perio_data", R"({"type":"perio","data":null})");
    EXPECT_EQ(enter_perio_data(ctx).error().to_string(),
              "Variable error: perio_data not found in context");
    context::set_variable(ctx, "perio_data", "{oops");
    EXPECT_TRUE(format_perio_data(ctx).error().to_string().starts_with(
        "Variable error: perio_data string is not valid JSON: "));
    // Formatting stopped at the malformed text before setting either of its results, so no stale
    // "no" or summary is left behind.
    EXPECT_EQ(text("perio_has_measurements"), "<absent>");
    EXPECT_EQ(text("formatted_chart"), "<absent>");
    // This value is valid JSON, stored as an object and not as text, but "sections" is a number
    // where a list is expected. The failure is therefore reported as one of deserializing, not of
    // parsing.
    context::set_variable(ctx, "perio_data", Value(base::json::Object{{"sections", 1}}));
    EXPECT_TRUE(enter_perio_data(ctx).error().to_string().starts_with(
        "Variable error: Failed to deserialize perio_data: "));
    EXPECT_TRUE(thinking().empty());
}

TEST_F(PerioActions, FormatSetsBothVariables) {
    base::log::ScopedCapture logs;
    // Unlike entering, formatting treats an absent chart as one without measurements and succeeds.
    ASSERT_TRUE(format_perio_data(ctx).ok());
    EXPECT_EQ(text("perio_has_measurements"), "no");
    EXPECT_EQ(text("formatted_chart"),
              "No perio measurements detected in this appointment's transcript.");
    EXPECT_TRUE(logs.contains("[PERIO_JSON] format_perio_data: no perio_data in context"));

    // A section without teeth and a list of missing teeth are not measurements, so the answer
    // stays "no".
    PerioLLMResponse chart;
    chart.sections = {section("lower", "poc", "buccal", {})};
    chart.missing_teeth = {38};
    set_chart(chart);
    ASSERT_TRUE(format_perio_data(ctx).ok());
    EXPECT_EQ(text("perio_has_measurements"), "no");
    EXPECT_EQ(text("formatted_chart"),
              "No perio measurements detected in this appointment's transcript.");
    EXPECT_TRUE(logs.contains("[PERIO_JSON] format_perio_data: 1 sections, 0 mobility rows"));

    // One mobility grade is enough to turn the answer into "yes", even though the only section is
    // still empty.
    chart.mobility = {mobility("upper", {{11, 2}})};
    // A JSON value works as well as a JSON text.
    context::set_variable(ctx, "perio_data", base::json::to_value(chart));
    ASSERT_TRUE(format_perio_data(ctx).ok());
    EXPECT_EQ(text("perio_has_measurements"), "yes");
    EXPECT_EQ(text("formatted_chart"), format_perio_summary(chart));
    // The decision is set before the summary.
    std::vector<std::string> order;
    // The prefix "[ctx.set] '" is 11 characters long, so the six characters after it are the start
    // of the variable's name: "perio_" or "format". The log holds all runs of this test, and the
    // checks below look at the last two writes, which belong to the final run.
    for (const auto& m : logs.messages())
        if (m.starts_with("[ctx.set] 'perio_has") || m.starts_with("[ctx.set] 'formatted"))
            order.push_back(m.substr(11, 6));
    EXPECT_EQ(order.back(), "format");
    EXPECT_EQ(order[order.size() - 2], "perio_");
    EXPECT_TRUE(thinking().empty());
}

TEST_F(PerioActions, MobilityLabelsFollowTheLayout) {
    using U = UpperJawLocation;
    using L = LowerJawLocation;
    // The label names the surface opposite the one the layout puts on top. The default layout has
    // buccal on top in both jaws, which gives palatal and lingual; with those on top, both labels
    // become buccal.
    EXPECT_EQ(mobility_row_label(true, {}), "Upper Mobility (Palatal)");
    EXPECT_EQ(mobility_row_label(false, {}), "Lower Mobility (Lingual)");
    EXPECT_EQ(mobility_row_label(true, {U::Palatal, L::Lingual}), "Upper Mobility (Buccal)");
    EXPECT_EQ(mobility_row_label(false, {U::Palatal, L::Lingual}), "Lower Mobility (Buccal)");
}

TEST_F(PerioActions, ACancelEndsTheEntryAfterTheToothInProgress) {
    open_dialog();
    desktop.sim->clear_input_log();
    PerioLLMResponse chart;
    // Three rows are due, the pocket row with two teeth, a recession row and a mobility row, so
    // the checks below can tell a stop between teeth from a stop between rows.
    chart.sections = {section("upper", "poc", "buccal", {tooth(18, 1, 1, 1), tooth(17, 2, 2, 2)}),
                      section("upper", "rec", "buccal", {tooth(18, 0, 0, 0)})};
    chart.mobility = {mobility("upper", {{16, 1}})};
    set_chart(chart);
    // While 18's readings are typed into the first row.
    desktop.sim->schedule(
        clock->now() + std::chrono::milliseconds(600),
        [flag = ctx.cancelled](platform::sim::SimDesktop&) { flag->store(true); });
    // The flag is set during the first tooth. Its three readings are finished, giving "111", and
    // then neither tooth 17 nor the two later rows are touched. The error is the plain
    // cancellation, without the prefix of a failed step.
    const auto r = enter_perio_data(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Prompt cancelled");
    EXPECT_EQ(desktop.sim->typed_text(), "111");
    EXPECT_FALSE(desktop.exact.row("32014")->active());
    EXPECT_FALSE(desktop.exact.row("32024")->active());
    EXPECT_EQ(thinking().back(), "Entering Upper Poc Buccal (2 charted teeth)...");
}

TEST_F(PerioActions, AChartFarBeyondExactsRowsIsRefusedBeforeAnything) {
    open_dialog();
    desktop.sim->clear_input_log();
    const auto row = section("upper", "poc", "buccal", {tooth(11, 1, 1, 1)});
    struct Case {
        std::size_t sections;
        std::size_t mobility;
        bool refused;
    };
    // The limits are 8 rows * 4 = 32 sections and 2 rows * 4 = 8 mobility blocks. The first case
    // sits exactly on both and passes; the next two exceed one limit by one each, which shows that
    // either is enough to refuse.
    const Case cases[] = {{32, 8, false}, {33, 0, true}, {1, 9, true}, {1000, 0, true}};
    for (const auto& c : cases) {
        PerioLLMResponse chart;
        chart.sections.assign(c.sections, row);
        chart.mobility.assign(c.mobility, mobility("upper", {{11, 1}}));
        set_chart(chart);
        const auto formatted = format_perio_data(ctx);
        EXPECT_EQ(!formatted.ok(), c.refused) << c.sections << "/" << c.mobility;
        // The accepted chart is only formatted, not entered, so the empty log checked at the end
        // concerns the refused charts.
        if (!c.refused)
            continue;
        const std::string want = fmt::format(
            "Variable error: The perio chart holds {} sections and {} mobility blocks, more than "
            "EXACT's 8 chart rows and 2 mobility rows could take 4 times over (at most 32 "
            "sections and 8 mobility blocks); nothing was typed",
            c.sections, c.mobility);
        // Formatting and entering apply the same limits and return the same text.
        EXPECT_EQ(formatted.error().to_string(), want);
        const auto entered = enter_perio_data(ctx);
        ASSERT_FALSE(entered.ok());
        EXPECT_EQ(entered.error().to_string(), want);
    }
    EXPECT_TRUE(desktop.sim->input_log().empty());
}

TEST_F(PerioActions, MarkersNoRowCanTakeAreSaidBeforeTyping) {
    open_dialog({17});
    PerioLLMResponse chart;
    chart.missing_teeth = {17};
    // Tooth 16 has readings that can be typed, so the entry succeeds. The markers that cannot be
    // typed are announced with a reason each, right after the line on missing teeth and before the
    // first row.
    chart.sections = {section("upper", "poc", "buccal",
                              {tooth(16, 3, 2, 3, {"mesial", "distopalatal"}),
                               tooth(17, NA, NA, NA, {}, {"midbuccal"})})};
    set_chart(chart);
    ASSERT_TRUE(enter_perio_data(ctx).ok());
    EXPECT_EQ(thinking().at(1),
              "Markers that cannot be entered in EXACT: 16 bleeding mesial (not a site of that "
              "tooth on that surface), 16 bleeding distopalatal (no row of EXACT charts this tooth "
              "on that surface), 17 suppuration midbuccal (the tooth was dictated as missing)");
}

// The dialog is open when another program takes the foreground, holds the lock and covers the
// screen: the click into the row would land on it, so the row stops before clicking.
TEST_F(PerioActions, WithExactNotInFrontTheRowStopsAndTypesNothing) {
    open_dialog();
    const auto pid = desktop.sim->add_process(u"fullscreen.exe");
    // The window spans the whole screen, so it covers the point where the row would be clicked.
    const platform::Hwnd other = desktop.sim->create_window(
        {.title = u"Presentation", .rect = {0, 0, 1920, 1080}, .process_id = pid});
    // With the lock held, the application cannot be brought back to the foreground, which leaves
    // the entry no way to reach the row.
    desktop.sim->set_foreground_lock(true);
    desktop.sim->clear_input_log();
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal", {tooth(18, 3, 2, 3)})};
    set_chart(chart);
    const auto r = enter_perio_data(ctx);
    desktop.sim->set_foreground_lock(false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "Step execution failed: Stopped before row 32010, nothing typed into it: Not "
              "clicking at (245, 201): the point lies in another program's window, not in "
              "EXACT's");
    // The other program must keep the foreground: the entry stops and does not push its window
    // aside.
    EXPECT_EQ(desktop.sim->foreground(), other);
    EXPECT_TRUE(desktop.sim->input_log().empty());
}

// "OK" is the dialog's own: pressed through UI Automation, else with the pointer at its centre;
// with a message box of EXACT's open, in front or behind the dialog, nothing is pressed and the
// box is quoted, left open.
TEST_F(PerioActions, OKIsPressedInTheDialogItselfAndNeverUnderABox) {
    const std::string boxed =
        "Step execution failed: EXACT shows a message while its Add Perio Chart dialog is open: "
        "\"Recall due\". Stopped before \"OK\", so the chart was not saved; answer the message "
        "in EXACT, then chart again";
    using platform::sim::Call;
    using platform::sim::Fault;
    // Makes pressing a button through UI Automation fail, so that a case has to fall back on the
    // pointer.
    const std::vector<std::pair<Call, Fault>> invoke_fails{{Call::Invoke, {.code = 0x80004005u}}};
    // The clicks field tells the two ways of pressing "OK" apart: 0 when UI Automation pressed it
    // or nothing was pressed, 1 when the pointer was used.
    struct Case {
        const char* what;
        std::vector<std::pair<Call, Fault>> faults;
        bool box;
        bool box_behind = false;  // the dialog brought back in front of it
        bool dialog_open;
        std::string error;  // empty: saved
        std::size_t clicks;
    };
    // The saving cases last: EXACT keeps its last saved chart.
    const Case cases[] = {
        {"a box in front", {}, true, false, true, boxed, 0},
        {"a box behind the dialog", {}, true, true, true, boxed, 0},
        {"a box in front, Invoke failing", invoke_fails, true, false, true, boxed, 0},
        {"the dialog closed already",
         {},
         false,
         false,
         false,
         "Step execution failed: EXACT's Add Perio Chart dialog closed before \"OK\" was "
         "pressed; check in EXACT whether the chart was saved",
         0},
        {"nothing in front", {}, false, false, true, "", 0},
        {"OK's Invoke fails", invoke_fails, false, false, true, "", 1},
        // The search, then the first read of the dialog fail: the read is made again.
        {"OK's search and a read of the dialog fail",
         {{Call::FindFirst, {.code = 0x80004005u, .times = 1}},
          {Call::ElementFromHandle, {.code = 0x80004005u, .skip = 1, .times = 1}}},
         false,
         false,
         true,
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing the patient first removes whatever dialog the case before left open, so each
        // case starts from a new one.
        desktop.exact.close_patient();
        open_dialog();
        // For the case of a dialog that is already gone, the patient is closed again after
        // opening. The save then has to report that it cannot tell whether the chart was stored.
        if (!c.dialog_open)
            desktop.exact.close_patient();
        platform::Hwnd box = 0;
        if (c.box)
            box = desktop.exact.show_message_box("Recall due");
        if (c.box_behind)
            desktop.sim->activate(desktop.exact.perio_dialog());
        for (const auto& [call, fault] : c.faults)
            desktop.sim->faults().add(call, fault);
        // Removes the clicks that opened the dialog; they would otherwise be counted below.
        desktop.sim->clear_input_log();
        const auto r = save_perio_chart(ctx);
        // The injected failures must be gone before the next case, whose opening clicks depend on
        // reading the same kind of tree.
        desktop.sim->faults().clear();
        EXPECT_EQ(r.ok() ? std::string() : r.error().to_string(), c.error);
        EXPECT_EQ(desktop.exact.saved_chart().has_value(), c.error.empty());
        // When the dialog was open, it must be gone exactly when the chart was saved; after a
        // refusal it stays for the user.
        if (c.dialog_open) {
            EXPECT_EQ(desktop.exact.perio_dialog() == 0u, c.error.empty());
        }
        // Only button presses are counted, not releases or moves, so one click adds 1.
        std::size_t clicks = 0;
        for (const auto& e : desktop.sim->input_log())
            clicks += e.kind == platform::sim::InputRecord::Kind::Mouse && e.down ? 1 : 0;
        EXPECT_EQ(clicks, c.clicks);
        // The box must have survived the save attempt unanswered. The test then removes it itself,
        // so it cannot block the next case.
        if (box) {
            EXPECT_TRUE(desktop.sim->is_window(box));
            desktop.sim->destroy_window(box);
        }
    }
}

// EXACT's message box is any other window of EXACT's that is shown, in front of the dialog or
// behind it; a hidden one, one without an area and another program's window are none.
// Only a window of EXACT's that blocks it is its box: a dialog box, or a window shown while the
// window under it (the chart dialog when open, else the main window) is disabled, as a modal
// window leaves it. Tooltips, tool windows and other modules' windows leave EXACT enabled, and
// in front of a box they are not what it says.
TEST_F(PerioActions, OnlyAWindowOfExactsThatBlocksItIsItsMessage) {
    platform::Dword exact_pid = 0;
    platform::api().get_window_thread_process_id(desktop.main, &exact_pid);
    const platform::Dword other_pid = desktop.sim->add_process(u"other.exe");
    // Names the window a case disables, in the way a modal window disables the one beneath it.
    enum class Disables { Nothing, Main, Dialog };
    struct Case {
        const char* what;
        platform::sim::WindowSpec spec;
        Disables disables;
        bool dialog_in_front;
        std::optional<std::string> message;
        // Other windows of EXACT's, shown after it and so in front of it.
        std::vector<platform::sim::WindowSpec> beside{};
    };
    using Spec = platform::sim::WindowSpec;
    // The box lies in the middle of the screen, where a message would appear, and the side area
    // near the right edge is for windows that only sit beside it.
    const platform::Rect box{500, 400, 900, 560};
    const platform::Rect side{1400, 100, 1700, 500};
    // "#32770" is the window class Windows gives its dialog boxes. The process id is filled in
    // only where the case left it 0, so a dialog of another program keeps its own.
    const auto dialog_class = [&](Spec spec) {
        spec.class_name = u"#32770";
        spec.process_id = spec.process_id ? spec.process_id : exact_pid;
        return spec;
    };
    const Spec tools{.title = u"Tools",
                     .class_name = u"TToolPalette",
                     .rect = side,
                     .process_id = exact_pid,
                     .ex_style = platform::ws_ex::ToolWindow};
    const Spec accounts{.title = u"EXACT - Accounts",
                        .class_name = u"TAccountsForm",
                        .rect = {1340, 520, 1900, 1000},
                        .process_id = exact_pid};
    // The tooltip is created without taking activation, as tooltips are, so it comes in front
    // without becoming the active window.
    const Spec tooltip{.title = u"Probing depth",
                       .class_name = u"tooltips_class32",
                       .rect = {600, 300, 700, 320},
                       .frame = {0, 0, 0, 0},
                       .process_id = exact_pid,
                       .no_activate = true,
                       .ex_style = platform::ws_ex::ToolWindow};
    // Without the chart dialog, then with it open (which disables the main window itself).
    const Case without_dialog[] = {
        {"nothing but the main window", {}, Disables::Nothing, false, std::nullopt},
        {"a window that disabled the main window",
         Spec{.title = u"Reminders",
              .class_name = u"TReminderForm",
              .rect = box,
              .process_id = exact_pid,
              .owner = desktop.main},
         Disables::Main, false, "Reminders"},
        {"an unowned second module window leaving EXACT enabled",
         Spec{.title = u"Accounts",
              .class_name = u"TAccountsForm",
              .rect = side,
              .process_id = exact_pid},
         Disables::Nothing, false, std::nullopt},
        {"a dialog box", dialog_class({.title = u"EXACT", .rect = box, .owner = desktop.main}),
         Disables::Nothing, false, "EXACT"},
        {"a box, a floating tool window in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = desktop.main}),
         Disables::Main,
         false,
         "Recall due",
         {tools}},
        {"a box, a second module window in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = desktop.main}),
         Disables::Main,
         false,
         "Recall due",
         {accounts}},
        {"a box, a tooltip in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = desktop.main}),
         Disables::Main,
         false,
         "Recall due",
         {tooltip}},
        {"a box, all three in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = desktop.main}),
         Disables::Main,
         false,
         "Recall due",
         {accounts, tools, tooltip}},
        {"a form that disabled the main window, a floating tool window in front",
         Spec{.title = u"Reminders",
              .class_name = u"TReminderForm",
              .rect = box,
              .process_id = exact_pid,
              .owner = desktop.main},
         Disables::Main,
         false,
         "Reminders",
         {tools}},
    };
    desktop.exact.open_patient("Ann Example", {});
    platform::Hwnd dialog = 0;
    // Sets up one case, asks once for the message and undoes the setup. The dialog variable is
    // captured by reference because it is still 0 during the first table and gets its handle only
    // before the second.
    const auto run_case = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        // A spec without a title stands for a case with no window of its own.
        const platform::Hwnd h = c.spec.title.empty() ? 0 : desktop.sim->create_window(c.spec);
        const platform::Hwnd disabled = c.disables == Disables::Main     ? desktop.main
                                        : c.disables == Disables::Dialog ? dialog
                                                                         : 0;
        if (disabled)
            desktop.sim->set_enabled(disabled, false);
        std::vector<platform::Hwnd> beside;
        // These are created after the case's window, which puts them in front of it. They must not
        // replace its text in the answer.
        for (const auto& spec : c.beside)
            beside.push_back(desktop.sim->create_window(spec));
        // Done last, since the windows created above would otherwise be in front of the chart
        // dialog again.
        if (c.dialog_in_front)
            desktop.sim->activate(dialog);
        EXPECT_EQ(exact_message_open(desktop.main), c.message);
        // Windows are destroyed and the disabled one is enabled again, because the cases share one
        // desktop and a leftover would be taken for the next case's message.
        for (const platform::Hwnd b : beside)
            desktop.sim->destroy_window(b);
        if (disabled)
            desktop.sim->set_enabled(disabled, true);
        if (h)
            desktop.sim->destroy_window(h);
    };
    for (const auto& c : without_dialog)
        run_case(c);
    open_dialog();
    dialog = desktop.exact.perio_dialog();
    // With the chart dialog open the main window is disabled anyway, so that no longer signals a
    // message. From here on it is the dialog's own state that counts.
    ASSERT_FALSE(desktop.sim->enabled(desktop.main)) << "the modal dialog disables the main window";
    // No case here disables the main window, because run_case would enable it again at its end
    // while the chart dialog still holds it disabled.
    const Case with_dialog[] = {
        {"nothing but the dialog", {}, Disables::Nothing, false, std::nullopt},
        {"a dialog box behind the dialog",
         dialog_class({.title = u"EXACT", .rect = box, .owner = desktop.main}), Disables::Nothing,
         true, "EXACT"},
        {"a window that disabled the chart dialog",
         Spec{.title = u"Recall due",
              .class_name = u"TRecallForm",
              .rect = box,
              .process_id = exact_pid},
         Disables::Dialog, false, "Recall due"},
        {"a window that disabled the chart dialog, behind it",
         Spec{.title = u"Recall due",
              .class_name = u"TRecallForm",
              .rect = box,
              .process_id = exact_pid},
         Disables::Dialog, true, "Recall due"},
        {"a tooltip",
         Spec{.title = u"Probing depth",
              .class_name = u"tooltips_class32",
              .rect = {600, 300, 700, 320},
              .frame = {0, 0, 0, 0},
              .process_id = exact_pid,
              .no_activate = true},
         Disables::Nothing, false, std::nullopt},
        {"a tool window owned by the main window",
         Spec{.title = u"Tools",
              .class_name = u"TToolPalette",
              .rect = side,
              .process_id = exact_pid,
              .owner = desktop.main},
         Disables::Nothing, true, std::nullopt},
        {"an unowned second module window leaving EXACT enabled",
         Spec{.title = u"Accounts",
              .class_name = u"TAccountsForm",
              .rect = side,
              .process_id = exact_pid},
         Disables::Nothing, false, std::nullopt},
        {"a hidden dialog box", dialog_class({.title = u"EXACT", .rect = box, .visible = false}),
         Disables::Nothing, false, std::nullopt},
        {"a hidden window with the dialog disabled",
         Spec{.title = u"Recall due",
              .class_name = u"TRecallForm",
              .rect = box,
              .process_id = exact_pid,
              .visible = false},
         Disables::Dialog, false, std::nullopt},
        {"a dialog box without an area", dialog_class({.title = u"EXACT", .rect = {0, 0, 0, 0}}),
         Disables::Nothing, false, std::nullopt},
        {"another program's dialog box",
         dialog_class({.title = u"Notes", .rect = box, .process_id = other_pid}), Disables::Nothing,
         false, std::nullopt},
        {"a box over the dialog, a floating tool window in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = dialog}),
         Disables::Dialog,
         false,
         "Recall due",
         {tools}},
        {"a box over the dialog, a second module window in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = dialog}),
         Disables::Dialog,
         false,
         "Recall due",
         {accounts}},
        {"a box over the dialog, a tooltip in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = dialog}),
         Disables::Dialog,
         false,
         "Recall due",
         {tooltip}},
        {"a box over the main window, a floating tool window in front",
         dialog_class({.title = u"Recall due", .rect = box, .owner = desktop.main}),
         Disables::Nothing,
         false,
         "Recall due",
         {tools}},
        {"a form that disabled the dialog, a second module window in front",
         Spec{.title = u"Recall due",
              .class_name = u"TRecallForm",
              .rect = box,
              .process_id = exact_pid,
              .owner = dialog},
         Disables::Dialog,
         false,
         "Recall due",
         {accounts}},
        // Never active, so no last active popup: it is found as a window the dialog owns.
        {"a form over the dialog that took no activation, a tooltip in front",
         Spec{.title = u"Recall due",
              .class_name = u"TRecallForm",
              .rect = box,
              .process_id = exact_pid,
              .owner = dialog,
              .no_activate = true},
         Disables::Dialog,
         false,
         "Recall due",
         {tooltip}},
    };
    for (const auto& c : with_dialog)
        run_case(c);
    // EXACT's own box, over the main window while the dialog is open, is quoted by its texts.
    const platform::Hwnd shown = desktop.exact.show_message_box("Recall due");
    // Brings the chart dialog in front of the box, which must still be found behind it and
    // disappear from the answer once its "OK" is pressed.
    desktop.sim->activate(dialog);
    EXPECT_EQ(exact_message_open(desktop.main), "Recall due");
    (void)desktop.sim->root(shown).find_by_name(u"OK")->invoke();
    EXPECT_EQ(exact_message_open(desktop.main), std::nullopt);
}

// The two waits for EXACT to close the Add Perio Chart dialog, after "OK" and after "Cancel":
// the dialog is asked at once and every DIALOG_POLL_MS up to DIALOG_CLOSE_WAIT_MS, no longer.
TEST_F(PerioActions, TheDialogWaitsEndWhenTheDialogGoesOrAtTheirLimit) {
    constexpr std::uint64_t LIMIT = DIALOG_CLOSE_WAIT_MS;
    // The last field is the virtual time the wait may take, which shows both that it ends promptly
    // and that it does not run past its limit.
    struct Case {
        const char* what;
        std::optional<std::uint64_t> closes_at_ms;  // none: never
        bool closed;
        std::uint64_t returns_at_ms;
    };
    // The dialog is looked at once at 0 ms and then after each pause. One that closes at 1 ms is
    // therefore noticed only at DIALOG_POLL_MS, one that closes exactly at the limit is still seen
    // by the last look, and one that closes a millisecond later is not.
    const Case cases[] = {
        {"closes at 0 ms", 0, true, 0},
        {"closes within the first pause", 1, true, DIALOG_POLL_MS},
        {"closes at the limit", LIMIT, true, LIMIT},
        {"closes just after the limit", LIMIT + 1, false, LIMIT},
        {"never closes", std::nullopt, false, LIMIT},
    };
    // EXACT closes the dialog by itself, `ms` after now; at 0 ms it is closed by the time the
    // wait looks (after "OK"), or "Cancel" closes it at once.
    const auto close_later = [&](platform::Hwnd dialog, std::uint64_t ms) {
        desktop.sim->schedule(clock->now() + std::chrono::milliseconds(ms),
                              [dialog](platform::sim::SimDesktop& d) {
                                  // The event can come due after the test has closed the dialog,
                                  // so the handle is checked before its button is looked up.
                                  if (d.is_window(dialog))
                                      (void)d.root(dialog).find_by_name(u"OK")->invoke();
                              });
    };
    for (const bool after_cancel : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", after_cancel ? "Cancel" : "OK", c.what));
            open_dialog();
            const platform::Hwnd dialog = desktop.exact.perio_dialog();
            // With its "Cancel" broken the dialog ignores the button, so the scheduled event alone
            // decides when it closes. Only the case at 0 ms leaves "Cancel" working.
            desktop.exact.break_cancel(c.closes_at_ms != 0u);
            // For the wait after "OK", closing at 0 ms means the dialog is already gone before the
            // wait starts.
            if (c.closes_at_ms == 0u && !after_cancel)
                (void)desktop.sim->root(dialog).find_by_name(u"OK")->invoke();
            else if (c.closes_at_ms && *c.closes_at_ms > 0)
                close_later(dialog, *c.closes_at_ms);
            // Taken after the setup, because opening the dialog may itself move the virtual clock.
            const std::uint64_t start = clock->now_ms();
            bool closed = false;
            if (after_cancel) {
                const DialogClose r = cancel_chart_dialog(desktop.main);
                // NotOpen would mean the dialog was not found at all, and the timing below would
                // then say nothing about waiting.
                EXPECT_NE(r, DialogClose::NotOpen);
                closed = r == DialogClose::Cancelled;
            } else {
                closed = wait_chart_dialog_closed(desktop.main).ok();
            }
            EXPECT_EQ(closed, c.closed);
            EXPECT_EQ(clock->now_ms() - start, c.returns_at_ms);
            EXPECT_EQ(desktop.exact.perio_dialog() == 0u, c.closed);
            // Restores "Cancel" and closes the dialog for the next case. The clock is then moved
            // on by twice the limit, which passes the latest scheduled close, at LIMIT + 1.
            desktop.exact.break_cancel(false);
            desktop.exact.close_patient();
            // A close still due happens now, not to the next case's dialog.
            clock->advance(std::chrono::milliseconds(2 * LIMIT));
            (void)desktop.sim->is_window_visible(dialog);
        }
    }
}

// What a saved chart's end text adds: the count of what was typed, the readings that were not
// entered (each once, however many rows hold it) and the rows typed without being read back.
TEST(PerioEndNote, NamesWhatWasNotEnteredAndTheRowsNotReadBack) {
    // Tooth 16 is dictated missing but has readings in two pocket rows; the note has to mention it
    // once. The value 25 on tooth 14 and the -10 on tooth 13 are out of range, and NA marks a site
    // without a reading, which is not reported.
    PerioLLMResponse chart;
    chart.sections = {section("upper", "poc", "buccal",
                              {tooth(14, 25, 3, 2, {"distopalatal"}), tooth(16, 2, 2, 2)}),
                      section("upper", "poc", "palatal", {tooth(16, 3, 3, 3)}),
                      section("upper", "rec", "buccal", {tooth(13, NA, -10, 1)})};
    chart.mobility = {mobility("upper", {{11, 12}})};
    chart.missing_teeth = {16};
    // The keys are the automation ids of the rows that were read back. The cell lists are empty
    // here, since the note depends only on which rows are present.
    const DialogCells all_read{{"32010", {}}, {"32011", {}}, {"32014", {}}, {"32024", {}}};
    const DialogCells buccal_read{{"32010", {}}};
    // Typed: 14's two readings in range, 13's recession 1; grade 12 went in as "-".
    const std::string not_entered =
        " Entered 3 readings on 2 teeth. Not entered: 14 distobuccal pocket depth 25, 16 pocket "
        "depth (dictated as missing), 13 midbuccal recession -10, 11 mobility 12 (entered as "
        "\"-\"), 14 bleeding distopalatal (no row of EXACT charts this tooth on that surface).";
    const std::string unread =
        " Typed but not read back, as EXACT does not show their cells, so not checked against "
        "the dictation: ";
    const std::string where =
        ". Where EXACT's record differs from the dictation (a tooth EXACT has as missing without "
        "greying its number), readings in these rows may sit on a neighbouring tooth: check "
        "them in EXACT.";
    // With all four rows read back, the note ends after the readings that were not entered.
    EXPECT_EQ(chart_end_note(chart, {}, &all_read), not_entered);
    // Only 32010, the upper buccal pocket row, was read back, so the other three typed rows are
    // listed as unchecked.
    EXPECT_EQ(chart_end_note(chart, {}, &buccal_read),
              not_entered + unread +
                  "Upper Poc Palatal, Upper Rec Buccal, Upper Mobility (Palatal)" + where);
    // A null pointer means that nothing could be read back, so all typed rows are listed.
    EXPECT_EQ(chart_end_note(chart, {}, nullptr),
              not_entered + unread +
                  "Upper Poc Buccal, Upper Poc Palatal, Upper Rec Buccal, Upper Mobility "
                  "(Palatal)" +
                  where);
    PerioLLMResponse plain;
    plain.sections = {section("upper", "poc", "buccal", {tooth(18, 1, 2, 3)})};
    EXPECT_EQ(chart_end_note(plain, {}, &all_read), " Entered 3 readings on 1 tooth.");
    // A cell typed again (a tooth corrected in a later section of its row, a grade given twice)
    // is one reading.
    PerioLLMResponse corrected = plain;
    // The 4 replaces the 2 typed earlier into the middle cell, and the three grades go into one
    // mobility cell. That makes three pocket cells and one mobility cell, 4 readings on tooth 18.
    corrected.sections.push_back(section("upper", "poc", "buccal", {tooth(18, NA, 4, NA)}));
    corrected.mobility = {mobility("upper", {{18, 1}, {18, 2}}), mobility("upper", {{18, 3}})};
    EXPECT_EQ(chart_end_note(corrected, {}, &all_read), " Entered 4 readings on 1 tooth.");
    // What the model read but could not place was dictated too.
    plain.warnings = {"BOP 23: need surface/row", " ", "Unparsed: same as above."};
    // The blank remark is dropped, the others are joined with semicolons, and the full stop that
    // ends the last one is not doubled.
    EXPECT_EQ(chart_end_note(plain, {}, &all_read),
              " Entered 3 readings on 1 tooth. Left out when the dictation was read: BOP 23: need "
              "surface/row; Unparsed: same as above.");
}

// A bleeding or suppuration mark typed into a cell went into EXACT as a reading did: a chart of
// marks only is not "0 readings", and a tooth with only marks is one of the teeth.
TEST(PerioEndNote, CountsTheMarksTypedAndTheirTeeth) {
    const DialogCells all_read{{"32010", {}}, {"32011", {}}, {"32024", {}}};
    // The expected note is compared whole, so these cases also fix the singular and plural forms
    // and the absence of any mention of marks when none were typed.
    const struct {
        const char* what;
        std::vector<PerioSectionData> sections;
        std::string note;
    } cases[] = {
        {"bleeding on probing only",
         {section("upper", "poc", "buccal", {tooth(16, NA, NA, NA, {"distobuccal"})}),
          section("upper", "poc", "palatal", {tooth(26, NA, NA, NA, {"mesiopalatal"})})},
         " Entered 0 readings and 2 marks on 2 teeth."},
        {"a mark dictated twice",
         {section(
             "upper", "poc", "buccal",
             {tooth(16, NA, NA, NA, {"distobuccal"}), tooth(16, NA, NA, NA, {"distobuccal"})})},
         " Entered 0 readings and 1 mark on 1 tooth."},
        {"readings on one tooth, marks on another",
         {section("upper", "poc", "buccal",
                  {tooth(14, 3, 2, 3), tooth(16, NA, NA, NA, {"distobuccal"}, {"distobuccal"})})},
         " Entered 3 readings and 2 marks on 2 teeth."},
        {"a mark no row takes is not entered, nor counted",
         {section("upper", "poc", "buccal", {tooth(14, 3, 2, 3, {"distopalatal"})})},
         " Entered 3 readings on 1 tooth. Not entered: 14 bleeding distopalatal (no row of EXACT "
         "charts this tooth on that surface)."},
    };
    // In the case with readings and marks, tooth 14 gives three readings, and the bleeding and
    // suppuration at one site of tooth 16 count as two marks. The same bleeding mark given twice
    // counts as one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PerioLLMResponse chart;
        chart.sections = c.sections;
        EXPECT_EQ(chart_end_note(chart, {}, &all_read), c.note);
    }
}

}  // namespace
}  // namespace kelm::workflow::perio
