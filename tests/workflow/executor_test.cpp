/*
 * Runs single steps and short linear workflows against a simulated desktop and checks the effect
 * on its elements, the recorded input and the simulated time slept. The fixture builds one window
 * whose controls differ in the patterns they support, so the same action goes through UI
 * Automation for one control and through mouse or keyboard for another. Handlers installed in
 * SetUp write to the fixture's members, which the tests read after a step returns. Single steps go
 * through the run helper, while whole workflows go to run_steps with a variable map and the window
 * handle.
 */
#include "workflow/executor.hpp"

#include <gtest/gtest.h>

#include "base/log/log.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::workflow::executor {
namespace {

using platform::sim::ElementSpec;
using platform::sim::MouseEvent;
using platform::sim::SimElement;

WorkflowStep step(StepAction action, ElementSelector selector = {},
                  std::optional<StepValue> value = std::nullopt, std::uint32_t delay = 0) {
    WorkflowStep s;
    s.selector = std::move(selector);
    s.value = std::move(value);
    // The description must be taken before the action is moved on the next line, because a
    // moved-from action may no longer display anything useful.
    s.description = action.display();
    s.action = std::move(action);
    s.delay_ms = delay;
    return s;
}

// Without an index the first match is used; an index counts from zero among the elements that
// match the name.
ElementSelector by_name(std::string name, std::optional<std::size_t> index = std::nullopt) {
    ElementSelector s;
    s.name = std::move(name);
    s.index = index;
    return s;
}

// Offers one control for each route a step can take: with or without an invoke handler, with or
// without a value pattern, and with or without a list that opens.
class ExecutorTest : public kelm::testing::SimTest {
  protected:
    void SetUp() override {
        main_ = window(u"Target");
        auto& root = sim().root(main_);
        for (int i = 0; i < 2; ++i) {
            // Two buttons share one name, so only position or index tells them apart. Bounds are
            // left, top, right, bottom: the first spans 20 to 80 across, the second 120 to 180.
            auto& ok = root.add({.name = u"OK",
                                 .control_type = u"button",
                                 .bounds = {20 + 100 * i, 40, 80 + 100 * i, 64}});
            // The loop variable is captured by value, since the handler runs long after the loop
            // has ended.
            ok.invoke = [this, i] {
                ++ok_invoked_[i];
                return platform::hr::Ok;
            };
        }
        // Has no invoke handler, so a click has to arrive as real mouse input. Only presses are
        // recorded, which makes a double click two entries.
        auto& plain = root.add({.name = u"Plain",
                                .automation_id = u"plain",
                                .control_type = u"button",
                                .bounds = {20, 100, 120, 130}});
        plain.on_mouse = [this](const MouseEvent& e) {
            if (e.kind == MouseEvent::Kind::Down)
                plain_downs_.push_back(e.button);
        };
        // The address is kept for the tests, so the element must stay where it is while more
        // controls are added to the root.
        field_ = &root.add({.name = u"Surname",
                            .automation_id = u"surname",
                            .control_type = u"edit",
                            .bounds = {20, 150, 220, 174}});
        // With the value pattern, typing replaces the text directly. Notes below lacks it and
        // receives keystrokes instead.
        field_->has_value_pattern = true;
        field_->value = u"Old";
        root.add({.name = u"Notes",
                  .automation_id = u"notes",
                  .control_type = u"edit",
                  .bounds = {20, 200, 220, 260}});
        auto& combo = root.add({.name = u"Kind",
                                .automation_id = u"kind",
                                .control_type = u"combo box",
                                .bounds = {20, 280, 220, 304}});
        // The item does not exist until the box is expanded, so a select step has to expand before
        // it looks for "Adult".
        combo.expand = [this, &combo] {
            auto& item = combo.add(
                {.name = u"Adult", .control_type = u"list item", .bounds = {20, 306, 220, 330}});
            item.select = [this] {
                selected_ = true;
                return platform::hr::Ok;
            };
            return platform::hr::Ok;
        };
        // Has neither an expand handler nor items, which forces a select step to fall back to the
        // keyboard.
        root.add({.name = u"Fixed",
                  .automation_id = u"fixed",
                  .control_type = u"combo box",
                  .bounds = {20, 340, 220, 364}});
    }

    // Creates a reader and an actions object for each step, so nothing cached in them carries over
    // from one step to the next within a test.
    Result<void, AppError> run(const WorkflowStep& s) {
        auto reader = uia::tree::UiaTreeReader::create();
        auto actions = uia::actions::UiaActions::create();
        EXPECT_TRUE(reader.ok() && actions.ok());
        return execute_action(s, static_cast<std::int64_t>(main_), reader.value(), actions.value());
    }

    platform::Hwnd main_ = 0;
    // Invocations per OK button, indexed in the order the buttons were added.
    int ok_invoked_[2] = {0, 0};
    std::vector<platform::sim::Button> plain_downs_;
    SimElement* field_ = nullptr;
    // Set only by the list item's own select handler, so typed text cannot make it true.
    bool selected_ = false;
};

TEST_F(ExecutorTest, ClickInvokesOrClicksAtTheCentre) {
    base::log::ScopedCapture logs;
    ASSERT_TRUE(run(step(StepAction::click(), by_name("OK"))).ok());
    EXPECT_EQ(ok_invoked_[0], 1);
    EXPECT_TRUE(logs.contains("Clicked via UIA Invoke pattern"));

    // No pattern is available here, so the click goes to the middle of the bounds: (120 + 220) / 2
    // = 170 and (200 + 230) / 2 = 215.
    ASSERT_TRUE(run(step(StepAction::click(), by_name("Plain"))).ok());
    ASSERT_EQ(plain_downs_.size(), 1u);
    // The window's outer corner is at (100, 100): the button spans 120..220 x 200..230.
    EXPECT_TRUE(logs.contains("Clicked at coordinates (170, 215)"));
    EXPECT_TRUE(sim().input_log().size() >= 2);
}

TEST_F(ExecutorTest, AnIndexedStepActsOnTheElementTheSnapshotChose) {
    ASSERT_TRUE(run(step(StepAction::click(), by_name("OK", 1))).ok());
    // Still zero: falling back to the first element of that name would press the wrong button.
    EXPECT_EQ(ok_invoked_[0], 0);
    EXPECT_EQ(ok_invoked_[1], 1);
    ASSERT_TRUE(run(step(StepAction::click(), by_name("OK", 0))).ok());
    EXPECT_EQ(ok_invoked_[0], 1);
}

TEST_F(ExecutorTest, ClicksWithoutPatterns) {
    ASSERT_TRUE(run(step(StepAction::right_click(), by_name("Plain"))).ok());
    ASSERT_TRUE(run(step(StepAction::double_click(), by_name("Plain"))).ok());
    // One right press, then two left presses for the double click, in the order the steps ran.
    EXPECT_EQ(plain_downs_, (std::vector<platform::sim::Button>{platform::sim::Button::Right,
                                                                platform::sim::Button::Left,
                                                                platform::sim::Button::Left}));
    // A double click goes to the element, not through its pattern.
    ASSERT_TRUE(run(step(StepAction::double_click(), by_name("OK"))).ok());
    // This button does have an invoke handler, so a zero shows that the double click did not use
    // it.
    EXPECT_EQ(ok_invoked_[0], 0);
}

TEST_F(ExecutorTest, TypeSetsTheValueOrTypesIntoTheControl) {
    base::log::ScopedCapture logs;
    ASSERT_TRUE(
        run(step(StepAction::type(), by_name("Surname"), StepValue::literal("Müller"))).ok());
    EXPECT_EQ(field_->value, u"M\u00fcller");
    EXPECT_TRUE(logs.contains("Set value via UIA Value pattern"));
    // Nothing was typed, so the text arrived through the pattern alone.
    EXPECT_EQ(sim().typed_text(), "");
    // A type step without a value counts as empty text and clears the field.
    ASSERT_TRUE(run(step(StepAction::type(), by_name("Surname"))).ok());
    EXPECT_EQ(field_->value, u"");

    ASSERT_TRUE(run(step(StepAction::type(), by_name("Notes"), StepValue::literal("hi"))).ok());
    EXPECT_EQ(sim().typed_text(), "hi");
    // No selector: typed into whatever has the focus, nothing resolved.
    sim().clear_input_log();
    const auto before = slept_ms();
    // A single step does not resolve variables, so the placeholder is typed as it stands;
    // run_steps does the resolving.
    ASSERT_TRUE(run(step(StepAction::type(), {}, StepValue::variable("{{unresolved}}"))).ok());
    EXPECT_EQ(sim().typed_text(), "{{unresolved}}");
    // An empty selector must skip the search for a target, which would otherwise take about five
    // seconds of simulated time.
    EXPECT_LT(slept_ms() - before, 1000u);
}

TEST_F(ExecutorTest, SelectUsesTheListOrFallsBackToTyping) {
    base::log::ScopedCapture logs;
    ASSERT_TRUE(run(step(StepAction::select(), by_name("Kind"), StepValue::literal("Adult"))).ok());
    EXPECT_TRUE(selected_);
    EXPECT_TRUE(logs.contains("Selected via UIA Selection pattern"));

    // Emptied so that the typed text and the positions in the log belong to the fallback alone.
    sim().clear_input_log();
    ASSERT_TRUE(
        run(step(StepAction::select(), by_name("Fixed"), StepValue::literal("Child"))).ok());
    EXPECT_EQ(sim().typed_text(), "Child");
    const auto log = sim().input_log();
    ASSERT_FALSE(log.empty());
    // The fallback confirms the typed text with Return, whose press is the last entry but one.
    EXPECT_EQ(log[log.size() - 2].vk, std::optional<std::uint16_t>(0x0D));  // Return down
}

TEST_F(ExecutorTest, KeysWaitsAndFocus) {
    ASSERT_TRUE(run(step(StepAction::key_combo("ctrl+a"))).ok());
    // The error names only the part that is not a key, not the whole combination.
    auto bad = run(step(StepAction::key_combo("ctrl+nokey")));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "Input simulation failed: Unknown key: nokey");

    const auto before = slept_ms();
    ASSERT_TRUE(run(step(StepAction::wait(0))).ok());
    // A wait of zero does not sleep at all.
    EXPECT_EQ(slept_ms(), before);
    ASSERT_TRUE(run(step(StepAction::wait(750))).ok());
    // An exact match is possible because the sleep is counted on the simulated clock.
    EXPECT_EQ(slept_ms() - before, 750u);

    ASSERT_TRUE(run(step(StepAction::focus(), by_name("Surname"))).ok());
    EXPECT_EQ(sim().focused_element(), field_);
}

TEST_F(ExecutorTest, TargetsAreAwaitedForAboutFiveSeconds) {
    struct Case {
        ElementSelector selector;
        const char* error;
    };
    // A control type alone, or a parent alone, does not identify a target. Such selectors still go
    // through the full wait before the error comes back, just like a name that is never found.
    ElementSelector type_only;
    type_only.control_type = "button";
    ElementSelector parent_only;
    parent_only.parent = "Target";
    const Case cases[] = {
        {type_only, "Element not found: Invalid selector"},
        {parent_only, "Element not found: Invalid selector"},
        {by_name("Missing"), "Element not found: name=\"Missing\""},
    };
    for (const auto& c : cases) {
        const auto before = slept_ms();
        auto r = run(step(StepAction::click(), c.selector));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_GE(slept_ms() - before, 5000u);
        // Leaves 100 ms beyond the five seconds for the search to notice that its time is up.
        EXPECT_LE(slept_ms() - before, 5100u);
    }

    // A target that shows up within the five seconds is found.
    sim().schedule(std::chrono::milliseconds(clock_->now_ms() + 2000), [this](auto& desktop) {
        auto& late = desktop.root(main_).add(
            {.name = u"Late", .control_type = u"button", .bounds = {300, 40, 360, 64}});
        late.invoke = [] { return platform::hr::Ok; };
    });
    EXPECT_TRUE(run(step(StepAction::click(), by_name("Late"))).ok());
}

TEST_F(ExecutorTest, LinearRunsStopAtTheFirstFailure) {
    Workflow w;
    w.id = "steps";
    w.name = "Steps";
    // The middle step names an unknown key. The third is valid and would raise the first button's
    // counter to 2 if the run went on.
    w.steps = {step(StepAction::click(), by_name("OK"), std::nullopt, 300),
               step(StepAction::key_combo("nokey")), step(StepAction::click(), by_name("OK"))};
    base::log::ScopedCapture logs;
    auto r = run_steps(w, {}, static_cast<std::int64_t>(main_));
    // A failed step is reported inside the result; the call itself still succeeds.
    ASSERT_TRUE(r.ok());
    const auto& result = r.value();
    EXPECT_FALSE(result.success);
    // Counts only steps that succeeded, while step_results also holds the failed one. Hence 1 here
    // and 2 entries below, out of 3 steps.
    EXPECT_EQ(result.steps_executed, 1u);
    EXPECT_EQ(result.total_steps, 3u);
    ASSERT_EQ(result.step_results.size(), 2u);
    EXPECT_TRUE(result.step_results[0].success);
    EXPECT_EQ(result.step_results[0].action, "Click");
    EXPECT_FALSE(result.step_results[1].success);
    EXPECT_EQ(result.step_results[1].error_message, "Input simulation failed: Unknown key: nokey");
    EXPECT_EQ(result.error_message, result.step_results[1].error_message);
    EXPECT_EQ(ok_invoked_[0], 1);         // the third step never ran
    // 200 ms for the pause after the window comes forward plus the 300 ms delay of the first step
    // gives the 500.
    EXPECT_GE(result.duration_ms, 500u);  // the settle pause and the first step's delay
    EXPECT_TRUE(logs.contains("Executing workflow 'Steps' with 3 steps"));
    EXPECT_TRUE(logs.contains("Step 2 failed: Input simulation failed: Unknown key: nokey"));

    // Variables resolve before each step.
    field_->value = u"";
    Workflow typing;
    typing.name = "Typing";
    typing.steps = {step(StepAction::type(), by_name("Surname"), StepValue::variable("{{who}}"))};
    // The map's key is the bare name: "who" fills {{who}}, and "Lee" is what reaches the field.
    auto typed = run_steps(typing, {{"who", "Lee"}}, static_cast<std::int64_t>(main_));
    ASSERT_TRUE(typed.ok());
    EXPECT_TRUE(typed.value().success);
    EXPECT_EQ(field_->value, u"Lee");
}

TEST_F(ExecutorTest, AnEmptyLinearRunStillBringsTheWindowForward) {
    auto other = window(u"Other");
    // Another window is put in front first, so the foreground check below can pass only if the run
    // itself brings the target forward.
    sim().activate(other);
    Workflow w;
    w.id = "empty";
    w.name = "Empty";
    const auto before = slept_ms();
    auto r = run_steps(w, {}, static_cast<std::int64_t>(main_));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().success);
    EXPECT_EQ(r.value().steps_executed, 0u);
    EXPECT_TRUE(r.value().step_results.empty());
    EXPECT_EQ(sim().foreground(), main_);
    // With no steps, the pause after activation is all the time that is spent.
    EXPECT_EQ(slept_ms() - before, 200u);
}

TEST_F(ExecutorTest, ActionJobWrapsFailuresAsStepFailed) {
    // Takes only the step and the window handle, with no reader or actions passed in. The inner
    // error text is kept whole behind the step prefix.
    auto r = execute_action_blocking(step(StepAction::key_combo("bogus")),
                                     static_cast<std::int64_t>(main_));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "Step execution failed: Input simulation failed: Unknown key: bogus");
}

TEST(ExecutorPixels, TruncateSaturateAndZeroNaN) {
    EXPECT_EQ(to_pixel(10.9), 10);
    // Truncation goes toward zero, so -10.9 gives -10, where rounding down would give -11.
    EXPECT_EQ(to_pixel(-10.9), -10);
    // Clamping has to come before the cast, because converting a double outside the integer's
    // range is undefined in C++.
    EXPECT_EQ(to_pixel(1e12), INT32_MAX);
    EXPECT_EQ(to_pixel(-1e12), INT32_MIN);
    EXPECT_EQ(to_pixel(std::nan("")), 0);
    // The rectangle here is left, top, width, height, unlike the corner bounds in the fixture: 10
    // + 5 / 2 = 12.5 and 20 + 3 / 2 = 21.5. The halves are kept, since cutting to whole pixels is
    // the job of to_pixel.
    auto [x, y] = center_point({10, 20, 5, 3});
    EXPECT_DOUBLE_EQ(x, 12.5);
    EXPECT_DOUBLE_EQ(y, 21.5);
}

}  // namespace
}  // namespace kelm::workflow::executor
