/*
 * Runs the typing of periodontal readings and mobility grades against a simulated chart program,
 * then checks the simulated cells, the recorded input and the simulated time slept. The fixture
 * drives the program to an open chart dialog through its real controls, and the tests then call
 * the row functions with the main window, a row id, the planned readings and the missing teeth.
 * Waits advance a simulated clock, so a test can schedule an event between two given keystrokes.
 * Later tests inject failed system calls, focus changes and cancels, and check both the error text
 * and how far the typing got.
 */
#include "workflow/perio/entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "input/input.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "platform/sim_fixture.hpp"
#include "uia/tree.hpp"
#include "workflow/perio/fixtures.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;
using platform::Hwnd;
using platform::sim::Call;
using platform::sim::Fault;
using platform::sim::exact::ChartCell;
using platform::sim::exact::ExactApp;

// Expected cell for a numeric reading. The second flag of the cell stays false here; the mobility
// test, which needs it set, builds its cell by hand.
ChartCell cell(std::optional<int> v, bool bleeding = false, bool suppuration = false) {
    return {v, false, bleeding, suppuration};
}

class PerioEntryTest : public kelm::testing::SimTest {
  protected:
    // Built on the simulated desktop that the base fixture owns, as is the clock used below, so
    // both exist before this member.
    ExactApp exact_{sim()};
    Hwnd main_ = 0;

    // Clicks the centre of a control in the main window, so main_ must be set first. The tree is
    // read afresh on each call because an earlier click may have changed what is shown. It returns
    // void because GoogleTest's ASSERT macros leave the enclosing function with a plain return.
    void click(const uia::tree::ElementSelector& selector) {
        auto tree = std::move(uia::tree::UiaTreeReader::create()->read_tree(main_)).value();
        // The element is looked up inside the local tree, which therefore has to stay alive until
        // the click is sent.
        const auto* e = tree.root.find_by_selector(selector);
        ASSERT_NE(e, nullptr) << uia::tree::describe_selector(selector);
        ASSERT_TRUE(input::send_click(static_cast<int>(e->bounds.x + e->bounds.width / 2),
                                      static_cast<int>(e->bounds.y + e->bounds.height / 2),
                                      input::MouseButton::Left)
                        .ok());
    }
    // The steps depend on each other: the program must run before a patient opens, and the tab and
    // radio button are clicked before the Add button that brings up the dialog. The missing teeth
    // given here are the program's own knowledge, separate from the list a test passes to the row
    // function.
    void open_dialog(std::vector<int> missing = {}) {
        main_ = exact_.start();
        exact_.open_patient("Test Patient", std::move(missing));
        click({.name = "Perio", .control_type = "tab item"});
        click({.name = "Combined Upper/Lower tabs", .control_type = "radio button"});
        click({.name = "Perio Chart.Add", .control_type = "button"});
        ASSERT_NE(exact_.perio_dialog(), 0u);
        // Drops the set-up's clicks and sleeps, so that the log and the slept total a test reads
        // come from the row alone.
        sim().clear_input_log();
        clock_->reset_total();
    }
    // The id must name an existing row, since the lookup result is dereferenced directly. The
    // reference is into the simulated program's state, so it shows the cells as they stand when it
    // is read.
    const std::vector<ChartCell>& cells(const std::string& id) { return exact_.row(id)->cells(); }
    std::uint64_t now_ms() const { return clock_->now_ms(); }
};

TEST_F(PerioEntryTest, TypesARowIntoItsCells) {
    // Teeth 17 and 28 are missing both in the program and in the call below; the cursor plan only
    // holds when the two lists agree.
    open_dialog({17, 28});
    const ToothRowMap teeth = tooth_row_map(
        section("upper", "poc", "buccal",
                {tooth(18, 3, 12, NA, {"mesiobuccal"}), tooth(16, -2, 0, 9, {}, {"distobuccal"}),
                 tooth(11, NA, 25, 4), tooth(27, 1, 1, 1)}));
    ASSERT_TRUE(type_perio_row(main_, "32010", teeth, "buccal", "upper", {17, 28}).ok());

    // Sixteen teeth with three sites each give 48 cells, in chart order from 18 to 11 and then 21
    // to 28. A tooth's first cell is its position times three: 16 is at position 2 and starts at
    // 6, 11 is at position 7 and starts at 21, 27 is at position 14 and starts at 42. Missing
    // teeth keep their blank cells in this numbering.
    std::vector<ChartCell> expected(48);
    expected[0] = cell(3);
    expected[1] = cell(12);
    // A site without a reading can still carry a bleeding mark, so the mark must be entered even
    // though no digit is.
    expected[2] = cell(std::nullopt, true);
    expected[6] = cell(-2, false, true);
    expected[7] = cell(0);
    expected[8] = cell(9);
    // Cells 21 and 22 stay blank: the first has no reading, and the 25 planned for the second is
    // not entered either. The 4 must still land on the third site, so both are stepped over.
    expected[23] = cell(4);
    expected[42] = cell(1);
    expected[43] = cell(1);
    expected[44] = cell(1);
    EXPECT_EQ(cells("32010"), expected);
    // Nothing strayed into the other rows.
    EXPECT_EQ(cells("32011"), std::vector<ChartCell>(48));
}

TEST_F(PerioEntryTest, MobilityRowSkipsWithOnePressPerTooth) {
    open_dialog({47});
    ASSERT_TRUE(
        type_mobility_row(main_, "32025", {{48, 1}, {46, 2}, {38, 12}}, "lower", {47}).ok());
    // One cell per tooth here, so 48 is cell 0, 46 is cell 2 and 38 is cell 15. Between 46 and 38
    // lie twelve teeth without a grade; stepping three times for each, as in a row of readings,
    // would miss the last cell.
    std::vector<ChartCell> expected(16);
    expected[0] = cell(1);
    expected[2] = cell(2);
    // A grade of 12 leaves no number in the cell but sets its second flag.
    expected[15] = ChartCell{std::nullopt, true, false, false};
    EXPECT_EQ(cells("32025"), expected);
}

TEST_F(PerioEntryTest, FullRowTakesItsSpecifiedPauses) {
    open_dialog();
    std::vector<ToothMeasurementEntry> all;
    for (auto t : UPPER_TOOTH_ORDER)
        all.push_back(tooth(t, 3, 2, 3));
    ASSERT_TRUE(type_perio_row(main_, "32010",
                               tooth_row_map(section("upper", "poc", "buccal", all)), "buccal",
                               "upper", {})
                    .ok());
    // 10 ms before the click, 500 ms after it; per site 100 ms plus the typing pause of 10 ms.
    EXPECT_EQ(slept_ms(), 10u + 500u + 48u * 110u);
}

TEST_F(PerioEntryTest, EmptyRowIsStillClicked) {
    open_dialog();
    // With no readings there is nothing to step towards, so the total stays at the 10 ms and 500
    // ms around the click, with no pause for walking across the blank sites.
    ASSERT_TRUE(type_perio_row(main_, "32013", {}, "lingual", "lower", {}).ok());
    EXPECT_EQ(slept_ms(), 510u);
    EXPECT_TRUE(sim().typed_text().empty());
    EXPECT_TRUE(exact_.row("32013")->active());
}

TEST_F(PerioEntryTest, ClickLandsNearThePanesLeftEdgeHalfWayDown) {
    open_dialog();
    const auto tree = std::move(uia::tree::UiaTreeReader::create()->read_tree(main_)).value();
    // Rows of readings are clicked 5 pixels in from the left edge and mobility rows 10. The first
    // pair spells out its type so that the type of the list can be deduced.
    for (const auto& [id, dx] : {std::pair<std::string, int>{"32012", 5}, {"32025", 10}}) {
        sim().clear_input_log();
        const bool mobility = id == "32025";
        ASSERT_TRUE((mobility ? type_mobility_row(main_, id, {}, "lower", {})
                              : type_perio_row(main_, id, {}, "buccal", "lower", {}))
                        .ok());
        const auto* pane = tree.root.find_by_automation_id(id);
        ASSERT_NE(pane, nullptr);
        const auto log = sim().input_log();
        ASSERT_FALSE(log.empty());
        // The row is empty, so no key follows the click and the last log entry is still the
        // pointer event to measure.
        EXPECT_EQ(log.back().pointer.x, static_cast<int>(pane->bounds.x) + dx) << id;
        EXPECT_EQ(log.back().pointer.y,
                  static_cast<int>(pane->bounds.y) + static_cast<int>(pane->bounds.height) / 2);
    }
}

TEST_F(PerioEntryTest, RowPaneNotInTheTree) {
    // The patient is opened but the chart dialog is not, so neither row exists on screen. Both
    // functions must fail before sending any input, each with its own wording.
    main_ = exact_.start();
    exact_.open_patient("Test Patient", {});
    const auto row =
        type_perio_row(main_, "32010", {{18, {{1, 1, 1}, {}, {}}}}, "buccal", "upper", {});
    EXPECT_EQ(row.error(), "Perio row pane not found: automation_id=32010");
    const auto mob = type_mobility_row(main_, "32024", {{18, 1}}, "upper", {});
    EXPECT_EQ(mob.error(), "Mobility row not found: automation_id=32024");
    EXPECT_TRUE(sim().input_log().empty());
}

// UI Automation's search for the pane is a shortcut only: where it fails, finds nothing or finds
// the pane disabled, the row is the one the tree read finds, as it always was.
TEST_F(PerioEntryTest, StopsAtTheFirstKeyWhenEXACTsCursorIsNotOnThePlannedCell) {
    // EXACT has 17 missing, the plan does not: after 18 EXACT's cursor goes on to 16.
    open_dialog({17});
    const auto r =
        type_perio_row(main_, "32010", {{18, {{1, 2, 3}, {}, {}}}, {16, {{4, 5, 6}, {}, {}}}},
                       "buccal", "upper", {});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("stands on tooth 16 where the run has it on tooth 17"),
              std::string::npos)
        << r.error();
    // The three readings of 18 were entered before the cursors parted. The 4, 5 and 6 meant for 16
    // must be absent, because the mismatch is noticed while the plan is still stepping over 17.
    std::vector<ChartCell> expected(48);
    expected[0] = cell(1), expected[1] = cell(2), expected[2] = cell(3);
    EXPECT_EQ(cells("32010"), expected);
}

TEST_F(PerioEntryTest, TheRowPaneIsTheOneTheTreeFinds) {
    struct Case {
        const char* name;
        std::optional<Fault> find_first;
        bool pane_disabled;
        bool typed;
        bool offscreen_copy_first = false;
    };
    const Case cases[] = {
        {"the search fails", Fault{.code = 0x80004005u}, false, true},
        {"the search finds nothing", Fault{.code = 0}, false, true},
        {"the pane is disabled", std::nullopt, true, false},
        {"an enabled offscreen copy of the pane comes first", std::nullopt, false, true, true},
    };
    for (const auto& c : cases) {
        open_dialog();
        if (c.offscreen_copy_first)
            exact_.add_duplicate_pane("32010", true, true);
        if (c.find_first)
            sim().faults().add(Call::FindFirst, *c.find_first);
        if (c.pane_disabled)
            sim().root(exact_.perio_dialog()).find_by_automation_id(u"32010")->enabled = false;
        const auto r =
            type_perio_row(main_, "32010", {{18, {{1, 2, 3}, {}, {}}}}, "buccal", "upper", {});
        if (c.typed) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            // The third cell holds the last reading of tooth 18, so a 3 there shows that typing
            // reached the end of the tooth in the real row.
            EXPECT_EQ(cells("32010")[2], cell(3)) << c.name;
        } else {
            EXPECT_EQ(r.error(), "Perio row pane not found: automation_id=32010") << c.name;
            EXPECT_TRUE(sim().input_log().empty()) << c.name;
        }
        sim().faults().clear();
        // Each case starts the program again, so a disabled or duplicated pane cannot carry over
        // into the next one.
        exact_.quit();
    }
}

TEST_F(PerioEntryTest, FailuresNameTheStep) {
    struct Case {
        Call call;
        int skip;
        ToothRowEntry entry;
        const char* error;
    };
    // The skip value is how many SendInput calls succeed before one fails. One call precedes the
    // click, so 1 hits the click and 2 the first key of the row. A reading of 13 is sent as '+'
    // and then 3, so 2 hits the plus and 3 the digit. Bleeding and suppuration marks go in before
    // the digit, which is why 2 hits them although the reading is 1.
    const Case cases[] = {
        {Call::SendInput,
         1,
         {{1, 1, 1}, {}, {}},
         "Failed to click row pane: Input simulation failed: Failed to send click"},
        {Call::SendInput,
         2,
         {{NA, 1, 1}, {}, {}},
         "Failed to press Right arrow: Input simulation failed: Failed to press key"},
        {Call::SendInput,
         2,
         {{3, 1, 1}, {}, {}},
         "Failed to type digit 3: Input simulation failed: Failed to type text"},
        {Call::SendInput,
         2,
         {{13, 1, 1}, {}, {}},
         "Failed to type '+': Input simulation failed: Failed to type text"},
        {Call::SendInput,
         3,
         {{13, 1, 1}, {}, {}},
         "Failed to type digit 3: Input simulation failed: Failed to type text"},
        {Call::SendInput,
         2,
         {{-4, 1, 1}, {}, {}},
         "Failed to type '-': Input simulation failed: Failed to type text"},
        {Call::SendInput,
         2,
         {{1, 1, 1}, {"distobuccal"}, {}},
         "Failed to press 'b' for bleeding: Input simulation failed: Failed to type text"},
        {Call::SendInput,
         2,
         {{1, 1, 1}, {}, {"distobuccal"}},
         "Failed to press 's' for suppuration: Input simulation failed: Failed to type text"},
    };
    for (const auto& c : cases) {
        open_dialog();
        // SendInput returns the number of events it inserted, so a value of 0 means failure.
        sim().faults().add(c.call, Fault{.value = 0, .skip = c.skip, .times = 1});
        const auto r = type_perio_row(main_, "32010", {{18, c.entry}}, "buccal", "upper", {});
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
        sim().faults().clear();
        exact_.quit();
    }
}

TEST_F(PerioEntryTest, MobilityFailureTexts) {
    open_dialog();
    sim().faults().add(Call::SendInput, Fault{.value = 0, .skip = 1, .times = 1});
    EXPECT_EQ(type_mobility_row(main_, "32024", {{18, 2}}, "upper", {}).error(),
              "Failed to click mobility row: Input simulation failed: Failed to send click");
    sim().faults().clear();
    // The previous attempt failed at its click and typed nothing, so the same dialog serves again.
    // Clearing the faults first restarts the count of skipped calls.
    sim().faults().add(Call::SendInput, Fault{.value = 0, .skip = 2, .times = 1});
    EXPECT_EQ(type_mobility_row(main_, "32024", {{18, 2}}, "upper", {}).error(),
              "Failed to type mobility digit 2: Input simulation failed: Failed to type text");
    sim().faults().clear();
    sim().faults().add(Call::SendInput, Fault{.value = 0, .skip = 2, .times = 1});
    EXPECT_EQ(type_mobility_row(main_, "32024", {{18, 10}}, "upper", {}).error(),
              "Failed to type '-': Input simulation failed: Failed to type text");
}

TEST_F(PerioEntryTest, AutomationThatCannotStart) {
    open_dialog();
    // Added only after the dialog is open, because the fixture's own clicks also read the tree
    // through UI Automation.
    sim().faults().add(Call::CoCreateInstance, Fault{.code = 0x80040154u});
    const auto r = type_perio_row(main_, "32010", {}, "buccal", "upper", {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("UIA init failed: UI Automation error: ")) << r.error();
}

TEST_F(PerioEntryTest, StopsWhenAnotherProgramTakesTheForeground) {
    // Created before the chart program starts, so the program is in front when typing begins and
    // the other window takes over only at the scheduled moment.
    const Hwnd other = window(u"Notes", u"notepad.exe");
    open_dialog();
    // During the last wait of tooth 18; the check before 17 then sees the other program.
    const auto at = clock_->now() + std::chrono::milliseconds(800);
    // Tooth 18 is typed at 510, 620 and 730 ms, and its last wait ends at 840 ms. An event at 800
    // ms therefore leaves all three readings in place and is seen before anything is sent for 17.
    sim().schedule(at, [other](platform::sim::SimDesktop& d) { d.activate(other); });
    const auto r =
        type_perio_row(main_, "32010", {{18, {{1, 1, 1}, {}, {}}}, {17, {{2, 2, 2}, {}, {}}}},
                       "buccal", "upper", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "EXACT is no longer the active window: stopped typing row 32010 before tooth 17, so "
              "that no reading goes into another program");
    EXPECT_EQ(sim().typed_text(), "111");
    EXPECT_EQ(cells("32010")[2], cell(1));
    EXPECT_EQ(cells("32010")[3], ChartCell{});
}

TEST_F(PerioEntryTest, StopsAtTheNextKeyWhenTheFocusLeavesTheRowMidTooth) {
    const Hwnd other = window(u"Notes", u"notepad.exe");
    struct Case {
        const char* what;
        std::function<void(platform::sim::SimDesktop&, Hwnd dialog)> move;
        std::string error;
    };
    const Case cases[] = {
        {"another program takes the foreground",
         [other](platform::sim::SimDesktop& d, Hwnd) { d.activate(other); },
         "EXACT is no longer the active window: stopped typing row 32010 before tooth 18, so "
         "that no reading goes into another program"},
        {"the focus moves to another row of the dialog",
         [](platform::sim::SimDesktop& d, Hwnd dialog) {
             d.set_focus(*d.root(dialog).find_by_automation_id(u"32011"));
         },
         "The keyboard focus is no longer in EXACT's chart row 32010: stopped typing before tooth "
         "18, so that no reading goes into another field"},
    };
    for (const auto& c : cases) {
        open_dialog();
        const Hwnd dialog = exact_.perio_dialog();
        // After the first reading of tooth 18 (typed 510 ms into the row), before its second.
        sim().schedule(clock_->now() + std::chrono::milliseconds(560),
                       [&c, dialog](platform::sim::SimDesktop& d) { c.move(d, dialog); });
        const auto r =
            type_perio_row(main_, "32010", {{18, {{1, 2, 3}, {}, {}}}}, "buccal", "upper", {});
        // The error is read only from a failed result; a row that wrongly succeeds shows up as a
        // readable text mismatch instead.
        EXPECT_EQ(r.ok() ? std::string("the row was typed whole") : r.error(), c.error) << c.what;
        EXPECT_EQ(sim().typed_text(), "1") << c.what;
        EXPECT_EQ(cells("32010")[0], cell(1)) << c.what;
        EXPECT_EQ(cells("32010")[1], ChartCell{}) << c.what;
        // In the second case the focus now sits in this row, so a key sent after the move would
        // show up here.
        EXPECT_EQ(cells("32011"), std::vector<ChartCell>(48)) << c.what;
        exact_.quit();
    }
}

TEST_F(PerioEntryTest, ACancelStopsTheRowBeforeItsNextTooth) {
    open_dialog();
    const ToothRowMap teeth = {{18, {{1, 1, 1}, {}, {}}}, {17, {{2, 2, 2}, {}, {}}}};
    const GradeMap grades = {{18, 1}, {17, 2}};
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> cancel_at;  // after the start of the row
        bool mobility;
        std::string typed;
        bool clicked;
    };
    const Case cases[] = {
        {"cancelled before the row: not even clicked", std::chrono::milliseconds(0), false, "",
         false},
        {"cancelled while tooth 18 is typed: 18 is finished, 17 is not",
         std::chrono::milliseconds(750), false, "111", true},
        {"a mobility row the same", std::chrono::milliseconds(550), true, "1", true},
    };
    // All cases share one dialog. That works because the first types nothing and the other two
    // write to different rows.
    for (const auto& c : cases) {
        sim().clear_input_log();
        // A new flag for each case, since a cancelled one stays true. The scheduled event holds
        // its own share of it.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // A cancel at time zero is set directly, so that the flag is already true when the row
        // function is entered.
        if (c.cancel_at->count() == 0)
            flag->store(true);
        else
            sim().schedule(clock_->now() + *c.cancel_at,
                           [flag](platform::sim::SimDesktop&) { flag->store(true); });
        const auto r = c.mobility
                           ? type_mobility_row(main_, "32024", grades, "upper", {}, flag)
                           : type_perio_row(main_, "32010", teeth, "buccal", "upper", {}, flag);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), ROW_STOPPED) << c.what;
        EXPECT_EQ(sim().typed_text(), c.typed) << c.what;
        // Empty typed text alone would not show whether the row was clicked, so the log is
        // searched for a mouse button going down.
        bool clicked = false;
        for (const auto& e : sim().input_log())
            clicked |= e.kind == platform::sim::InputRecord::Kind::Mouse && e.down;
        EXPECT_EQ(clicked, c.clicked) << c.what;
    }
}

}  // namespace
}  // namespace kelm::workflow::perio
