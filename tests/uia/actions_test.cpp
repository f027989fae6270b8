/*
 * Drives UI Automation actions on live elements of a simulated form and checks both the effect and
 * the exact error text. The fixture builds one element for each pattern, and callbacks or a stored
 * value record that a call arrived. The pattern actions go through three stages: get the pattern,
 * cast it, call it. A fault planted at one stage shows which message that stage gives. Setting the
 * focus needs no pattern and has a single stage. Tests reach the elements by the automation ids
 * given in the set-up, so the two must agree.
 */
#include "uia/actions.hpp"

#include <gtest/gtest.h>

#include "platform/sim_fixture.hpp"
#include "uia/tree.hpp"

namespace kelm::uia::actions {
namespace {

using platform::sim::Call;
using platform::sim::Fault;
using platform::sim::SimElement;

class ActionsTest : public testing::SimTest {
  protected:
    // Each element supports just the pattern that its callback or flag gives it. FailureTexts
    // relies on that: the edit field has no invoke, and the button has no expand, select or value.
    void SetUp() override {
        main_ = window(u"Form");
        field_ = &sim().root(main_).add(
            {.name = u"Surname", .automation_id = u"surname", .control_type = u"edit"});
        field_->has_value_pattern = true;
        field_->value = u"Old";
        button_ = &sim().root(main_).add(
            {.name = u"Go", .automation_id = u"go", .control_type = u"button"});
        // The count lets a test tell that a failed action never got as far as the element.
        button_->invoke = [this] {
            ++invoked_;
            return platform::hr::Ok;
        };
        combo_ = &sim().root(main_).add(
            {.name = u"Kind", .automation_id = u"kind", .control_type = u"combo box"});
        combo_->expand = [this] {
            expanded_ = true;
            return platform::hr::Ok;
        };
        item_ = &sim().root(main_).add(
            {.name = u"Adult", .automation_id = u"adult", .control_type = u"list item"});
        item_->select = [this] {
            selected_ = true;
            return platform::hr::Ok;
        };
    }
    // Finds the element by its exact automation id with a reader that is gone when this returns,
    // so the element has to stay usable without it.
    tree::LiveElement live(const std::string& id) {
        auto reader = tree::UiaTreeReader::create();
        auto e = reader->find_first(main_, {.automation_id = id});
        EXPECT_TRUE(e.ok());
        return *e;
    }
    UiaActions actions() { return std::move(UiaActions::create()).value(); }

    platform::Hwnd main_ = 0;
    SimElement* field_ = nullptr;
    SimElement* button_ = nullptr;
    SimElement* combo_ = nullptr;
    SimElement* item_ = nullptr;
    int invoked_ = 0;
    bool expanded_ = false;
    bool selected_ = false;
};

TEST_F(ActionsTest, PatternsReachTheElement) {
    const auto a = actions();
    EXPECT_TRUE(a.invoke(*live("go")).ok());
    EXPECT_EQ(invoked_, 1);
    EXPECT_TRUE(a.expand(*live("kind")).ok());
    EXPECT_TRUE(expanded_);
    EXPECT_TRUE(a.select(*live("adult")).ok());
    EXPECT_TRUE(selected_);
    EXPECT_TRUE(a.set_value(*live("surname"), "Müller").ok());
    EXPECT_EQ(field_->value, u"M\u00fcller");
    // The whole value is replaced; the empty text clears it.
    EXPECT_TRUE(a.set_value(*live("surname"), "").ok());
    EXPECT_EQ(field_->value, u"");
    // Any element can take the focus.
    EXPECT_TRUE(a.set_focus(*live("go")).ok());
    EXPECT_EQ(sim().focused_element(), button_);
}

TEST_F(ActionsTest, FailureTexts) {
    const auto a = actions();
    const std::string p = "UI Automation error: ";
    const std::string zero = "The operation completed successfully. (0x00000000)";
    // A missing pattern is success without an object.
    EXPECT_EQ(a.invoke(*live("surname")).error().to_string(),
              p + "Element doesn't support Invoke pattern: " + zero);
    EXPECT_EQ(a.expand(*live("go")).error().to_string(),
              p + "Element doesn't support ExpandCollapse pattern: " + zero);
    EXPECT_EQ(a.select(*live("go")).error().to_string(),
              p + "Element doesn't support SelectionItem pattern: " + zero);
    EXPECT_EQ(a.set_value(*live("go"), "x").error().to_string(),
              p + "Element doesn't support Value pattern: " + zero);

    struct Case {
        std::string id;
        Call call;
        std::string expected;
    };
    const std::string fail = "Unspecified error (0x80004005)";
    // Each row breaks one stage. The first fails at getting the pattern, which gives the same text
    // as a missing pattern but with the fault's own code in place of 0.
    const std::vector<Case> cases = {
        {"go", Call::GetCurrentPattern, p + "Element doesn't support Invoke pattern: " + fail},
        {"go", Call::QueryInterface, p + "Failed to cast to InvokePattern: " + fail},
        {"go", Call::Invoke, p + "Invoke failed: " + fail},
        {"kind", Call::QueryInterface, p + "Failed to cast to ExpandCollapsePattern: " + fail},
        {"kind", Call::Expand, p + "Expand failed: " + fail},
        {"adult", Call::QueryInterface, p + "Failed to cast to SelectionItemPattern: " + fail},
        {"adult", Call::Select, p + "Select failed: " + fail},
        {"surname", Call::QueryInterface, p + "Failed to cast to ValuePattern: " + fail},
        {"surname", Call::SetValue, p + "Failed to set value: " + fail},
        {"go", Call::SetFocus, p + "SetFocus failed: " + fail},
    };
    for (const auto& c : cases) {
        auto element = live(c.id);
        sim().faults().clear();
        // The fault is added after the lookup and fires once, so it hits the action and not the
        // search for its element.
        sim().faults().add(c.call, Fault{.code = 0x80004005u, .times = 1});
        Result<void, AppError> r;
        // Focus is tested first because its row shares the id "go" with the invoke rows.
        if (c.call == Call::SetFocus)
            r = a.set_focus(*element);
        else if (c.id == "go")
            r = a.invoke(*element);
        else if (c.id == "kind")
            r = a.expand(*element);
        else if (c.id == "adult")
            r = a.select(*element);
        else
            r = a.set_value(*element, "New");
        ASSERT_FALSE(r.ok()) << c.expected;
        EXPECT_EQ(r.error().to_string(), c.expected);
    }
    // A failed action leaves no trace: the invoke callback never ran and the old value is still
    // there.
    EXPECT_EQ(invoked_, 0);
    EXPECT_EQ(field_->value, u"Old");
    sim().faults().clear();

    // A cast that hands back nothing is a failure with code 0.
    sim().faults().add(Call::QueryInterface, Fault{.code = 0, .times = 1});
    EXPECT_EQ(a.invoke(*live("go")).error().to_string(),
              p + "Failed to cast to InvokePattern: " + zero);
    // A disabled element refuses the call itself.
    button_->enabled = false;
    // The one-time fault above is spent, so the pattern and the cast succeed and Invoke itself
    // fails. Its code has no system message, hence the bare number.
    EXPECT_EQ(a.invoke(*live("go")).error().to_string(), p + "Invoke failed: 0x80040200");
}

TEST_F(ActionsTest, CreateFails) {
    sim().faults().add(Call::CoCreateInstance, Fault{.code = 0x80040154u});
    EXPECT_EQ(UiaActions::create().error().to_string(),
              "UI Automation error: Failed to create UIAutomation: Class not registered "
              "(0x80040154)");
}

}  // namespace
}  // namespace kelm::uia::actions
