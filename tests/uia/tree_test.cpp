/*
 * Checks three things: reading a window's UI Automation tree into plain elements, searching that
 * snapshot in memory, and looking up live elements. A simulated desktop supplies the windows and
 * can make a chosen call fail, which brings out defaults, shortened walks and error texts. The
 * in-memory searches return pointers into the snapshot, so it must outlive their results. The
 * selector tests build their elements by hand and need no window. Selector matching on a snapshot
 * is lenient about case and partial names, while the live search compares exactly.
 */
#include "uia/tree.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/log/log.hpp"
#include "base/text/utf.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::uia::tree {
namespace {

using platform::sim::Call;
using platform::sim::ElementSpec;
using platform::sim::Fault;
using platform::sim::SimElement;
using ::testing::ElementsAre;

class TreeTest : public testing::SimTest {
  protected:
    UiaTreeReader reader() {
        auto r = UiaTreeReader::create();
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }
    UiTree read(platform::Hwnd hwnd) {
        auto t = reader().read_tree(hwnd);
        EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().to_string());
        return std::move(t).value();
    }
};

// Main window with a toolbar (Save, Save As, a disabled Print holding an enabled child) and an
// offscreen panel.
struct Scene {
    platform::Hwnd main;
    SimElement* toolbar;
    SimElement* save;
    SimElement* print;
    SimElement* panel;
};

// Fills the window with seven elements below its root. Bounds are given as left, top, right,
// bottom, relative to the window.
Scene build(platform::sim::SimDesktop& sim, platform::Hwnd main) {
    SimElement& root = sim.root(main);
    auto& toolbar = root.add({.name = u"Tools",
                              .class_name = u"ToolbarClass",
                              .control_type = u"tool bar",
                              .bounds = {10, 40, 500, 80}});
    // In a window at 100, 100 this rectangle reads as position 110, 140 with width 60 - 10 = 50
    // and height 80 - 40 = 40.
    auto& save = toolbar.add({.name = u"Save",
                              .automation_id = u"btnSave",
                              .class_name = u"Button",
                              .control_type = u"button",
                              .bounds = {10, 40, 60, 80}});
    toolbar.add({.name = u"Save As",
                 .automation_id = u"btnSaveAs",
                 .control_type = u"button",
                 .bounds = {60, 40, 120, 80}});
    auto& print = toolbar.add({.name = u"Print",
                               .control_type = u"button",
                               .bounds = {120, 40, 180, 80},
                               .enabled = false});
    print.add(
        {.name = u"Print preview", .control_type = u"menu item", .bounds = {120, 40, 180, 60}});
    auto& panel = root.add({.name = u"Hidden panel",
                            .control_type = u"pane",
                            .bounds = {0, 100, 400, 300},
                            .offscreen = true});
    panel.add({.name = u"Buried", .control_type = u"text", .bounds = {0, 100, 50, 120}});
    return Scene{main, &toolbar, &save, &print, &panel};
}

TEST_F(TreeTest, ReadsPropertiesPathsAndParentsInWalkerOrder) {
    const auto main = window(u"Patient");
    build(sim(), main);
    const UiTree tree = read(main);

    // The root, the toolbar, its three buttons, the item under Print, the panel and the text in it
    // make 8.
    EXPECT_EQ(tree.element_count, 8u);
    const UiElement& root = tree.root;
    EXPECT_EQ(root.name, "Patient");
    EXPECT_EQ(root.control_type, "window");
    EXPECT_EQ(root.path, "Patient");
    EXPECT_FALSE(root.parent_name.has_value());
    EXPECT_EQ(root.bounds, (ElementBounds{100, 100, 800, 600}));

    const UiElement& toolbar = root.children.at(0);
    EXPECT_EQ(toolbar.path, "Patient > Tools");
    EXPECT_EQ(toolbar.parent_name, "Patient");
    EXPECT_EQ(toolbar.parent_class_name, "SimWindow");
    // The window's own automation id is empty, and an empty parent id is kept as absent, not as an
    // empty text.
    EXPECT_FALSE(toolbar.parent_automation_id.has_value());

    const UiElement& save = toolbar.children.at(0);
    EXPECT_EQ(save.automation_id, "btnSave");
    EXPECT_EQ(save.class_name, "Button");
    EXPECT_EQ(save.path, "Patient > Tools > Save");
    EXPECT_EQ(save.parent_class_name, "ToolbarClass");
    // Bounds are in screen pixels: window origin plus the element's offset.
    EXPECT_EQ(save.bounds, (ElementBounds{110, 140, 50, 40}));
    EXPECT_TRUE(save.is_enabled);
    EXPECT_FALSE(save.is_offscreen);

    EXPECT_FALSE(toolbar.children.at(2).is_enabled);
    EXPECT_TRUE(root.children.at(1).is_offscreen);
    // Offscreen passes down from the panel to a child that was not marked so itself. Disabled does
    // not pass down: the item under Print stays enabled.
    EXPECT_TRUE(root.children.at(1).children.at(0).is_offscreen);
}

TEST_F(TreeTest, PathsAfterEmptyNames) {
    const auto main = window(u"");
    auto& root = sim().root(main);
    auto& nameless = root.add({.name = u"", .control_type = u"pane"});
    nameless.add({.name = u"Leaf", .control_type = u"text"});
    auto& named = root.add({.name = u"Group", .control_type = u"group"});
    named.add({.name = u"", .control_type = u"check box"});

    const UiTree tree = read(main);
    EXPECT_EQ(tree.root.path, "");
    // Below an empty path a child's path is its own name, even when that is empty too.
    EXPECT_EQ(tree.root.children[0].path, "");
    EXPECT_EQ(tree.root.children[0].children[0].path, "Leaf");
    EXPECT_EQ(tree.root.children[1].path, "Group");
    // Under a path that has text, an element without a name is shown by its control type.
    EXPECT_EQ(tree.root.children[1].children[0].path, "Group > check box");

    sim().set_title(main, u"Main");
    const UiTree titled = read(main);
    EXPECT_EQ(titled.root.children[0].path, "Main > pane");
}

TEST_F(TreeTest, UnreadablePropertiesTakeTheirDefaults) {
    const auto main = window(u"Main");
    auto& e = sim().root(main).add({.name = u"Odd",
                                    .automation_id = u"odd",
                                    .class_name = u"C",
                                    .control_type = u"button",
                                    .bounds = {1, 2, 3, 4}});
    // The faults are tied to this one element, so each of its properties fails while the root and
    // the sibling read as usual.
    for (Call c : {Call::GetCurrentName, Call::GetCurrentAutomationId, Call::GetCurrentClassName,
                   Call::GetCurrentLocalizedControlType, Call::GetCurrentIsEnabled,
                   Call::GetCurrentIsOffscreen, Call::GetCurrentBoundingRectangle})
        sim().faults().add(c, Fault{.code = 0x80004005u, .element = &e});
    sim().root(main).add({.name = u"Grey", .enabled = false});

    const UiTree tree = read(main);
    const UiElement& odd = tree.root.children.at(0);
    // Not read reads as disabled, and says so; a disabled element was read.
    EXPECT_TRUE(odd.is_enabled_unread);
    EXPECT_FALSE(tree.root.children.at(1).is_enabled);
    EXPECT_FALSE(tree.root.children.at(1).is_enabled_unread);
    EXPECT_EQ(odd.name, "");
    EXPECT_EQ(odd.automation_id, "");
    EXPECT_EQ(odd.class_name, "");
    EXPECT_EQ(odd.control_type, "Unknown");
    // These two defaults keep an element that could not be read out of the searches that skip
    // disabled or offscreen elements.
    EXPECT_FALSE(odd.is_enabled);
    EXPECT_TRUE(odd.is_offscreen);
    EXPECT_EQ(odd.bounds, ElementBounds{});
    EXPECT_EQ(odd.path, "Main > Unknown");
}

TEST_F(TreeTest, AFailedProcessIdProbeDropsTheChildAndItsLaterSiblings) {
    const auto main = window(u"Main");
    auto& root = sim().root(main);
    root.add({.name = u"First"});
    auto& second = root.add({.name = u"Second"});
    root.add({.name = u"Third"});
    // A child joins the tree only after its process id could be read. A failure ends the loop over
    // the siblings, so Third is lost although it has no fault of its own, while First, already
    // taken, stays.
    sim().faults().add(Call::GetCurrentProcessId, Fault{.code = 0x80040201u, .element = &second});
    const UiTree partial = read(main);
    ASSERT_EQ(partial.root.children.size(), 1u);
    EXPECT_EQ(partial.root.children[0].name, "First");

    sim().faults().clear();
    // Without an element the fault is not tied to one child, so the walk already stops at the
    // first. The root is kept, so reading it does not depend on this call.
    sim().faults().add(Call::GetCurrentProcessId, Fault{.code = 0x80040201u});
    const UiTree none = read(main);
    EXPECT_TRUE(none.root.children.empty());
    EXPECT_EQ(none.element_count, 1u);
}

TEST_F(TreeTest, AFailedWalkEndsTheChildrenQuietly) {
    const auto main = window(u"Main");
    auto& root = sim().root(main);
    root.add({.name = u"First"});
    root.add({.name = u"Second"});
    // First was taken before its next sibling was asked for, so one child remains and the read
    // still succeeds.
    sim().faults().add(Call::GetNextSiblingElement, Fault{.code = 0x80004005u});
    EXPECT_EQ(read(main).root.children.size(), 1u);
    sim().faults().clear();
    sim().faults().add(Call::GetFirstChildElement, Fault{.code = 0x80004005u});
    EXPECT_TRUE(read(main).root.children.empty());
}

TEST_F(TreeTest, ElementsBeyondTheLimitsArePlaceholders) {
    const auto main = window(u"Deep");
    // A chain of 13 levels below the root: depth 11 and deeper are placeholders.
    SimElement* at = &sim().root(main);
    for (int d = 1; d <= 13; ++d)
        at = &at->add(
            {.name = base::text::utf8_to_utf16(fmt::format("L{}", d)), .control_type = u"pane"});
    const UiTree tree = read(main);
    const UiElement* e = &tree.root;
    for (int d = 1; d <= 10; ++d) {
        ASSERT_EQ(e->children.size(), 1u);
        e = &e->children[0];
        EXPECT_EQ(e->name, fmt::format("L{}", d));
    }
    ASSERT_EQ(e->children.size(), 1u);
    // L11 is counted but not read: the root, ten real levels and this placeholder make 12. L12 and
    // L13 add nothing, because the walk does not go below a placeholder.
    const UiElement& placeholder = e->children[0];
    EXPECT_EQ(placeholder, UiElement::placeholder());
    EXPECT_EQ(placeholder.control_type, "...");
    EXPECT_FALSE(placeholder.path.has_value());
    // The placeholder's children are never visited.
    EXPECT_EQ(tree.element_count, 12u);
}

TEST_F(TreeTest, TheThousandthElementIsTheLastRealOne) {
    const auto main = window(u"Wide");
    auto& root = sim().root(main);
    // The root, two groups of 600 buttons: visited 1 + 1 + 600 + 1 + 600 = 1203.
    for (int g = 0; g < 2; ++g) {
        auto& group = root.add({.name = u"Group", .control_type = u"group"});
        for (int i = 0; i < 600; ++i)
            group.add({.name = u"Item", .control_type = u"button"});
    }
    const UiTree tree = read(main);
    // Past the limit each further sibling is still visited and counted, it just gets a
    // placeholder. That is why the count is 1203 and not 1000.
    EXPECT_EQ(tree.element_count, 1203u);
    const auto& second = tree.root.children[1];
    // Visited as 603rd: real; its children 604..1203: 397 real, then placeholders.
    EXPECT_EQ(second.name, "Group");
    EXPECT_EQ(second.children[396].name, "Item");
    EXPECT_EQ(second.children[397].control_type, "...");
    EXPECT_EQ(second.children[599].control_type, "...");

    std::string text;
    tree.root.format_tree(0, text);
    // There is one line for each real element. The 203 placeholders are in the tree but are left
    // out of the text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
    EXPECT_EQ(text.find("..."), std::string::npos);
}

TEST_F(TreeTest, ReadsTheActivePopupAndSaysSo) {
    const auto main = window(u"Main");
    base::log::ScopedCapture log;
    EXPECT_EQ(read(main).root.name, "Main");
    EXPECT_FALSE(log.contains("UIA: Reading tree"));

    const auto popup = sim().create_window({.title = u"Dialog", .process_id = 0, .owner = main});
    // The call is the same as before, with the main handle. The reader finds the popup owned by
    // that window and reads it instead, so the caller gets another root than the window it named.
    EXPECT_EQ(read(main).root.name, "Dialog");
    EXPECT_THAT(log.messages(base::log::Level::Debug),
                ElementsAre(fmt::format("UIA: Reading tree from active popup {} instead of main "
                                        "window {}",
                                        popup, main)));
}

TEST_F(TreeTest, TextDump) {
    const auto main = window(u"Patient");
    auto& root = sim().root(main);
    root.add({.name = u"OK", .automation_id = u"btnOK", .control_type = u"button"});
    auto& off = root.add({.name = u"Gone", .control_type = u"pane", .offscreen = true});
    off.add({.name = u"Under gone", .control_type = u"text"});
    // A disabled element has no line, but its child does, at its true depth: level 2 gives four
    // spaces. In the text the child therefore looks as if it belonged to the OK button.
    auto& disabled = root.add({.name = u"", .control_type = u"group", .enabled = false});
    disabled.add({.name = u"Child", .automation_id = u"c1", .control_type = u"text"});
    // Levels beyond 6 are never printed.
    SimElement* at = &root.add({.control_type = u"pane"});
    // The pane above is level 1, so each D number is also its level: D6 is printed, D7 and D8 are
    // not.
    for (int d = 2; d <= 8; ++d)
        at = &at->add(
            {.name = base::text::utf8_to_utf16(fmt::format("D{}", d)), .control_type = u"pane"});

    std::string text;
    read(main).root.format_tree(0, text);
    // A line is two spaces per level, the control type, the name in quotes if there is one, and
    // the id in brackets if there is one.
    EXPECT_EQ(text,
              "window \"Patient\"\n"
              "  button \"OK\" [btnOK]\n"
              "    text \"Child\" [c1]\n"
              "  pane\n"
              "    pane \"D2\"\n"
              "      pane \"D3\"\n"
              "        pane \"D4\"\n"
              "          pane \"D5\"\n"
              "            pane \"D6\"\n");
}

TEST_F(TreeTest, InMemorySearches) {
    const auto main = window(u"Main");
    build(sim(), main);
    const UiTree tree = read(main);
    const UiElement& root = tree.root;

    ASSERT_NE(root.find_by_name("Save"), nullptr);
    EXPECT_EQ(root.find_by_name("Save")->automation_id, "btnSave");
    EXPECT_EQ(root.find_by_name("save"), nullptr);
    EXPECT_EQ(root.find_by_name_ci("save")->automation_id, "btnSave");
    EXPECT_EQ(root.find_by_name_containing("save as")->automation_id, "btnSaveAs");
    EXPECT_EQ(root.find_by_automation_id("btnSaveAs")->name, "Save As");
    EXPECT_EQ(root.find_by_automation_id("BTNSAVEAS"), nullptr);
    EXPECT_EQ(root.find_by_automation_id_ci("btnsaveas")->name, "Save As");
    // Disabled or offscreen elements are never hits, their children still are searched.
    EXPECT_EQ(root.find_by_name("Print"), nullptr);
    EXPECT_EQ(root.find_by_name("Print preview")->control_type, "menu item");
    // The panel's child is offscreen like the panel, so it cannot be a hit, unlike the enabled
    // item below the disabled Print.
    EXPECT_EQ(root.find_by_name("Buried"), nullptr);
    // The empty id matches the first eligible element without one: the window itself.
    EXPECT_EQ(root.find_by_automation_id(""), &root);

    // The type is matched without regard to case. Print is a button too but is disabled, so two of
    // three remain, in walk order.
    const auto buttons = root.find_all_by_control_type("Button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->name, "Save");
    EXPECT_EQ(buttons[1]->name, "Save As");
}

TEST_F(TreeTest, ReaderFailures) {
    struct Case {
        Call call;
        std::uint32_t code;
        std::string expected;
    };
    // Code 0 in the second row stands for a call that reports success but gives no object. The
    // reader treats that as a failure as well and shows the system text for 0.
    const std::vector<Case> cases = {
        {Call::CoCreateInstance, 0x80040154u,
         "UI Automation error: Failed to create UIAutomation: Class not registered (0x80040154)"},
        {Call::CoCreateInstance, 0,
         "UI Automation error: Failed to create UIAutomation: The operation completed "
         "successfully. (0x00000000)"},
        {Call::GetControlViewWalker, 0x80004005u,
         "UI Automation error: Failed to get tree walker: Unspecified error (0x80004005)"},
    };
    for (const auto& c : cases) {
        sim().faults().clear();
        sim().faults().add(c.call, Fault{.code = c.code, .times = 1});
        auto r = UiaTreeReader::create();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), c.expected);
    }

    sim().faults().clear();
    const auto main = window(u"Main");
    // The text delivered with the failure is used as the message, and its trailing line break is
    // cut off before the code is added.
    sim().faults().add(Call::ElementFromHandle,
                       Fault{.code = 0x80040201u, .description = u"Element gone\r\n", .times = 1});
    auto t = reader().read_tree(main);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().to_string(),
              "UI Automation error: Failed to get element from handle: Element gone (0x80040201)");
    // A code without a system message is shown alone.
    sim().faults().add(Call::ElementFromHandle, Fault{.code = 0x80040201u, .times = 1});
    EXPECT_EQ(reader().read_tree(main).error().to_string(),
              "UI Automation error: Failed to get element from handle: 0x80040201");
}

// COM lets a thread choose its apartment once; a later request for another kind returns an error,
// which must not stop the reader from being created.
TEST_F(TreeTest, ComIsInitialisedBeforeTheAutomationObjectIsMade) {
    // A thread already in another apartment goes on as it is.
    ASSERT_EQ(sim().co_initialize_ex(platform::CoinitApartmentThreaded), platform::hr::Ok);
    EXPECT_TRUE(UiaTreeReader::create().ok());
}

// ---- selectors ----

TEST(DescribeSelector, PresentFieldsInOrder) {
    ElementSelector s;
    EXPECT_EQ(describe_selector(s), "empty selector");
    // An index only picks among matches, so by itself it leaves the selector empty.
    s.index = 3;
    EXPECT_EQ(describe_selector(s), "empty selector");
    s.name = "";
    EXPECT_EQ(describe_selector(s), "name=\"\"");
    s = ElementSelector{.index = 1,
                        .name = "Save \"x\"",
                        .class_name = "Btn",
                        .automation_id = "id1",
                        .control_type = "button",
                        .parent = "Tools"};
    // The order is fixed and differs from that of the fields in the struct: the id comes before
    // the class. The index is left out, and quotes inside a text are not escaped, so the result is
    // for reading and not for parsing.
    EXPECT_EQ(describe_selector(s),
              "name=\"Save \"x\"\", id=\"id1\", class=\"Btn\", type=\"button\", parent=\"Tools\"");
    EXPECT_EQ(describe_selector(ElementSelector::by_name("OK")), "name=\"OK\"");
}

// Builds an element by hand: a button that is enabled and on screen unless told otherwise. Both
// flags are set here so that no test depends on their initial values.
UiElement el(std::string name, std::string id = "", std::string cls = "",
             std::string type = "button", bool enabled = true) {
    UiElement e;
    e.name = std::move(name);
    e.automation_id = std::move(id);
    e.class_name = std::move(cls);
    e.control_type = std::move(type);
    e.is_enabled = enabled;
    e.is_offscreen = false;
    return e;
}

// A selector matches when the element is enabled and meets the criteria given. The parent is not
// checked here, and the element need not be on screen, unlike in the searches by name.
TEST(MatchesSelector, Criteria) {
    struct Case {
        UiElement element;
        ElementSelector selector;
        bool matches;
    };
    const std::vector<Case> cases = {
        {el("Save As"), {.name = "Save"}, true},
        {el("Sav"), {.name = "Save"}, true},
        {el("save"), {.name = "SAVE"}, true},
        {el(""), {.name = "Save"}, false},
        {el("Open"), {.name = "Save"}, false},
        {el("\u00d6ffnen \u00c4rzte"), {.name = "\u00d6FFNEN"}, true},
        {el("x", "\u0130d"), {.automation_id = "i\u0307D"}, true},
        {el("x", "btnok"), {.automation_id = "BtnOk"}, true},
        {el("x", "btnok2"), {.automation_id = "BtnOk"}, false},
        {el("x", ""), {.automation_id = "BtnOk"}, false},
        {el("x", "", "WindowsForms.Button"), {.class_name = "button"}, true},
        {el("x", "", ""), {.class_name = "button"}, false},
        {el("x", "", "", "radio button"), {.control_type = "Button"}, true},
        {el("x", "", "", "edit"), {.control_type = "button"}, false},
        {el("x"), {.parent = "anything"}, true},
        {el("x"), {.name = "", .automation_id = ""}, true},
        {el("Save", "", "", "button", false), {.name = "Save"}, false},
        {el("x", "", "", "button", false), {}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].element.matches_selector(cases[i].selector), cases[i].matches) << i;

    UiElement offscreen = el("Save");
    offscreen.is_offscreen = true;
    EXPECT_TRUE(offscreen.matches_selector({.name = "Save"}));
}

// Gives three matches for Save: two inside the group, then one beside it. The walk goes down into
// the group before it moves on to the next sibling, which fixes the order s1, s2, s3.
UiElement three_saves() {
    UiElement root = el("Root", "", "", "window");
    UiElement group = el("Group", "", "", "group");
    group.children.push_back(el("Save 1", "s1"));
    group.children.push_back(el("Save 2", "s2"));
    root.children.push_back(std::move(group));
    root.children.push_back(el("Save 3", "s3"));
    return root;
}

TEST(FindBySelector, IndexCountsMatchesOverTheWholeTree) {
    const UiElement root = three_saves();
    EXPECT_EQ(root.find_by_selector({.name = "Save"})->automation_id, "s1");
    EXPECT_EQ(root.find_by_selector({.index = 1, .name = "Save"})->automation_id, "s2");
    EXPECT_EQ(root.find_by_selector({.index = 2, .name = "Save"})->automation_id, "s3");
    // Too large an index finds nothing here, while find_first_match ignores the index and takes
    // the first match.
    EXPECT_EQ(root.find_by_selector({.index = 5, .name = "Save"}), nullptr);
    EXPECT_EQ(root.find_first_match({.index = 5, .name = "Save"})->automation_id, "s1");

    std::size_t before = 0;
    const UiElement& third = root.children[1];
    // Counts the matches met before the given element, without the element itself. The 2 found
    // here is also the index with which find_by_selector returns s3.
    EXPECT_TRUE(UiElement::count_matches_before(root, third, {.name = "Save"}, before));
    EXPECT_EQ(before, 2u);
    UiElement elsewhere = el("Save");
    before = 0;
    // An element outside the tree is never reached, so the walk ends with false and the count
    // holds all three matches. The count is a position only when the result is true.
    EXPECT_FALSE(UiElement::count_matches_before(root, elsewhere, {.name = "Save"}, before));
    EXPECT_EQ(before, 3u);
}

TEST(FindWithFallbacks, Chain) {
    UiElement root = three_saves();
    root.children.push_back(el("Close", "btnClose", "", "button"));
    root.children.push_back(el("Apply", "", "", "link"));
    struct Case {
        ElementSelector selector;
        std::string expected_id;  // empty: nothing
    };
    // The steps run in order and the first hit wins. Empty criteria need care, because an empty
    // name matches any enabled element and an empty id equals that of the root: without a check,
    // such rows would return the window. In the row for Apply the last step still demands the
    // type, and "link" does not contain "button", so nothing is found.
    const std::vector<Case> cases = {
        // 1: as given, index honoured.
        {{.index = 1, .name = "Save"}, "s2"},
        // 2: index ignored when out of range.
        {{.index = 5, .name = "Save"}, "s1"},
        // 3: the automation id alone when the other criteria rule it out.
        {{.name = "Shut", .automation_id = "btnclose"}, "btnClose"},
        // 4: the name with the control type, class dropped.
        {{.name = "Save 3", .class_name = "NoSuchClass", .control_type = "button"}, "s3"},
        {{.name = "Apply", .class_name = "NoSuchClass", .control_type = "button"}, ""},
        {{.name = "Nothing"}, ""},
        // A selector with nothing usable, or only empty texts, never lands on the window.
        {{}, ""},
        {{.parent = "Root"}, ""},
        {{.name = ""}, ""},
        {{.automation_id = ""}, ""},
        {{.name = "Nothing", .automation_id = ""}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const UiElement* hit = root.find_with_fallbacks(cases[i].selector);
        if (cases[i].expected_id.empty())
            EXPECT_EQ(hit, nullptr) << i << " " << describe_selector(cases[i].selector);
        else
            EXPECT_EQ(hit ? hit->automation_id : "<none>", cases[i].expected_id) << i;
    }
    // A control type alone is a criterion of its own.
    EXPECT_EQ(root.find_with_fallbacks({.control_type = "link"})->name, "Apply");
}

// ---- live lookups ----

TEST_F(TreeTest, FindFirstIsExactAndSearchesThePopup) {
    const auto main = window(u"Main");
    build(sim(), main);
    const auto r = reader();

    auto found = r.find_first(main, {.name = "Save", .automation_id = "btnSave"});
    ASSERT_TRUE(found.ok());
    std::u16string name;
    (*found)->get_current_name(name);
    EXPECT_EQ(name, u"Save");

    // Case-sensitive, unlike the snapshot match.
    auto miss = r.find_first(main, {.automation_id = "btnsave"});
    ASSERT_FALSE(miss.ok());
    // A search without a result succeeds but gives no element, so the text shows code 0.
    EXPECT_EQ(miss.error().to_string(),
              "UI Automation error: FindFirst failed: The operation completed successfully. "
              "(0x00000000)");
    EXPECT_NE(read(main).root.find_by_selector({.automation_id = "btnsave"}), nullptr);

    // The root itself can be the result.
    auto self = r.find_first(main, {.name = "Main"});
    ASSERT_TRUE(self.ok());

    const auto popup = sim().create_window({.title = u"Dialog", .owner = main});
    sim().root(popup).add({.name = u"OK", .control_type = u"button"});
    base::log::ScopedCapture log;
    EXPECT_TRUE(r.find_first(main, {.name = "OK"}).ok());
    EXPECT_TRUE(log.contains(
        fmt::format("UIA: FindFirst from active popup {} instead of main window {}", popup, main)));
    // Save is still in the main window, but only the popup is searched while it is open.
    EXPECT_FALSE(r.find_first(main, {.name = "Save"}).ok());
}

TEST_F(TreeTest, FindFirstFailures) {
    const auto main = window(u"Main");
    build(sim(), main);
    const auto r = reader();
    struct Case {
        ElementSelector selector;
        std::optional<Call> call;
        // Calls let through before the fault fires; 1 makes the second call fail.
        int skip;
        std::string expected;
    };
    const std::string p = "UI Automation error: ";
    // The first three rows hold nothing the live search can use: it takes neither control type nor
    // parent, and empty texts do not count. The two rows with a skip of 1 pin down the order in
    // which conditions are made: automation id, then name, then class. Changing that order changes
    // which message these rows get.
    const std::vector<Case> cases = {
        {{.control_type = "button"},
         std::nullopt,
         0,
         p + "Selector has no usable property for FindFirst"},
        {{.parent = "Tools"}, std::nullopt, 0, p + "Selector has no usable property for FindFirst"},
        {{.name = "", .automation_id = ""},
         std::nullopt,
         0,
         p + "Selector has no usable property for FindFirst"},
        {{.name = "Save"},
         Call::ElementFromHandle,
         0,
         p + "Failed to get element from handle: Unspecified error (0x80004005)"},
        {{.automation_id = "btnSave"},
         Call::CreatePropertyCondition,
         0,
         p + "Failed to create AutomationId condition: Unspecified error (0x80004005)"},
        {{.name = "Save", .automation_id = "btnSave"},
         Call::CreatePropertyCondition,
         1,
         p + "Failed to create Name condition: Unspecified error (0x80004005)"},
        {{.name = "Save", .class_name = "Button"},
         Call::CreatePropertyCondition,
         1,
         p + "Failed to create ClassName condition: Unspecified error (0x80004005)"},
        {{.name = "Save", .class_name = "Button"},
         Call::CreateAndCondition,
         0,
         p + "Failed to create AND condition: Unspecified error (0x80004005)"},
        {{.name = "Save"},
         Call::FindFirst,
         0,
         p + "FindFirst failed: Unspecified error (0x80004005)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sim().faults().clear();
        if (cases[i].call)
            sim().faults().add(*cases[i].call,
                               Fault{.code = 0x80004005u, .skip = cases[i].skip, .times = 1});
        auto result = r.find_first(main, cases[i].selector);
        ASSERT_FALSE(result.ok()) << i;
        EXPECT_EQ(result.error().to_string(), cases[i].expected) << i;
    }
}

// Points arrive as doubles, but the lookup works in whole pixels. In C++ the conversion of NaN or
// of a value beyond the integer's range is undefined, so both need an outcome of their own: NaN
// gives 0, and 1e12 gives the largest value that fits.
TEST_F(TreeTest, ElementAtPointTruncatesAndSaturates) {
    const auto main = window(u"Main");
    build(sim(), main);
    const auto r = reader();
    auto name_at = [&](double x, double y) {
        auto e = r.element_at_point(x, y);
        EXPECT_TRUE(e.ok());
        std::u16string name;
        (*e)->get_current_name(name);
        return base::text::utf16_to_utf8(name);
    };
    // The point is cut to 115, 150, which lies in Save: its screen rectangle runs from 110 to 160
    // and from 140 to 180. Save As begins at 160, so 170 falls in it.
    EXPECT_EQ(name_at(115.9, 150.7), "Save");
    EXPECT_EQ(name_at(170.0, 150.0), "Save As");
    // This is inside the window, which spans 100 to 900 and 100 to 700, but on none of the
    // elements in it, so the window itself is the answer.
    EXPECT_EQ(name_at(500.0, 600.0), "Main");
    // Off every window (and NaN -> 0, huge -> saturated): the desktop.
    EXPECT_EQ(name_at(std::nan(""), 1e12), "Desktop 1");
    sim().faults().add(Call::ElementFromPoint, Fault{.code = 0x80004005u});
    EXPECT_EQ(
        r.element_at_point(1, 1).error().to_string(),
        "UI Automation error: Failed to get element at point: Unspecified error (0x80004005)");
}

}  // namespace
}  // namespace kelm::uia::tree
