// Whole agent tasks on the simulated desktop: analysis, launch or focus, the steps, and the
// commands that steer a running task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "agent/text_form.hpp"
#include "commands/agent_support.hpp"
#include "llm/mod.hpp"
#include "llm/providers/anthropic/mod.hpp"
#include "net/http/client.hpp"
#include "support/http_standin.hpp"
#include "support/scoped_env.hpp"
#include "support/test_hooks.hpp"
#include "support/wine.hpp"

namespace kelm::commands::agent {
namespace {

using testing::step;
namespace e = event;

std::string analysis(std::string_view application, bool launch, std::string_view summary) {
    return fmt::format(
        R"(```json
{{"target_application": {}, "task_summary": "{}", "requires_app_launch": {},
  "initial_steps": ["one", "two"], "confidence": 0.9}}
```)",
        application, summary, launch ? "true" : "false");
}

class AgentTask : public testing::AgentSimTest {
  protected:
    // Every provider the agent creates is the scripted one of the test.
    llm::ScopedProviderFactoryForTest seam_{[this]() -> llm::ProviderResult { return provider_; }};

    Result<std::string, std::string> execute(std::string task) {
        return execute_task(manager_, app_->handle(), std::move(task));
    }
    std::string status() { return get_agent_status(manager_).status; }

    // A model that clicks the Notes editor's Save button and is done.
    std::shared_ptr<testing::ScriptedProvider> script_saving_the_notes() {
        return script({analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
                       step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})"),
                       step(R"({"type": "done", "result": "Saved"})")});
    }

    // A program that opens a window with a text field when it is started.
    void notepad_on_launch(std::u16string title) {
        sim().register_program(u"notepad", [this, title](const auto&) {
            launched_ = sim().create_window({.title = title});
            sim().root(launched_).add(
                {.name = u"Text Editor", .control_type = u"edit", .bounds = {10, 40, 410, 300}});
            return platform::sim::ProgramResult{};
        });
    }

    // Waits (for real) until the agent has spent `ms` more of virtual time pausing, or the task
    // ended; answers whether it is still running.
    bool held_for(std::uint64_t from, std::uint64_t ms,
                  const std::future<Result<std::string, std::string>>& task) {
        while (slept_ms() < from + ms) {
            if (task.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
                return false;
        }
        return task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // Holds the first step's decision (the model's second call) until `go_on` is set;
    // `deciding` is set once the call is held.
    struct HeldDecision {
        std::promise<void> deciding, go_on;
        std::shared_future<void> go_on_signal = go_on.get_future().share();
    };
    static void hold_first_decision(testing::ScriptedProvider& model, HeldDecision& held) {
        model.on_call = [&held](std::size_t call) {
            if (call != 1)
                return;
            held.deciding.set_value();
            held.go_on_signal.wait();
        };
    }

    platform::Hwnd launched_ = 0;
};

TEST_F(AgentTask, LaunchesTheApplicationAndFinishes) {
    window(u"Inbox - Mail", u"mail.exe", {1000, 100, 1800, 700});
    notepad_on_launch(u"Untitled - Notepad");
    script(
        {analysis(
             R"({"name": "Notepad", "executable": null, "window_title_hint": "Notepad", "app_type": "text_editor"})",
             true, "Write hello"),
         step(R"({"type": "type", "target": {"type": "by_name", "name": "Text Editor"},
                     "text": "hello", "clear_first": false})"),
         step(R"({"type": "done", "result": "Wrote hello"})")});

    auto r = execute("write hello in notepad");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Wrote hello");
    EXPECT_EQ(thought_payloads(),
              payloads_of({
                  e::Thinking{"Analyzing task: write hello in notepad"},
                  e::Thinking{"Found 1 open windows, analyzing which app to use..."},
                  e::AppIdentified{"Notepad", true},
                  e::Planning{"Write hello"},
                  e::LaunchingApp{"Notepad"},
                  e::WindowFocused{"Notepad"},
                  e::Thinking{"Step 1: Analyzing screen..."},
                  e::Thinking{"Deciding next action..."},
                  e::Executing{"Type { target: ByName { name: \"Text Editor\" }, text: \"hello\", "
                               "clear_first: false }",
                               "why"},
                  e::ActionComplete{"Typed: hello", true},
                  e::Thinking{"Step 2: Analyzing screen..."},
                  e::Thinking{"Deciding next action..."},
                  e::Executing{"Done { result: \"Wrote hello\" }", "why"},
                  e::ActionComplete{"Task completed", true},
                  e::TaskComplete{"Wrote hello"},
              }));
    EXPECT_EQ(sim().typed_text(), "hello");
    const auto launched = sim().launches();
    ASSERT_EQ(launched.size(), 1u);
    // From the alias table, found on the search path.
    EXPECT_EQ(launched[0].command_line, u"C:\\Windows\\system32\\notepad.exe");
    EXPECT_EQ(status(), "Completed(\"Wrote hello\")");
    ASSERT_TRUE(manager_.session->session.target_window);
    EXPECT_EQ(manager_.session->session.target_window->hwnd, launched_);
    EXPECT_EQ(get_agent_status(manager_).target_window, std::optional<std::string>("Notepad"));
    EXPECT_EQ(cost_phases(),
              (std::vector<std::string>{"analyze_task", "analyze_screen", "analyze_screen"}));
    EXPECT_NE(provider_->requests()[0].prompt.find("1. Inbox - Mail"), std::string::npos);
}

TEST_F(AgentTask, FocusesAnOpenWindowAndFinishes) {
    const auto word = window(u"Report.docx - Word", u"winword.exe");
    const auto other = window(u"Inbox - Mail", u"mail.exe", {1000, 100, 1800, 700});
    sim().activate(other);
    script({analysis(
                R"({"name": "Microsoft Word", "window_title_hint": "word", "app_type": "office"})",
                false, "Save the report"),
            step(R"({"type": "key_combo", "keys": "ctrl+s"})"),
            step(R"({"type": "done", "result": "Saved"})")});

    auto r = execute("save the report");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(thought_payloads(),
              payloads_of({
                  e::Thinking{"Analyzing task: save the report"},
                  e::Thinking{"Found 2 open windows, analyzing which app to use..."},
                  e::AppIdentified{"Microsoft Word", false},
                  e::Planning{"Save the report"},
                  e::WindowFocused{"word"},
                  e::Thinking{"Step 1: Analyzing screen..."},
                  e::Thinking{"Deciding next action..."},
                  e::Executing{"KeyCombo { keys: \"ctrl+s\" }", "why"},
                  e::ActionComplete{"Pressed: ctrl+s", true},
                  e::Thinking{"Step 2: Analyzing screen..."},
                  e::Thinking{"Deciding next action..."},
                  e::Executing{"Done { result: \"Saved\" }", "why"},
                  e::ActionComplete{"Task completed", true},
                  e::TaskComplete{"Saved"},
              }));
    EXPECT_EQ(sim().foreground(), word);
    EXPECT_TRUE(sim().launches().empty());
    EXPECT_EQ(manager_.session->session.target_window->hwnd, word);
    EXPECT_EQ(get_agent_status(manager_).target_window,
              std::optional<std::string>("Microsoft Word"));
    EXPECT_EQ(status(), "Completed(\"Saved\")");
}

TEST_F(AgentTask, AnEmptyHintAndExecutableCountAsAbsent) {
    // Any title contains the empty text: the mail window would do at once.
    window(u"Inbox - Mail", u"mail.exe", {1000, 100, 1800, 700});
    sim().register_program(u"notepad", [this](const auto&) {
        sim().schedule(base::clock().now() + std::chrono::milliseconds(500), [this](auto& desk) {
            launched_ = desk.create_window({.title = u"Untitled - Notepad"});
        });
        return platform::sim::ProgramResult{};
    });
    script(
        {analysis(
             R"({"name": "Notepad", "executable": "", "window_title_hint": "", "app_type": "text_editor"})",
             true, "s"),
         step(R"({"type": "done", "result": "ok"})")});

    ASSERT_TRUE(execute("open notepad"));
    ASSERT_EQ(sim().launches().size(), 1u);
    EXPECT_EQ(sim().launches()[0].command_line, u"C:\\Windows\\system32\\notepad.exe");
    ASSERT_NE(launched_, 0u);
    EXPECT_EQ(manager_.session->session.target_window->hwnd, launched_);
    EXPECT_EQ(thoughts()[5], "window_focused: Notepad");
}

TEST_F(AgentTask, AnAnalysedProgramNameCannotCarryASecondCommand) {
    sim().register_program(u"cmd", [](const auto&) { return platform::sim::ProgramResult{}; });
    sim().register_program(u"notepad", [](const auto&) { return platform::sim::ProgramResult{}; });
    struct Case {
        std::string application;
        std::string name;
    } cases[] = {
        {R"({"name": "Notes", "executable": "cmd\" /c \"del C:\\x", "app_type": "custom"})",
         "Notes"},
        {R"({"name": "cmd\" /c \"calc", "app_type": "custom"})", "cmd\" /c \"calc"},
        {R"({"name": "Notes", "executable": "notepad\n calc", "app_type": "custom"})", "Notes"},
    };
    // Through the shell and, with the shell failing, directly.
    for (const bool direct : {false, true}) {
        if (direct)
            sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
        for (const auto& c : cases) {
            for (const bool launch : {true, false}) {
                script({analysis(c.application, launch, "s")});
                auto r = execute("clean up");
                ASSERT_FALSE(r) << c.application;
                EXPECT_EQ(r.error(),
                          fmt::format("App '{}' not installed or could not be launched: System "
                                      "error: Refusing to start {}: a program name cannot hold a "
                                      "double quote or a control character",
                                      c.name, c.name));
            }
        }
    }
    EXPECT_TRUE(sim().launches().empty());
}

TEST_F(AgentTask, AFailedTaskLeavesFailedWithItsText) {
    sim().register_program(u"quiet", [](const auto&) { return platform::sim::ProgramResult{}; });
    const std::string quiet_app =
        R"({"name": "Quiet", "executable": "quiet", "app_type": "custom"})";
    struct Case {
        std::deque<std::string> replies;
        std::string error;
        bool error_event;
    } cases[] = {
        {{"FAIL:offline"}, "VLM API error: Task analysis request failed: offline", false},
        {{"no json here"}, "VLM API error: No JSON found in response", false},
        {{analysis(R"({"name": "Ghost", "app_type": "custom"})", true, "s")},
         "App 'Ghost' not installed or could not be launched: System error: Failed to launch "
         "Ghost: The system cannot find the file specified. (os error 2)",
         true},
        {{analysis(quiet_app, true, "s")},
         "App 'Quiet' launched but window did not appear. It may not be installed correctly.",
         true},
        {{analysis(quiet_app, false, "s")}, "App 'Quiet' not installed", true},
        {{analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
          step(R"({"type": "error", "message": "stuck", "recoverable": true})")},
         "stuck",
         true},
        {{analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
          step(R"({"type": "ask_user", "question": "Which?"})")},
         "Need user input: Which?",
         false},
    };
    window(u"Notes - Editor", u"editor.exe");
    for (const auto& c : cases) {
        script(c.replies);
        const auto before = thoughts().size();
        auto r = execute("do it");
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(status(), fmt::format("Failed({})", kelm::agent::text_form::quote(c.error)));
        const auto t = thoughts();
        ASSERT_GT(t.size(), before);
        EXPECT_EQ(t.back().rfind("error: ", 0) == 0, c.error_event) << t.back();
    }
}

TEST_F(AgentTask, StopDuringAStepEndsItWithoutActing) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    auto model =
        script({analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
                step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})")});
    std::promise<void> deciding, stopped;
    auto stopped_signal = stopped.get_future().share();
    model->on_call = [&](std::size_t call) {
        if (call != 1)
            return;
        deciding.set_value();
        stopped_signal.wait();
    };
    auto task = std::async(std::launch::async, [this] { return execute("save"); });
    deciding.get_future().wait();
    stop_agent(manager_);
    stopped.set_value();

    auto r = task.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Task stopped by user");
    EXPECT_EQ(thoughts().back(), "thinking: Deciding next action...");
    EXPECT_TRUE(sim().input_log().empty());
    EXPECT_EQ(status(), "Idle");
    EXPECT_EQ(provider_->requests().size(), 2u);
}

TEST_F(AgentTask, PauseHoldsTheTaskUntilResumed) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    // The decision taken before the pause is dropped; the step is taken again on what the
    // screen shows after it, here a dialog that opened meanwhile.
    auto model =
        script({analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
                step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})"),
                step(R"({"type": "click", "target": {"type": "by_name", "name": "Keep"}})"),
                step(R"({"type": "done", "result": "Saved"})")});
    std::promise<void> deciding, paused;
    auto paused_signal = paused.get_future().share();
    model->on_call = [&](std::size_t call) {
        if (call != 1)
            return;
        deciding.set_value();
        paused_signal.wait();
    };
    auto task = std::async(std::launch::async, [this] { return execute("save"); });
    deciding.get_future().wait();
    pause_agent(manager_);
    const auto from = slept_ms();
    paused.set_value();

    // The decision has arrived, but nothing is carried out while the task is paused.
    ASSERT_TRUE(held_for(from, 100 * PAUSE_POLL_MS, task));
    EXPECT_EQ(thoughts().back(), "thinking: Deciding next action...");
    EXPECT_TRUE(sim().input_log().empty());
    EXPECT_EQ(status(), "Paused");
    sim().root(notes).add(
        {.name = u"Keep", .control_type = u"button", .bounds = {200, 200, 260, 240}});

    resume_agent(manager_);
    auto r = task.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Saved");
    const auto t = thoughts();
    const auto paused_at = std::find(t.begin(), t.end(), "thinking: Deciding next action...");
    ASSERT_NE(paused_at, t.end());
    EXPECT_EQ(std::vector<std::string>(paused_at, t.end()),
              (std::vector<std::string>{
                  "thinking: Deciding next action...",
                  "thinking: Step 1: Analyzing screen...",
                  "thinking: Deciding next action...",
                  "executing: Click { target: ByName { name: \"Keep\" } }",
                  "action_complete: Clicked at (330, 320)",
                  "thinking: Step 2: Analyzing screen...",
                  "thinking: Deciding next action...",
                  "executing: Done { result: \"Saved\" }",
                  "action_complete: Task completed",
                  "task_complete: Saved",
              }));
    // One click, on the dialog's button; none where Save was.
    std::size_t downs = 0;
    for (const auto& in : sim().input_log())
        downs += in.down ? 1 : 0;
    EXPECT_EQ(downs, 1u);
    EXPECT_EQ(provider_->requests().size(), 4u);
    EXPECT_EQ(status(), "Completed(\"Saved\")");
}

TEST_F(AgentTask, InitializeStopsAPausedTaskInsteadOfLettingItAct) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    auto model =
        script({analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
                step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})")});
    std::promise<void> deciding, paused;
    auto paused_signal = paused.get_future().share();
    model->on_call = [&](std::size_t call) {
        if (call != 1)
            return;
        deciding.set_value();
        paused_signal.wait();
    };
    auto task = std::async(std::launch::async, [this] { return execute("save"); });
    deciding.get_future().wait();
    pause_agent(manager_);
    const auto from = slept_ms();
    paused.set_value();
    ASSERT_TRUE(held_for(from, 10 * PAUSE_POLL_MS, task));
    const auto old_id = get_agent_status(manager_).session_id;

    initialize_agent(manager_);
    auto r = task.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Task stopped by user");
    EXPECT_TRUE(sim().input_log().empty());
    EXPECT_EQ(thoughts().back(), "thinking: Deciding next action...");
    const auto now = get_agent_status(manager_);
    EXPECT_NE(now.session_id, old_id);
    EXPECT_EQ(now.status, "Idle");
    EXPECT_EQ(provider_->requests().size(), 2u);
}

// A second task while one is live: refused, naming the live task, and the live one goes on
// untouched, running or paused.
TEST_F(AgentTask, OneTaskAtATimeAndAPauseBelongsToItsTask) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "running");
        sim().clear_input_log();
        auto model = script_saving_the_notes();
        HeldDecision held;
        hold_first_decision(*model, held);
        auto task = std::async(std::launch::async, [this] { return execute("save the notes"); });
        held.deciding.get_future().wait();
        if (pause) {
            pause_agent(manager_);
            const auto from = slept_ms();
            held.go_on.set_value();
            ASSERT_TRUE(held_for(from, 10 * PAUSE_POLL_MS, task));
        }
        auto second = execute("close the notes");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(),
                  pause ? "Another agent task is paused (\"save the notes\"); resume it or stop it "
                          "before starting a new one"
                        : "Another agent task is running (\"save the notes\"); stop it or wait for "
                          "it to end before starting a new one");
        EXPECT_EQ(provider_->requests().size(), 2u);
        if (pause) {
            // Still held: the refused start neither lifted the pause nor asked anything.
            ASSERT_TRUE(held_for(slept_ms(), 10 * PAUSE_POLL_MS, task));
            EXPECT_EQ(status(), "Paused");
            EXPECT_TRUE(sim().input_log().empty());
            resume_agent(manager_);
        } else {
            held.go_on.set_value();
        }
        auto r = task.get();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "Saved");
        EXPECT_EQ(status(), "Completed(\"Saved\")");
        // After a pause the step is decided again, here as done: the held click is dropped.
        std::size_t downs = 0;
        for (const auto& in : sim().input_log())
            downs += in.down ? 1 : 0;
        EXPECT_EQ(downs, pause ? 0u : 1u);
    }
}

// A stopped task still inside an action: a new task waits for its end and then runs; nothing
// of the stopped task is sent after the stop but the call that was under way.
TEST_F(AgentTask, ANewTaskWaitsForAStoppedTaskToEnd) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Text",
                           .automation_id = u"txt",
                           .control_type = u"edit",
                           .bounds = {10, 40, 410, 300}});
    sim().root(notes).add(
        {.name = u"Close", .control_type = u"button", .bounds = {500, 40, 560, 80}});
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the stopped task ends" : "the stopped task stays stuck");
        sim().clear_input_log();
        script({analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
                step(R"({"type": "type", "target": {"type": "by_automation_id", "automation_id":
                    "txt"}, "text": "old words", "clear_first": true})"),
                analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s"),
                step(R"({"type": "click", "target": {"type": "by_name", "name": "Close"}})"),
                step(R"({"type": "done", "result": "Closed"})")});
        sim().hold_input(0);  // the old task's click, before its pointer moves
        auto old = std::async(std::launch::async, [this] { return execute("type"); });
        sim().wait_input_held();
        stop_agent(manager_);
        auto next = std::async(std::launch::async, [this] { return execute("close"); });
        if (ends) {
            sim().release_input();
            auto stopped = old.get();
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), TASK_STOPPED);
            auto r = next.get();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, "Closed");
            // The old task's held pointer move, then the new task's click, and nothing else.
            const auto l = sim().input_log();
            ASSERT_EQ(l.size(), 4u);
            EXPECT_FALSE(l[0].down || l[0].up);
            EXPECT_EQ(l[0].pointer, (platform::Point{310, 270}));
            for (std::size_t i = 1; i < l.size(); ++i)
                EXPECT_EQ(l[i].pointer, (platform::Point{630, 160}));
        } else {
            auto r = next.get();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(),
                      "The agent task \"type\" was stopped and is still stopping; start the new "
                      "task once it has ended");
            EXPECT_EQ(provider_->requests().size(), 2u);
            sim().release_input();
            EXPECT_EQ(old.get().error(), TASK_STOPPED);
            EXPECT_EQ(sim().input_log().size(), 1u);
        }
    }
}

TEST_F(AgentTask, InitializeLetsARunningTaskGoOnIntoTheNewSession) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    auto model = script_saving_the_notes();
    HeldDecision held;
    hold_first_decision(*model, held);
    const auto old_id = get_agent_status(manager_).session_id;
    auto task = std::async(std::launch::async, [this] { return execute("save"); });
    held.deciding.get_future().wait();

    initialize_agent(manager_);
    const auto fresh = get_agent_status(manager_);
    EXPECT_NE(fresh.session_id, old_id);
    EXPECT_EQ(fresh.status, "Idle");
    EXPECT_FALSE(fresh.target_window);
    // The task is live still, so a second one is refused.
    EXPECT_FALSE(execute("another"));

    held.go_on.set_value();
    auto r = task.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Saved");
    std::size_t downs = 0;
    for (const auto& in : sim().input_log())
        downs += in.down ? 1 : 0;
    EXPECT_EQ(downs, 1u);
    const auto after = get_agent_status(manager_);
    EXPECT_EQ(after.session_id, fresh.session_id);
    EXPECT_EQ(after.status, "Completed(\"Saved\")");
}

// The service's answer carrying one reply text.
std::string service_answer(const std::string& text) {
    namespace json = base::json;
    return json::to_text(json::Value(json::Object{
        {"id", "msg_1"},
        {"type", "message"},
        {"role", "assistant"},
        {"model", "claude-sonnet-4-6"},
        {"content", json::Array{json::Value(json::Object{{"type", "text"}, {"text", text}})}},
        {"stop_reason", "end_turn"},
        {"usage", json::Object{{"input_tokens", 10}, {"output_tokens", 5}}},
    }));
}

TEST_F(AgentTask, StopAbandonsAModelCallThatNeverAnswers) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not end a synchronous request whose handle is closed";
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    struct Case {
        std::vector<std::string> answered;  // replies before the service goes silent
        std::string last_event;
    } cases[] = {
        {{}, "thinking: Task stopped by user"},
        {{analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s")},
         "thinking: Deciding next action..."},
    };
    for (const auto& c : cases) {
        // The real back end and transport; the service's time-out lies far beyond the test's.
        test::HttpStandIn service(test::Reply::silent());
        for (const auto& text : c.answered)
            service.push(test::Reply::json(200, service_answer(text)));
        test::ScopedEnv url("ANTHROPIC_MESSAGES_URL", service.url("/v1/messages"));
        test::ScopedEnv timeout("LLM_TIMEOUT_MS", "600000");
        llm::ScopedProviderFactoryForTest real([]() -> llm::ProviderResult {
            return std::shared_ptr<llm::LlmProvider>(
                std::make_shared<llm::providers::anthropic::AnthropicProvider>(
                    "sk-ant-test", net::http::new_client()));
        });
        auto task = std::async(std::launch::async, [this] { return execute("save"); });
        while (service.requests().size() < c.answered.size() + 1)
            std::this_thread::yield();
        stop_agent(manager_);
        auto r = task.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Task stopped by user");
        EXPECT_EQ(thoughts().back(), c.last_event);
        EXPECT_EQ(status(), "Idle");
        EXPECT_TRUE(sim().input_log().empty());
    }
}

TEST_F(AgentTask, StopEndsAPausedTask) {
    window(u"Notes - Editor", u"editor.exe");
    script({analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s")});
    // execute_task starts Running, so the pause has to come once the task is under way.
    provider_->on_call = [this](std::size_t call) {
        if (call == 0)
            pause_agent(manager_);
    };
    auto task = std::async(std::launch::async, [this] { return execute("save"); });
    ASSERT_TRUE(held_for(slept_ms(), 100 * PAUSE_POLL_MS, task));
    EXPECT_EQ(thoughts().back(), "window_focused: Notes");
    stop_agent(manager_);
    auto r = task.get();
    EXPECT_EQ(r.error(), "Task stopped by user");
    EXPECT_EQ(thoughts().back(), "thinking: Task stopped by user");
    EXPECT_EQ(status(), "Idle");
}

// However a task ends, EXACT's keyboard is free by the time it answers: a chart start sent on
// the answer is accepted.
TEST_F(AgentTask, EveryEndLetsGoOfTheKeyboardBeforeTheAnswer) {
    const auto notes = window(u"Notes - Editor", u"editor.exe");
    sim().root(notes).add({.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    const auto notes_app = analysis(R"({"name": "Notes", "app_type": "custom"})", false, "s");
    const auto click_save =
        step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})");
    enum class Then { Nothing, Stop, Pause };
    struct Case {
        const char* name;
        std::deque<std::string> replies;
        Then at_decision;
        bool ok;
    } cases[] = {
        {"finished",
         {notes_app, step(R"({"type": "done", "result": "Saved"})")},
         Then::Nothing,
         true},
        {"failed",
         {notes_app, step(R"({"type": "error", "message": "stuck"})")},
         Then::Nothing,
         false},
        {"stopped while deciding", {notes_app, click_save}, Then::Stop, false},
        {"paused, then stopped", {notes_app, click_save}, Then::Pause, false},
    };
    const kelm::workflow::ExactKeyboard keyboard;
    int chart = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = script(c.replies);
        model->on_call = [&](std::size_t call) {
            if (call == 1 && c.at_decision == Then::Stop)
                stop_agent(manager_);
            if (call == 1 && c.at_decision == Then::Pause)
                pause_agent(manager_);
        };
        auto task = std::async(std::launch::async, [&] {
            return execute_task(manager_, app_->handle(), "save", &keyboard);
        });
        if (c.at_decision == Then::Pause) {
            ASSERT_TRUE(held_for(slept_ms(), 10 * PAUSE_POLL_MS, task));
            stop_agent(manager_);
        }
        EXPECT_EQ(task.get().ok(), c.ok);
        const std::string id = fmt::format("chart-{}", ++chart);
        auto started = keyboard.claim_for_run(
            {id, "Perio Charting", std::make_shared<std::atomic<bool>>(false)});
        EXPECT_TRUE(started.ok()) << started.error();
        keyboard.release_run(id);
    }
    EXPECT_TRUE(sim().input_log().empty());
}

}  // namespace
}  // namespace kelm::commands::agent
