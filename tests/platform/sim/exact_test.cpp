/*
 * Tests a simulated dental charting application at two levels. The first tests feed keys straight
 * to a PerioRow to fix how its cursor moves and what each key writes. The others run ExactApp on
 * the simulated desktop and reach it through window detection, element trees and sent input. There
 * the order is fixed: start, open a patient, choose the Perio tab and a view, then open the
 * dialog. Rows take keys after a click, and OK turns them into the saved chart, while Cancel drops
 * them.
 */
#include "platform/sim/exact/exact_app.hpp"

#include <gtest/gtest.h>

#include <map>

#include "exact/detector.hpp"
#include "exact/patient_title.hpp"
#include "input/input.hpp"
#include "platform/sim_fixture.hpp"
#include "uia/actions.hpp"
#include "uia/tree.hpp"

namespace kelm::platform::sim::exact {
namespace {

// ---- the row's cursor, driven directly ----

// Script: digits and signs are typed, 'R'/'L' press Right/Left, 'C' clicks the row.
void play(PerioRow& row, std::string_view script) {
    // Only the capitals R, L and C are commands. Small b and s go to type() like the digits and
    // set the bleeding and suppuration markers.
    for (char c : script) {
        if (c == 'R')
            row.right();
        else if (c == 'L')
            row.left();
        else if (c == 'C')
            row.click();
        else
            row.type(static_cast<char16_t>(c));
    }
}

// Builds an expected cell that has a value. The second field, false here, is the one that "-" sets
// in a mobility row; cells with a marker but no value are written out in full.
ChartCell v(int value, bool bleeding = false, bool suppuration = false) {
    return ChartCell{value, false, bleeding, suppuration};
}

TEST(PerioRow, SitesRowCursor) {
    // A sites row has 48 cells, three for each of 16 teeth. In the upper jaw cells 0 to 2 are
    // tooth 18, 3 to 5 are 17 and 6 to 8 are 16, so with 17 missing an entry in cell 2 moves the
    // cursor to 6.
    struct Case {
        const char* what;
        bool upper;
        std::set<int> missing;
        std::string script;
        std::map<std::size_t, ChartCell> cells;  // every other cell is empty
        std::size_t cursor;
    };
    // A sign joins the next digit: +2 is 12 and -4 is -4. It is lost on a move, so "C+R5" writes 5
    // and not 15. A digit moves on, a marker does not. Missing teeth are jumped only after an
    // entry, while Right steps through their cells. On the last cell 9 and then 6 leave 6, as the
    // cursor cannot leave it. With 28 missing the row ends at cell 44 in the same way. A second
    // click goes back to cell 0 but clears nothing.
    const std::vector<Case> cases = {
        {"no click, no entry", true, {}, "3R5", {}, 0},
        {"a value fills and moves on", true, {}, "C3", {{0, v(3)}}, 1},
        {"+d and -d", true, {}, "C+2-4", {{0, v(12)}, {1, v(-4)}}, 2},
        {"Right skips a cell", true, {}, "C3R+2", {{0, v(3)}, {2, v(12)}}, 3},
        {"markers stay in the cell",
         true,
         {},
         "Cbs4b",
         {{0, v(4, true, true)}, {1, ChartCell{std::nullopt, false, true, false}}},
         1},
        {"a sign dies at Right", true, {}, "C+R5", {{1, v(5)}}, 2},
        {"an entry in the last cell skips EXACT's missing teeth",
         true,
         {17},
         "C123",
         {{0, v(1)}, {1, v(2)}, {2, v(3)}},
         6},
        {"Right crosses missing teeth cell by cell", true, {17}, "CRRRRRR7", {{6, v(7)}}, 7},
        {"a click starts at the first cell even when that tooth is missing",
         true,
         {18},
         "C5",
         {{0, v(5)}},
         1},
        {"several missing in a row",
         false,
         {47, 46, 45},
         "C111",
         {{0, v(1)}, {1, v(1)}, {2, v(1)}},
         12},
        {"the cursor stays on the last cell",
         true,
         {},
         std::string("C") + std::string(47, 'R') + "96",
         {{47, v(6)}},
         47},
        {"missing at the end",
         true,
         {28},
         std::string("C") + std::string(42, 'R') + "123",
         {{42, v(1)}, {43, v(2)}, {44, v(3)}},
         44},
        {"Left goes back", true, {}, "C12L9", {{0, v(1)}, {1, v(9)}}, 2},
        {"a second click starts over", true, {}, "C12C7", {{0, v(7)}, {1, v(2)}}, 1},
    };
    for (const auto& c : cases) {
        PerioRow row(RowKind::Sites, c.upper, c.missing);
        play(row, c.script);
        ASSERT_EQ(row.cells().size(), 48u);
        // Compares the whole row and not just the listed cells, so a digit written to the wrong
        // place is caught too.
        for (std::size_t i = 0; i < 48; ++i) {
            auto it = c.cells.find(i);
            EXPECT_EQ(row.cells()[i], it == c.cells.end() ? ChartCell{} : it->second)
                << c.what << ", cell " << i;
        }
        EXPECT_EQ(row.cursor(), c.cursor) << c.what;
    }
}

TEST(PerioRow, MobilityRowCursor) {
    PerioRow row(RowKind::Mobility, false, {46});
    // One cell per tooth, and "-" is a complete entry here, not a sign. 2 fills cell 0, "-" marks
    // cell 1 and moves on past the missing 46 to cell 3. "+" and b have no effect, so the last
    // entry is a plain 3 without bleeding, and the cursor ends at 4.
    play(row, "C2-+b3");
    ASSERT_EQ(row.cells().size(), 16u);
    EXPECT_EQ(row.cells()[0], v(2));
    EXPECT_EQ(row.cells()[1], (ChartCell{std::nullopt, true, false, false}));
    // 46 is missing: the entry after 47 lands on 45.
    EXPECT_EQ(row.cells()[2], ChartCell{});
    EXPECT_EQ(row.cells()[3], v(3));
    EXPECT_EQ(row.cursor(), 4u);
    // The lower row is counted from tooth 48, which puts 47, 46 and 45 in cells 1, 2 and 3.
    EXPECT_EQ(row.teeth()[0], 48);
}

// ---- the application on the simulated desktop ----

class ExactTest : public testing::SimTest {
  protected:
    // The base fixture is built before this member and destroyed after it, so the desktop outlives
    // the application. No window exists until start() is called.
    ExactApp exact_{sim()};

    std::string tree_text(Hwnd hwnd) {
        auto reader = uia::tree::UiaTreeReader::create();
        auto tree = reader->read_tree(hwnd);
        // EXPECT because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(tree.ok());
        std::string text;
        tree->root.format_tree(0, text);
        return text;
    }
    // A snapshot: after a click or a change of tab the caller has to read the tree again to see
    // the result.
    uia::tree::UiTree tree(Hwnd hwnd) {
        return std::move(uia::tree::UiaTreeReader::create()->read_tree(hwnd)).value();
    }
    // Clicks the centre of the element the selector finds in the window's (popup's) tree.
    void click(Hwnd hwnd, const uia::tree::ElementSelector& selector, int dx = -1) {
        // Kept in a local because the element found below is part of this tree.
        const auto t = tree(hwnd);
        const auto* e = t.root.find_by_selector(selector);
        ASSERT_NE(e, nullptr) << uia::tree::describe_selector(selector);
        // A negative dx means the centre; otherwise it is the distance from the left edge. For an
        // element at x = 100 that is 900 wide, the default clicks at 550 and dx = 5 at 105.
        const int x = dx < 0 ? static_cast<int>(e->bounds.x + e->bounds.width / 2)
                             : static_cast<int>(e->bounds.x) + dx;
        const int y = static_cast<int>(e->bounds.y + e->bounds.height / 2);
        // The click goes to a point on the screen, not to a window, so whatever is in front at
        // that point receives it.
        ASSERT_TRUE(input::send_click(x, y, input::MouseButton::Left).ok());
    }
    void invoke(Hwnd hwnd, const std::string& name) {
        auto reader = uia::tree::UiaTreeReader::create();
        // Looks up the live element, since a snapshot cannot be acted on. Unlike click(), invoking
        // needs no position and no pointer.
        auto live = reader->find_first(hwnd, {.name = name});
        ASSERT_TRUE(live.ok()) << name;
        ASSERT_TRUE(uia::actions::UiaActions::create()->invoke(**live).ok()) << name;
    }
    // Patient open, Perio tab, combined view, dialog open.
    Hwnd open_dialog(std::vector<int> missing = {}) {
        // Returned to the caller in place of the dialog. Reading the tree of this window while the
        // dialog is open yields the dialog's elements, so the tests can pass it on for both.
        const Hwnd main = exact_.start();
        exact_.open_patient("Test Patient", std::move(missing));
        // The order matters: the view choice and the Add button belong to the Perio page, which is
        // shown only after its tab is chosen.
        click(main, {.name = "Perio", .control_type = "tab item"});
        click(main, {.name = "Combined Upper/Lower tabs", .control_type = "radio button"});
        invoke(main, "Perio Chart.Add");
        return main;
    }
};

TEST_F(ExactTest, MainWindowIsFoundAndShowsThePatientInItsTitle) {
    const Hwnd main = exact_.start();
    auto found = kelm::exact::detector::find_exact_window();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->hwnd, static_cast<std::int64_t>(main));
    EXPECT_EQ(found->process_name, "Exact.exe");
    EXPECT_EQ(found->window_title, "EXACT");
    // Without a patient there is no Perio tab at all.
    EXPECT_EQ(tree_text(main).find("Perio"), std::string::npos);

    exact_.open_patient("Test Patient", {18, 28});
    // Looked up again because the earlier result holds the title from before the patient was
    // opened.
    found = kelm::exact::detector::find_exact_window();
    EXPECT_EQ(found->window_title, "EXACT - [Test Patient - DOB: 01/02/1980]");
    EXPECT_EQ(kelm::exact::patient_title::parse_patient_name(found->window_title), "Test Patient");
    const std::string text = tree_text(main);
    // Depth is shown by two spaces a level, so this checks that the item lies inside the tab
    // control and not just that both exist.
    EXPECT_NE(text.find("  tab \"Patient record\"\n    tab item \"Details\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("tab item \"Perio\""), std::string::npos);
    // The tab is listed but its page is not, because Details is the one selected.
    EXPECT_EQ(text.find("Perio Chart.Add"), std::string::npos);

    exact_.close_patient();
    EXPECT_EQ(tree_text(main).find("Perio"), std::string::npos);
    exact_.quit();
    EXPECT_FALSE(exact_.running());
    EXPECT_FALSE(kelm::exact::detector::find_exact_window().has_value());
}

TEST_F(ExactTest, FoundByTitleWhenTheImageNameSaysNothing) {
    // The fixture's own application is not started here, so this window is the only one to find.
    // Its image name gives no hint, which leaves the title, and the process name is reported
    // unchanged.
    ExactApp other(sim(), {.image_name = u"Practice.exe", .title = u"EXACT Dental"});
    const Hwnd main = other.start();
    auto found = kelm::exact::detector::find_exact_window();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->hwnd, static_cast<std::int64_t>(main));
    EXPECT_EQ(found->process_name, "Practice.exe");
}

TEST_F(ExactTest, PerioTabViewChoiceAndTheAddDialog) {
    const Hwnd main = exact_.start();
    exact_.open_patient("Ann Smith", {});
    // Tabs and choices answer their selection pattern as well as clicks.
    {
        auto reader = uia::tree::UiaTreeReader::create();
        auto tab = reader->find_first(main, {.name = "Perio"});
        ASSERT_TRUE(tab.ok());
        // Selecting through the pattern must switch the page just as a click does; the page text
        // read below shows that it has.
        ASSERT_TRUE(uia::actions::UiaActions::create()->select(**tab).ok());
        // Tab items cannot be invoked: clicks fall back to the pointer.
        EXPECT_FALSE(uia::actions::UiaActions::create()->invoke(**tab).ok());
    }
    const std::string page = tree_text(main);
    EXPECT_NE(page.find("radio button \"Combined Upper/Lower tabs\""), std::string::npos) << page;
    EXPECT_NE(page.find("button \"Perio Chart.Add\""), std::string::npos);
    EXPECT_EQ(exact_.perio_view(), PerioView::Separate);

    // The separate view shows one jaw's rows at a time.
    click(main, {.name = "Perio Chart.Add", .control_type = "button"});
    Hwnd dialog = exact_.perio_dialog();
    ASSERT_NE(dialog, 0u);
    // Asked for the main window, yet the root is the dialog, because the reader follows the open
    // popup.
    auto t = tree(main);
    EXPECT_EQ(t.root.name, "Add Perio Chart");
    EXPECT_NE(t.root.find_by_automation_id("32010"), nullptr);
    // In the separate view the rows of the other jaw are absent from the tree, not merely hidden,
    // so a lookup gives null until the jaw's tab is chosen.
    EXPECT_EQ(t.root.find_by_automation_id("32012"), nullptr);
    click(main, {.name = "Lower jaw", .control_type = "tab item"});
    t = tree(main);
    EXPECT_EQ(t.root.find_by_automation_id("32010"), nullptr);
    EXPECT_NE(t.root.find_by_automation_id("32025"), nullptr);
    invoke(main, "Cancel");
    EXPECT_EQ(exact_.perio_dialog(), 0u);
    // Cancel closes the dialog as OK does, but leaves no chart behind.
    EXPECT_FALSE(exact_.saved_chart().has_value());

    // The view is chosen on the page before the dialog opens, and decides which rows the dialog
    // then has.
    click(main, {.name = "Combined Upper/Lower tabs", .control_type = "radio button"});
    EXPECT_EQ(exact_.perio_view(), PerioView::Combined);
    invoke(main, "Perio Chart.Add");
    dialog = exact_.perio_dialog();
    EXPECT_EQ(sim().get_last_active_popup(main), dialog);
    EXPECT_EQ(sim().foreground(), dialog);
    t = tree(main);
    // The combined view has the rows of both jaws at once, so the ids that excluded each other
    // above are now found together.
    for (const char* id : {"32010", "32011", "32012", "32013", "32014", "32015", "32016", "32017",
                           "32024", "32025"}) {
        const auto* pane = t.root.find_by_automation_id(id);
        ASSERT_NE(pane, nullptr) << id;
        EXPECT_EQ(pane->control_type, "pane");
        // Clicks are worked out from these bounds, so a pane without a real size could not be hit.
        EXPECT_GT(pane->bounds.width, 900);
        EXPECT_GT(pane->bounds.height, 10);
    }
    ASSERT_NE(t.root.find_by_name("OK"), nullptr);
}

TEST_F(ExactTest, TypedRowsAreSavedByOk) {
    const Hwnd main = open_dialog({17, 38});
    // Upper pocket row: 18 gets 3, (none), 12 with bleeding on its first site; after its last
    // cell EXACT skips 17 by itself, so 16 follows at once.
    click(main, {.automation_id = "32010"}, 5);
    ASSERT_TRUE(input::type_text("b3").ok());
    ASSERT_TRUE(input::press_key(input::Key::Right).ok());
    ASSERT_TRUE(input::type_text("+2").ok());
    // Continues at cell 6, as the 12 went into cell 2, the last of tooth 18, and 17 is jumped. The
    // s marks cell 6, -1 fills it, and 4 and 5 go to cells 7 and 8. Cursor and markers carry over
    // from one type_text() call to the next.
    ASSERT_TRUE(input::type_text("s-145").ok());
    // Lower mobility: 48 -> 1, 47 -> "-".
    click(main, {.automation_id = "32025"}, 10);
    ASSERT_TRUE(input::type_text("1-").ok());
    invoke(main, "OK");

    EXPECT_EQ(exact_.perio_dialog(), 0u);
    EXPECT_EQ(sim().get_last_active_popup(main), main);
    auto chart = exact_.saved_chart();
    ASSERT_TRUE(chart.has_value());
    // Every pane of the combined view is saved, touched or not; a row that was never clicked, such
    // as 32011 below, comes out as 48 empty cells.
    EXPECT_EQ(chart->panes.size(), 10u);
    const auto& upper = chart->panes.at("32010");
    ASSERT_EQ(upper.size(), 48u);
    EXPECT_EQ(upper[0], v(3, true));
    EXPECT_EQ(upper[1], ChartCell{});
    EXPECT_EQ(upper[2], v(12));
    EXPECT_EQ(upper[3], ChartCell{});  // tooth 17 (missing) untouched
    EXPECT_EQ(upper[6], v(-1, false, true));
    EXPECT_EQ(upper[7], v(4));
    EXPECT_EQ(upper[8], v(5));
    const auto& mobility = chart->panes.at("32025");
    ASSERT_EQ(mobility.size(), 16u);
    EXPECT_EQ(mobility[0], v(1));
    EXPECT_EQ(mobility[1], (ChartCell{std::nullopt, true, false, false}));
    EXPECT_EQ(chart->panes.at("32011"), std::vector<ChartCell>(48));

    // The dialog's tree stays readable after it closed.
    auto dialog_tree = exact_.perio_dialog_tree();
    ASSERT_TRUE(dialog_tree.has_value());
    EXPECT_EQ(dialog_tree->name, "Add Perio Chart");
    EXPECT_EQ(dialog_tree->control_type, "dialog");
    // The Perio page lists the saved chart.
    EXPECT_NE(tree_text(main).find("list item \"Perio chart 1\""), std::string::npos);
}

TEST_F(ExactTest, TheModalDialogKeepsTheInput) {
    const Hwnd main = open_dialog();
    const Hwnd dialog = exact_.perio_dialog();
    // A click on the main window brings the dialog back instead.
    ASSERT_TRUE(input::send_click(60, 60, input::MouseButton::Left).ok());
    EXPECT_EQ(sim().foreground(), dialog);

    // Keys reach a row only once it was clicked and while the dialog is in front.
    ASSERT_TRUE(input::type_text("7").ok());
    // The 7 typed before this click had no row to go to. The 8 is typed while the main window is
    // in front and is lost as well, so the 9 lands in cell 0.
    click(main, {.automation_id = "32012"}, 5);
    sim().activate(main);
    ASSERT_TRUE(input::type_text("8").ok());
    sim().activate(dialog);
    ASSERT_TRUE(input::type_text("9").ok());
    EXPECT_EQ(exact_.row("32012")->cells()[0], v(9));
    invoke(main, "OK");
    // Cell 1 is empty, so neither of the lost digits was kept back and entered later.
    EXPECT_EQ(exact_.saved_chart()->panes.at("32012")[1], ChartCell{});
    EXPECT_FALSE(exact_.perio_dialog_tree()->children.empty());
    EXPECT_EQ(exact_.perio_dialog(), 0u);
}

// EXACT's boxes and its dialog are modal: the window under one takes no input until it closes.
// Its other windows (a tool window, a tooltip) leave every window enabled.
TEST_F(ExactTest, ModalWindowsDisableTheirOwnerUntilTheyClose) {
    auto& api = sim();
    const Hwnd main = exact_.start();
    exact_.open_patient("Test Patient", {});
    // Presses the button in the desktop's own element tree, so closing a box does not depend on
    // the pointer or on which window is in front.
    const auto ok_of = [&](Hwnd box) { (void)api.root(box).find_by_name(u"OK")->invoke(); };

    Hwnd box = exact_.show_message_box("Backup due");
    EXPECT_FALSE(api.is_window_enabled(main)) << "a box over the main window";
    EXPECT_TRUE(api.is_window_enabled(box));
    std::u16string cls(64, u'\0');
    // The buffer is cut to the length returned; the NULs left over from the 64 would otherwise
    // make the comparison fail. #32770 is the class Windows gives to dialog boxes.
    cls.resize(static_cast<std::size_t>(api.get_class_name_w(box, cls.data(), 64)));
    EXPECT_EQ(cls, u"#32770");
    ok_of(box);
    EXPECT_TRUE(api.is_window_enabled(main)) << "the box closed";

    // This calls start() again on the running application, and the checks below go on using the
    // earlier main handle, which has to stay valid.
    open_dialog();
    const Hwnd dialog = exact_.perio_dialog();
    EXPECT_FALSE(api.is_window_enabled(main)) << "the dialog is modal";
    EXPECT_TRUE(api.is_window_enabled(dialog));
    // A box over the main window, which the dialog disabled already, leaves it disabled.
    box = exact_.show_message_box("Lab results");
    EXPECT_TRUE(api.is_window_enabled(dialog));
    // Closing a box may undo only what opening it did. Enabling the main window here regardless
    // would let it take input under the open dialog.
    ok_of(box);
    EXPECT_FALSE(api.is_window_enabled(main)) << "the dialog is still open";
    // A box EXACT shows over the dialog at "OK" disables the dialog.
    exact_.refuse_save_with_message_box("Chart date missing");
    // The save is refused, so OK leaves the dialog open with the box above it, and it takes Cancel
    // to close it afterwards.
    invoke(dialog, "OK");
    // ASSERT because front() on an empty list is undefined.
    ASSERT_EQ(exact_.open_message_boxes().size(), 1u);
    box = exact_.open_message_boxes().front().first;
    EXPECT_FALSE(api.is_window_enabled(dialog));
    ok_of(box);
    EXPECT_TRUE(api.is_window_enabled(dialog));
    invoke(dialog, "Cancel");
    EXPECT_EQ(exact_.perio_dialog(), 0u);
    EXPECT_TRUE(api.is_window_enabled(main)) << "the dialog closed";

    for (const auto& [title, cls_name, no_activate] :
         {std::tuple{u"Tools", u"TToolPalette", false},
          std::tuple{u"Probing depth", u"tooltips_class32", true}}) {
        // These windows share the application's process but have no owner, so they are not
        // reported as a popup of the main window and do not disable it.
        const Hwnd extra = exact_.show_extra_window({.rect = {1400, 100, 1600, 300},
                                                     .title = title,
                                                     .class_name = cls_name,
                                                     .no_activate = no_activate});
        Dword pid = 0;
        Dword exact_pid = 0;
        api.get_window_thread_process_id(extra, &pid);
        api.get_window_thread_process_id(main, &exact_pid);
        EXPECT_EQ(pid, exact_pid) << "a window of EXACT's own";
        EXPECT_TRUE(api.is_window_enabled(main));
        EXPECT_EQ(api.get_last_active_popup(main), main) << "unowned";
        // One check for both rows: the tool window must come to the front, and the tooltip, made
        // with no_activate, must not.
        EXPECT_EQ(api.foreground() == extra, !no_activate);
        api.destroy_window(extra);
    }
}

}  // namespace
}  // namespace kelm::platform::sim::exact
