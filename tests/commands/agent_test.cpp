/*
 * Exercises the agent commands from session state up to real input on a simulated desktop. The
 * session tests drive an AgentManager through its free functions and read the outcome back with
 * get_agent_status. The target tests resolve names, ids, indexes and descriptions against a
 * hand-built element tree, while the executor tests run whole actions on a simulated window and
 * inspect the recorded input and the virtual time slept. Tests of stopping and pausing share one
 * pattern: a task control is cloned from a manager, handed to the action, and the manager is then
 * stopped or paused, at times while the action runs on another thread.
 */
#include "commands/agent.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <set>

#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::commands::agent {
namespace {

using kelm::agent::ByAutomationId;
using kelm::agent::ByCoordinates;
using kelm::agent::ByDescription;
using kelm::agent::ByIndex;
using kelm::agent::ByName;
namespace act = kelm::agent::action;
using uia::tree::UiElement;

// ---- session and commands --------------------------------------------------------------------

TEST(AgentSession, StartsIdleAndInitializeGivesANewSession) {
    AgentManager m;
    const auto first = get_agent_status(m);
    // The id has the 36-character UUID text form. Index 14 follows eight digits, a hyphen, four
    // digits and a hyphen, so it is the version digit, here 4 for a random UUID.
    EXPECT_EQ(first.session_id.size(), 36u);
    EXPECT_EQ(first.session_id[14], '4');
    EXPECT_EQ(first.status, "Idle");
    EXPECT_FALSE(first.target_window);
    EXPECT_FALSE(first.current_task);
    EXPECT_EQ(first.action_count, 0u);
    // Reading the status must not create a new session, so two reads give the same id.
    EXPECT_EQ(get_agent_status(m).session_id, first.session_id);

    // An empty title is still a target: the status reports an empty string, which is different
    // from no target at all. A negative window handle value is accepted here too.
    set_target_window(m, -5, "", "App");
    EXPECT_EQ(get_agent_status(m).target_window, std::optional<std::string>(""));
    initialize_agent(m);
    const auto second = get_agent_status(m);
    EXPECT_NE(second.session_id, first.session_id);
    EXPECT_FALSE(second.target_window);
    // Checks the stored state as well as the report, so a target left behind by the previous
    // session can't hide behind the status conversion.
    EXPECT_EQ(m.session->session.target_window, std::nullopt);
}

TEST(AgentSession, StatusReportIsOneObjectWithNulls) {
    AgentManager m;
    const auto v = to_json(get_agent_status(m));
    // Absent values must appear as explicit nulls. Leaving the keys out would change the shape
    // that readers of the report see.
    const auto text = base::json::to_text(v);
    EXPECT_NE(text.find("\"target_window\":null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"current_task\":null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"action_count\":0"), std::string::npos) << text;
}

TEST(AgentSession, StatusTextsAndTransitions) {
    // The text inside the parentheses is quoted and escaped: quotes, newline and backslash get a
    // backslash, while the non-ASCII letter passes through unchanged.
    EXPECT_EQ(format_agent_status(status::Completed{"said \"hi\"\nback\\slash é"}),
              "Completed(\"said \\\"hi\\\"\\nback\\\\slash é\")");
    EXPECT_EQ(format_agent_status(status::Failed{"x"}), "Failed(\"x\")");

    AgentManager m;
    // The status is set directly so that the transitions can be tested without running a task.
    m.session->session.status = status::Completed{"r"};
    // Pausing replaces even a completed status and its text, and a second pause changes nothing.
    // Resuming then gives Running, not the status held before the pause.
    pause_agent(m);
    EXPECT_EQ(get_agent_status(m).status, "Paused");
    pause_agent(m);
    EXPECT_EQ(get_agent_status(m).status, "Paused");
    resume_agent(m);
    EXPECT_EQ(get_agent_status(m).status, "Running");

    // Resume acts on a paused session only; Failed keeps its message and Idle stays Idle.
    m.session->session.status = status::Failed{"f"};
    resume_agent(m);
    EXPECT_EQ(get_agent_status(m).status, "Failed(\"f\")");
    m.session->session.status = status::Idle{};
    resume_agent(m);
    EXPECT_EQ(get_agent_status(m).status, "Idle");
}

TEST(AgentSession, StopSetsTheFlagAndIdleAndTheFlagReachesClones) {
    AgentManager m;
    // This receiver is taken before the stop, and the one below after it. Both must see the flag,
    // so a task that starts listening late still learns that it was stopped.
    auto rx = m.clone_stop_receiver();
    EXPECT_FALSE(rx.current());
    m.session->session.status = status::Running{};
    stop_agent(m);
    EXPECT_TRUE(rx.current());
    EXPECT_TRUE(m.clone_stop_receiver().current());
    EXPECT_EQ(get_agent_status(m).status, "Idle");
    // Stopping twice is harmless: the second call finds the session idle and leaves it so.
    stop_agent(m);
    EXPECT_EQ(get_agent_status(m).status, "Idle");
}

// ---- events ----------------------------------------------------------------------------------

TEST(AgentEvents, WireFormIsFlatWithTheTagFirst) {
    // The whole text is compared, so the key order counts: the tag comes first and the fields sit
    // beside it, not in a nested object. Booleans stay bare, and an empty message is still
    // written.
    EXPECT_EQ(agent_event_to_text(event::AppIdentified{"Notepad", true}),
              R"({"type":"app_identified","app_name":"Notepad","needs_launch":true})");
    EXPECT_EQ(agent_event_to_text(event::Thinking{""}), R"({"type":"thinking","message":""})");
    EXPECT_EQ(agent_event_to_text(event::ActionComplete{"a\"\n", false}),
              R"({"type":"action_complete","action":"a\"\n","success":false})");
    EXPECT_EQ(agent_event_to_text(event::NeedInput{"q"}),
              R"({"type":"need_input","question":"q"})");
}

TEST(AgentEvents, EmittingWithoutAnApplicationDoesNothing) {
    // There is nothing to assert: the test passes if emitting through a default-constructed handle
    // returns normally.
    emit_agent_thought(shell::AppHandle{}, event::Error{"m"});
}

// ---- target resolution -----------------------------------------------------------------------

UiElement el(std::string name, std::string id, std::string type, double x, double w,
             bool enabled = true, bool offscreen = false) {
    UiElement e;
    e.name = std::move(name);
    e.automation_id = std::move(id);
    e.control_type = std::move(type);
    e.bounds = {x, 10, w, 20};
    e.is_enabled = enabled;
    e.is_offscreen = offscreen;
    return e;
}

// The layout separates the search stages. "Save" is disabled but has an enabled child, "Save As"
// merely contains that name, "open" differs from a query in case alone, and the last button has no
// name. The control types mix "button" and "Button" so that matching by type has to ignore case.
UiElement tree() {
    UiElement root = el("Window", "", "window", 0, 1000);
    UiElement disabled = el("Save", "btnSave", "button", 100, 10, false);
    disabled.children.push_back(el("Inner", "inner", "text", 10, 25));
    root.children.push_back(std::move(disabled));
    root.children.push_back(el("Save As", "SaveAs", "Button", 300, 10));
    root.children.push_back(el("open", "", "button", 400, 10));
    root.children.push_back(el("", "", "Button", 500, 10));
    return root;
}

// Names are tried exactly, then without regard to case, then as a substring. "Save" shows the
// fall-through: the exact match is disabled and passed over, so "Save As" wins at 300 + 10 / 2 =
// 305. "Inner" is found although its parent is disabled, at 10 + 25 / 2 = 22.5, cut to 22. Index 1
// counts enabled buttons from zero: "Save As" is 0 and "open" is 1. Coordinates pass through
// without any range check.
TEST(ResolveTargetPoint, StagesOfNamesAndIds) {
    const auto root = tree();
    base::log::ScopedCapture logs;
    struct Case {
        kelm::agent::ElementTarget target;
        ScreenPoint point;
        std::string log;
    } cases[] = {
        {ByName{"Inner"}, {22, 20}, "Found element by exact name at (22, 20)"},
        {ByName{"OPEN"}, {405, 20}, "Found element by fuzzy name at (405, 20)"},
        {ByName{"Save"}, {305, 20}, "Found element containing the name at (305, 20)"},
        {ByName{""}, {505, 20}, "Found element by exact name at (505, 20)"},
        {ByAutomationId{"SaveAs"},
         {305, 20},
         "Found element by automation ID 'SaveAs' at (305, 20)"},
        {ByAutomationId{"INNER"},
         {22, 20},
         "Found element by fuzzy automation ID 'INNER' at (22, 20)"},
        {ByCoordinates{-20, 99999}, {-20, 99999}, "Using direct coordinates (-20, 99999)"},
        {ByIndex{"button", 1}, {405, 20}, "Found button at index 1 at (405, 20)"},
    };
    for (const auto& c : cases) {
        auto r = resolve_target_point(c.target, root);
        // ASSERT is needed because the next line dereferences the result.
        ASSERT_TRUE(r) << c.log << ": " << r.error();
        EXPECT_EQ(*r, c.point) << c.log;
        EXPECT_TRUE(logs.contains(c.log)) << c.log;
    }
    // A name is what EXACT shows, a patient's among them: no level keeps more than the way and
    // the point.
    for (const auto& m : logs.messages())
        for (std::string_view name : {"'Inner'", "'OPEN'", "'Save'"})
            EXPECT_EQ(m.find(name), std::string::npos) << m;
}

// Answers every call with one fixed reply.
class FixedProvider final : public llm::LlmProvider {
  public:
    explicit FixedProvider(std::string reply) : reply_(std::move(reply)) {}
    // The request is ignored, so the outcome depends on the canned reply alone and needs no
    // network.
    Result<llm::LlmResponse, std::string> complete(llm::LlmRequest) const override {
        return llm::LlmResponse{reply_, {1, 1, 0.0}};
    }
    std::string_view name() const override { return "google"; }
    std::string_view model() const override { return "fixed"; }

  private:
    std::string reply_;
};

TEST(ResolveVisualTarget, TheInfoLogHoldsNoDescription) {
    base::log::ScopedCapture logs;
    const kelm::agent::vision::VLMClient client{
        std::nullopt,
        std::make_shared<FixedProvider>(R"({"x": 100, "y": 200, "width": 40, "height": 20, )"
                                        R"("confidence": 0.9, "description": "a row"})")};
    // The reply's box becomes its centre: 100 + 40 / 2 = 120 and 200 + 20 / 2 = 210. The result is
    // a ByCoordinates target, a form that resolve_target_point accepts.
    auto r = resolve_visual_target(client, ByDescription{"the row of Marta Quintero-Lind"}, "PNG");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<ByCoordinates>(*r).x, 120);
    // The description may carry a person's name, so the captured messages are searched for part of
    // it. The log may state the point and the confidence only.
    for (const auto& m : logs.messages())
        EXPECT_EQ(m.find("Quintero"), std::string::npos) << m;
    EXPECT_TRUE(logs.contains("Visually identified the element at (120, 210) with 90% confidence"));
}

TEST(ResolveTargetPoint, FailureTexts) {
    const auto root = tree();
    auto missing = [&](const kelm::agent::ElementTarget& t) {
        return resolve_target_point(t, root).error();
    };
    EXPECT_EQ(missing(ByName{"Nope"}),
              "Element not found by name: 'Nope'. Check the UI tree for available elements.");
    // Ids have no substring stage: "save" is part of "SaveAs", yet it fails.
    EXPECT_EQ(missing(ByAutomationId{"save"}),
              "Element not found by automation ID: 'save'. Check the UI tree for available IDs.");
    // A description can't be looked up in the tree. It has to go through resolve_visual_target
    // first, and reaching this point unresolved is an error.
    EXPECT_EQ(missing(ByDescription{"the thing"}),
              "Visual target 'the thing' was not pre-resolved. This is a bug - please report it.");
    // Three enabled buttons have indexes 0 to 2, so index 3 is the first one out of range. The
    // disabled "Save" is not in the total.
    EXPECT_EQ(missing(ByIndex{"Button", 3}), "No Button at index 3 (found 3 total)");
}

// The centre is computed in floating point and then converted. -5 + 1.5 = -3.5 becomes -3, not -4;
// 5e11 is clamped to the largest 32-bit value; NaN becomes 0. A plain cast of the last two would
// be undefined behaviour.
TEST(ElementPoint, TruncatesTowardZeroAndSaturates) {
    UiElement e;
    e.bounds = {-5, 0, 3, 1e12};
    EXPECT_EQ(element_point(e), (ScreenPoint{-3, 2147483647}));
    e.bounds = {0, 0, 0, std::nan("")};
    EXPECT_EQ(element_point(e), (ScreenPoint{0, 0}));
}

// ---- the executor on the simulated desktop ----------------------------------------------------

class ExecuteAgentAction : public kelm::testing::SimTest {
  protected:
    // Initialized before the constructor body runs, which needs the handle to add the elements.
    platform::Hwnd hwnd_ = window(u"Editor", u"editor.exe", {100, 100, 900, 700});
    ExecuteAgentAction() {
        // The four bounds are left, top, right and bottom, relative to the window. The centre of
        // "Save" is (35, 60), which with the window at (100, 100) gives the screen point (135,
        // 160).
        sim().root(hwnd_).add(
            {.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
        sim().root(hwnd_).add({.name = u"Text",
                               .automation_id = u"txt",
                               .control_type = u"edit",
                               .bounds = {10, 100, 410, 300}});
    }
};

TEST_F(ExecuteAgentAction, ClickTypeScrollAndKeys) {
    auto click = execute_agent_action(act::Click{ByName{"Save"}}, hwnd_);
    ASSERT_TRUE(click) << click.error();
    EXPECT_EQ(*click, "Clicked at (135, 160)");

    sim().clear_input_log();
    const auto before = slept_ms();
    auto typed = execute_agent_action(act::Type{ByAutomationId{"txt"}, "hi", true}, hwnd_);
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(*typed, "Typed: hi");
    // The virtual clock must advance by both pauses, one after the focusing click and one after
    // the old text is selected. Dropping either would let typing outrun the application.
    EXPECT_GE(slept_ms() - before, TYPE_CLICK_SETTLE_MS + TYPE_CLEAR_SETTLE_MS);

    // Up and Right are positive, Down and Left negative; Left and Right turn the side wheel.
    using kelm::agent::ScrollDirection;
    // One notch is 120 wheel units, so 3 gives 360. With the smallest amount, Left flips the sign
    // and the product no longer fits in 32 bits, so it must saturate at the maximum instead of
    // wrapping to the wrong direction.
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    struct ScrollCase {
        ScrollDirection direction;
        std::int32_t amount;
        std::optional<int> wheel;
        std::optional<int> hwheel;
        const char* text;
    } scrolls[] = {
        {ScrollDirection::Down, 3, -360, std::nullopt, "Scrolled Down"},
        {ScrollDirection::Up, 3, 360, std::nullopt, "Scrolled Up"},
        {ScrollDirection::Left, 3, std::nullopt, -360, "Scrolled Left"},
        {ScrollDirection::Right, 2, std::nullopt, 240, "Scrolled Right"},
        {ScrollDirection::Left, min, std::nullopt, max, "Scrolled Left"},
    };
    for (const auto& c : scrolls) {
        sim().clear_input_log();
        auto r = execute_agent_action(act::Scroll{ByName{"Text"}, c.direction, c.amount}, hwnd_);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.text);
        const auto l = sim().input_log();
        // Two records are expected: the pointer move onto the element, then the wheel turn at that
        // same point.
        ASSERT_EQ(l.size(), 2u) << c.text;
        EXPECT_EQ(l[1].pointer, (platform::Point{310, 300})) << c.text;
        EXPECT_EQ(l[1].wheel, c.wheel) << c.text;
        EXPECT_EQ(l[1].hwheel, c.hwheel) << c.text;
    }

    EXPECT_EQ(*execute_agent_action(act::KeyCombo{"ctrl+s"}, hwnd_), "Pressed: ctrl+s");
    EXPECT_EQ(execute_agent_action(act::KeyCombo{"ctrl+nokey"}, hwnd_).error(),
              "Input simulation failed: Unknown key: nokey");
    EXPECT_EQ(*execute_agent_action(act::Done{"x"}, hwnd_), "Action handled");
}

TEST_F(ExecuteAgentAction, UnresolvedTargetSendsNoInput) {
    sim().clear_input_log();
    auto r = execute_agent_action(act::Click{ByName{"Missing"}}, hwnd_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Element not found by name: 'Missing'. Check the UI tree for available elements.");
    // The target is resolved before any input is sent, so a failed lookup leaves the pointer where
    // it was.
    EXPECT_TRUE(sim().input_log().empty());
}

TEST_F(ExecuteAgentAction, WaitSleepsThroughTheClockAndEndsEarlyOnStop) {
    const auto before = slept_ms();
    EXPECT_EQ(*execute_agent_action(act::Wait{1500}, hwnd_), "Waited 1500ms");
    EXPECT_EQ(slept_ms() - before, 1500u);

    // A stop ends the wait, which reports the time it actually waited.
    AgentManager m;
    const auto control = m.clone_task_control();
    stop_agent(m);
    const auto mid = slept_ms();
    // A stopped wait still succeeds and reports its elapsed time, unlike the input actions, which
    // fail with TASK_STOPPED.
    EXPECT_EQ(*execute_agent_action(act::Wait{60000}, hwnd_, &control), "Waited 0ms");
    EXPECT_EQ(slept_ms(), mid);

    // A stop that comes once 1250 ms have passed.
    class StopLater final : public base::Clock {
      public:
        explicit StopLater(AgentManager& m) : m_(m) {}
        base::Duration now() const override { return now_; }
        std::chrono::system_clock::time_point wall_now() const override { return {}; }
        void sleep(base::Duration d) override {
            now_ += d;
            // The flag limits this to one stop, however many sleeps follow.
            if (!sent_ && now_ >= std::chrono::milliseconds(1250)) {
                sent_ = true;
                stop_agent(m_);
            }
        }
        // The signal is checked before sleeping, so a slice during which the stop arrives still
        // counts in full. That is why the result is 1300 ms and not 1250.
        bool sleep_unless_stopped(base::Duration d, base::StopSignal& stop) override {
            if (stop.stopped())
                return false;
            sleep(d);
            return true;
        }
        bool wait_until(base::Duration, std::condition_variable&, std::unique_lock<std::mutex>&,
                        const std::function<bool()>&) override {
            return false;
        }

      private:
        AgentManager& m_;
        base::Duration now_{0};
        bool sent_ = false;
    };
    AgentManager later;
    const auto later_control = later.clone_task_control();
    auto previous = base::install_clock(std::make_shared<StopLater>(later));
    auto text = execute_agent_action(act::Wait{60000}, hwnd_, &later_control);
    // The earlier clock goes back before the result is checked, since the replacement refers to a
    // manager local to this test.
    base::install_clock(previous);
    EXPECT_EQ(*text, "Waited 1300ms");
}

TEST_F(ExecuteAgentAction, AWaitDoesNotRunOnWhilePaused) {
    AgentManager m;
    const auto control = m.clone_task_control();
    pause_agent(m);
    const auto from = slept_ms();
    // The wait runs on its own thread because it can't finish until this thread resumes the agent.
    auto waiting = std::async(
        std::launch::async, [&] { return execute_agent_action(act::Wait{1500}, hwnd_, &control); });
    // Far more virtual time than the wait itself passes while paused.
    while (slept_ms() < from + 1500 + 100 * PAUSE_POLL_MS)
        ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
    resume_agent(m);
    // Paused time is not counted: the report shows the requested 1500 ms although far more virtual
    // time has passed.
    EXPECT_EQ(*waiting.get(), "Waited 1500ms");
}

TEST_F(ExecuteAgentAction, AStopBetweenInputCallsSendsNothingMore) {
    // A type action with select-all and 600 characters: its click's pointer move (call 0) and
    // press (1), Ctrl+A's four key events (2 to 5), then 60 batches of ten characters (6 to 65).
    // The stop comes while call `held` is blocked; that call still goes, nothing after it.
    const std::string text(600, 'x');
    struct Case {
        std::size_t held;
        std::size_t mouse_events;
        std::size_t combo_keys;
        std::size_t characters;
    } cases[] = {
        {0, 1, 0, 0},     // the pointer moved, nothing pressed
        {1, 3, 0, 0},     // the click, no Ctrl+A
        {3, 3, 4, 0},     // a combination once begun is pressed whole
        {6, 3, 4, 10},    // the first batch
        {36, 3, 4, 310},  // part-way through the text
    };
    // Each case gets its own manager, as the stop flag of the previous one stays set.
    for (const auto& c : cases) {
        AgentManager m;
        const auto control = m.clone_task_control();
        sim().clear_input_log();
        sim().hold_input(c.held);
        auto acting = std::async(std::launch::async, [&] {
            return execute_agent_action(act::Type{ByAutomationId{"txt"}, text, true}, hwnd_,
                                        &control);
        });
        // The stop must wait until the chosen call is blocked, otherwise it could land before or
        // after it. The release must then precede get(), which waits for the action to finish.
        sim().wait_input_held();
        stop_agent(m);
        sim().release_input();
        auto r = acting.get();
        ASSERT_FALSE(r) << c.held;
        EXPECT_EQ(r.error(), TASK_STOPPED) << c.held;
        // Expected counts follow from the call numbers. For call 36, batches 6 to 36 have gone, 31
        // in all, so 310 characters. Characters are counted on key-down only, while a combination
        // counts presses and releases.
        std::size_t mouse = 0, combo = 0, characters = 0;
        for (const auto& in : sim().input_log()) {
            if (in.kind == platform::sim::InputRecord::Kind::Mouse)
                ++mouse;
            else if (in.unit)
                characters += in.key_up ? 0 : 1;
            else
                ++combo;
        }
        EXPECT_EQ(mouse, c.mouse_events) << c.held;
        EXPECT_EQ(combo, c.combo_keys) << c.held;
        EXPECT_EQ(characters, c.characters) << c.held;
        // Stopping part-way must leave no key or button held, or the user's own input afterwards
        // would be altered.
        EXPECT_TRUE(sim().keys_down().empty() && sim().units_down().empty() &&
                    sim().buttons_down().empty())
            << c.held;
    }
    // A click, a double click and a key combination asked for after the stop send nothing.
    AgentManager m;
    const auto control = m.clone_task_control();
    stop_agent(m);
    sim().clear_input_log();
    for (const kelm::agent::AgentAction& a :
         {kelm::agent::AgentAction{act::Click{ByName{"Save"}}},
          kelm::agent::AgentAction{act::DoubleClick{ByName{"Save"}}},
          kelm::agent::AgentAction{act::KeyCombo{"ctrl+s"}}}) {
        auto r = execute_agent_action(a, hwnd_, &control);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), TASK_STOPPED);
    }
    EXPECT_TRUE(sim().input_log().empty());
}

TEST_F(ExecuteAgentAction, AClosedWindowFailsEveryActionAndTheTreeText) {
    sim().destroy_window(hwnd_);
    const auto before = slept_ms();
    auto r = execute_agent_action(act::Wait{500}, hwnd_);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(r.error().rfind("UI Automation error: ", 0), 0u) << r.error();
    // Even a wait, which needs no element, checks the window first, so it fails without sleeping.
    EXPECT_EQ(slept_ms(), before);
    EXPECT_FALSE(read_uia_tree_text_blocking(hwnd_));
}

TEST_F(ExecuteAgentAction, TreeTextListsTheWindow) {
    auto text = read_uia_tree_text_blocking(hwnd_);
    ASSERT_TRUE(text) << text.error();
    // An element without an automation id ends its line after the name; one with an id adds it in
    // brackets.
    EXPECT_NE(text->find("button \"Save\"\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("edit \"Text\" [txt]\n"), std::string::npos) << *text;
}

}  // namespace
}  // namespace kelm::commands::agent
