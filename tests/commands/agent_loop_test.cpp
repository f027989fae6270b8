/*
 * Runs the agent loop from start to finish against a scripted model and a simulated desktop, and
 * checks its result, the events it emits and the requests it sends. Each test queues the model's
 * replies, starts the loop on one editor window and reads back what the application, the provider
 * and the simulator recorded. The provider is replaced with each new client, while events and
 * launches pile up for the whole test, so later checks look at the last entry or at a difference
 * in counts. The last two tests follow launch requests down to the command line that is started.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/agent_support.hpp"

namespace kelm::commands::agent {
namespace {

using testing::step;

class AgentLoop : public testing::AgentSimTest {
  protected:
    AgentLoop() {
        hwnd_ = window(u"Notes - Editor", u"editor.exe");
        // Read as left, top, right, bottom, the centre is (35, 60). The click in the first test is
        // reported at (135, 160), 100 further along each axis.
        sim().root(hwnd_).add(
            {.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    }

    // Each call installs a new provider in provider_, so its request list starts empty again and
    // holds only the calls made through the latest client.
    kelm::agent::vision::VLMClient client(std::deque<std::string> replies) {
        kelm::agent::vision::VLMClient c;
        c.provider = script(std::move(replies));
        // The client gets the handle of the same application whose recorded events thoughts() and
        // cost_phases() read.
        c.app_handle = app_->handle();
        return c;
    }
    std::size_t cost_events() const { return cost_phases().size(); }

    // Goal and window are the same for each run, so tests differ only in the replies and the
    // control. The control is used up by the call, which is why callers clone a new one each time.
    Result<std::string, std::string> run(kelm::agent::vision::VLMClient& c, TaskControl control) {
        return run_agent_loop(app_->handle(), c, "save the notes", {}, hwnd_, std::move(control));
    }

    // Set in the constructor body, after the base class has built the application.
    platform::Hwnd hwnd_ = 0;
};

TEST_F(AgentLoop, ClicksThenFinishesWithTheExactEvents) {
    auto c = client({step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})"),
                     step(R"({"type": "done", "result": "Saved"})")});
    auto r = run(c, manager_.clone_task_control());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Saved");
    // A step that succeeds emits four events: analysing, deciding, executing and complete. The
    // whole list is compared, so an extra, missing or reordered event fails.
    EXPECT_EQ(thoughts(), (std::vector<std::string>{
                              "thinking: Step 1: Analyzing screen...",
                              "thinking: Deciding next action...",
                              "executing: Click { target: ByName { name: \"Save\" } }",
                              "action_complete: Clicked at (135, 160)",
                              "thinking: Step 2: Analyzing screen...",
                              "thinking: Deciding next action...",
                              "executing: Done { result: \"Saved\" }",
                              "action_complete: Task completed",
                          }));
    // Two steps made two model calls, and each call reports its cost once.
    EXPECT_EQ(cost_events(), 2u);
    ASSERT_EQ(provider_->requests().size(), 2u);
    EXPECT_EQ(provider_->requests()[0].images.size(), 1u);
    EXPECT_EQ(provider_->requests()[0].max_tokens, 1024u);
    // The model gets the window's elements as text beside the one image, so it can name the button
    // it wants clicked.
    EXPECT_NE(provider_->requests()[0].prompt.find("button \"Save\"\n"), std::string::npos);
}

TEST_F(AgentLoop, StopBeforeTheFirstStepAndTheStepLimit) {
    // With no replies queued the provider keeps answering with a wait of 0 ms, so the second run
    // reaches the step limit without delay.
    auto c = client({});
    stop_agent(manager_);
    auto stopped = run(c, manager_.clone_task_control());
    EXPECT_EQ(stopped.error(), "Task stopped by user");
    // A single event and no analysis message show that the stop is noticed before the first step
    // begins.
    EXPECT_EQ(thoughts(), std::vector<std::string>{"thinking: Task stopped by user"});

    (void)manager_.stop_tx->send(false);
    // The stop flag had to go back to false first, or this run would end just like the one before.
    auto limited = run(c, manager_.clone_task_control());
    EXPECT_EQ(limited.error(), "Max iterations exceeded");
    // Both runs share one provider, so this total also proves that the stopped run made no request
    // and that each step of the other made exactly one.
    EXPECT_EQ(provider_->requests().size(), MAX_AGENT_STEPS);
}

TEST_F(AgentLoop, ErrorAskUserAndUndecodableReplies) {
    // The first two replies decode into actions that end the run with an event of their own. The
    // others fail within the model call, so the last event is still the one sent before it.
    struct Case {
        std::string reply;
        std::string error;
        std::string last_event;
    } cases[] = {
        {step(R"({"type": "error", "message": "stuck", "recoverable": true})"), "stuck",
         "error: stuck"},
        {step(R"({"type": "ask_user", "question": "Which file?"})"), "Need user input: Which file?",
         "need_input: Which file?"},
        {"no json at all", "VLM API error: No JSON found in response",
         "thinking: Deciding next action..."},
        {"FAIL:boom", "VLM API error: VLM request failed: boom",
         "thinking: Deciding next action..."},
        {step(R"({"type": "click"})"),
         "VLM API error: Failed to parse VLM response: missing field `target` at line 1 column 67",
         "thinking: Deciding next action..."},
    };
    for (const auto& cs : cases) {
        // Events from earlier cases remain recorded, which is why only the last one is compared
        // below.
        auto c = client({cs.reply});
        auto r = run(c, manager_.clone_task_control());
        ASSERT_FALSE(r) << cs.reply;
        // The position in a parse error depends on the exact reply text, so both strings are cut
        // where the expected one says " at line". Without that phrase find gives npos and the
        // whole text is compared.
        EXPECT_EQ(r.error().substr(0, cs.error.find(" at line")),
                  cs.error.substr(0, cs.error.find(" at line")));
        EXPECT_EQ(thoughts().back(), cs.last_event) << cs.reply;
    }
}

TEST_F(AgentLoop, DescribedTargetsGoThroughTheLocator) {
    // A target given by description costs two calls: one reply picks the action and the next
    // locates the element. The four replies are therefore two such pairs.
    auto c = client(
        {step(
             R"({"type": "click", "target": {"type": "by_description", "description": "the save icon"}})"),
         R"({"x": 100, "y": 200, "width": 101, "height": 31, "confidence": 0.9, "description": "icon"})",
         step(R"({"type": "click", "target": {"type": "by_description", "description": "ghost"}})"),
         R"({"x": 0, "y": 0, "width": 0, "height": 0, "confidence": 0.125, "description": "Could not find: none"})"});
    auto r = run(c, manager_.clone_task_control());
    ASSERT_FALSE(r);
    // 0.125 has an exact binary form, so the 12.5 percent carries no rounding noise before it is
    // printed as 12%.
    EXPECT_EQ(r.error(),
              "Could not reliably locate 'ghost' (confidence: 12%): Could not find: none");
    const auto t = thoughts();
    // The centre is computed in whole pixels: 100 + 101 / 2 = 150 and 200 + 31 / 2 = 215. The odd
    // sizes show that the half is dropped.
    EXPECT_NE(std::find(t.begin(), t.end(), "action_complete: Clicked at (150, 215)"), t.end());
    // Request 0 chose the action and request 1 is the search for its target, which gets a smaller
    // token limit than the 1024 of a decision.
    EXPECT_EQ(provider_->requests()[1].prompt, "Find this element: the save icon");
    EXPECT_EQ(provider_->requests()[1].max_tokens, 256u);
}

TEST_F(AgentLoop, LaunchArgumentsArriveOneByOne) {
    std::vector<std::u16string> argv;
    // The callback writes to argv by reference when the program starts, so argv must outlive the
    // run.
    sim().register_program(u"notepad", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    auto c = client(
        {step(
             R"({"type": "launch_app", "app_name": "Notes", "executable": "notepad", "arguments": "\"C:\\My Files\\a b.txt\" page 2 & calc"})"),
         step(R"({"type": "done", "result": "Shown"})")});
    auto r = run(c, manager_.clone_task_control());
    ASSERT_TRUE(r) << r.error();
    // The quoted path stays one argument despite its space. The ampersand and calc arrive as
    // ordinary arguments of notepad, so no second command is split off.
    EXPECT_EQ(argv, (std::vector<std::u16string>{u"C:\\Windows\\system32\\notepad.exe",
                                                 u"C:\\My Files\\a b.txt", u"page", u"2", u"&",
                                                 u"calc"}));
    const auto launched = sim().launches();
    ASSERT_EQ(launched.size(), 1u);
    // The shell receives the model's text unchanged, quotes included; splitting into arguments
    // happens only when the program reads it.
    EXPECT_EQ(launched[0].parameters, u"\"C:\\My Files\\a b.txt\" page 2 & calc");
}

// What the model's launch_app asks for, and what the desktop is asked to start: a program name
// that hides a second command is refused before anything starts, and only applications that
// open documents get the model's arguments.
TEST_F(AgentLoop, ALaunchStartsNothingTheModelsTextCouldTurnIntoASecondCommand) {
    // Every program the model could name is there, so a launch that gets through shows.
    for (auto name : {u"cmd", u"wt", u"wscript", u"rundll32", u"mshta", u"notepad", u"chrome"})
        sim().register_program(name, [](const auto&) { return platform::sim::ProgramResult{}; });
    // The two templates are filled differently: this one gets the application's name as the model
    // gave it, the next one the program it resolved to. Terminal with arguments is thus reported
    // as wt.
    const std::string bad_name =
        "System error: Refusing to start {}: a program name cannot hold a double quote or a "
        "control character";
    const std::string not_listed =
        "System error: Refusing to start {} with arguments: it is not one of the applications "
        "that only open the documents or addresses they are given";
    // The file is the bare program name; the checks below add the system directory and the .exe
    // ending.
    struct Launch {
        std::u16string file;
        std::u16string parameters;
    };
    struct Case {
        std::string action;
        std::string error;  // empty: launched
        // Left empty for a refusal, which then requires that no launch at all was recorded, not
        // even a failed attempt.
        std::vector<Launch> launches;
    } cases[] = {
        {R"({"type": "launch_app", "app_name": "Command Prompt", "executable": "cmd\" /c \"del C:\\x"})",
         fmt::format(fmt::runtime(bad_name), "Command Prompt"),
         {}},
        {R"({"type": "launch_app", "app_name": "cmd\" /c \"calc"})",
         fmt::format(fmt::runtime(bad_name), "cmd\" /c \"calc"),
         {}},
        {R"({"type": "launch_app", "app_name": "Notes", "executable": "notepad\r\ncalc"})",
         fmt::format(fmt::runtime(bad_name), "Notes"),
         {}},
        {R"({"type": "launch_app", "app_name": "Terminal", "arguments": "cmd /c del C:\\x"})",
         fmt::format(fmt::runtime(not_listed), "wt"),
         {}},
        {R"({"type": "launch_app", "app_name": "Command Prompt", "arguments": "/c del x"})",
         fmt::format(fmt::runtime(not_listed), "cmd"),
         {}},
        {R"({"type": "launch_app", "app_name": "Script", "executable": "wscript", "arguments": "C:\\x.vbs"})",
         fmt::format(fmt::runtime(not_listed), "wscript"),
         {}},
        {R"({"type": "launch_app", "app_name": "R", "executable": "rundll32", "arguments": "shell32.dll,ShellExec_RunDLL calc"})",
         fmt::format(fmt::runtime(not_listed), "rundll32"),
         {}},
        {R"({"type": "launch_app", "app_name": "H", "executable": "mshta", "arguments": "http://example.com/x.hta"})",
         fmt::format(fmt::runtime(not_listed), "mshta"),
         {}},
        {R"({"type": "launch_app", "app_name": "Chrome", "arguments": "--gpu-launcher=\"cmd /c calc\" https://example.com"})",
         "System error: Refusing to start chrome with the argument --gpu-launcher=cmd /c calc: "
         "switches are not passed on, only documents and addresses",
         {}},
        // Started, with what was asked for and nothing else.
        {R"({"type": "launch_app", "app_name": "Terminal"})", "", {{u"wt", u""}}},
        {R"({"type": "launch_app", "app_name": "Chrome", "arguments": "https://example.com"})",
         "",
         {{u"chrome", u"https://example.com"}}},
        // An empty executable counts as absent: the name's alias is started.
        {R"({"type": "launch_app", "app_name": "Notepad", "executable": "", "arguments": "a.txt"})",
         "",
         {{u"notepad", u"a.txt"}}},
    };
    using Via = platform::sim::LaunchRecord::Via;
    // First through the shell, then with the shell failing, so the program is started directly.
    for (const bool direct : {false, true}) {
        // ShellExecuteW signals success with a value above 32, so 31 is a failure. The fault has
        // no use limit and covers the whole second pass.
        if (direct)
            sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
        for (const auto& cs : cases) {
            // Launch records are never reset between cases or passes, so each case counts from
            // here.
            const auto before = sim().launches().size();
            // The second reply is used only when the launch succeeds; a refusal ends the run with
            // its error first.
            auto c = client({step(cs.action), step(R"({"type": "done", "result": "ok"})")});
            auto r = run(c, manager_.clone_task_control());
            if (cs.error.empty()) {
                EXPECT_TRUE(r) << cs.action << ": " << r.error();
            } else {
                ASSERT_FALSE(r) << cs.action;
                EXPECT_EQ(r.error(), cs.error);
            }
            const auto all = sim().launches();
            // In the second pass each launch leaves two records, the failed shell attempt and the
            // direct start. Refused cases expect 0 in both passes, so the fallback cannot slip
            // past a refusal.
            ASSERT_EQ(all.size() - before, cs.launches.size() * (direct ? 2 : 1)) << cs.action;
            for (std::size_t i = 0; i < cs.launches.size(); ++i) {
                const auto& want = cs.launches[i];
                // With two records per launch the shell attempt sits at the even offset and the
                // direct start right after it: for i = 0, at before and before + 1.
                const auto& shell = all[before + i * (direct ? 2 : 1)];
                EXPECT_EQ(shell.via, Via::ShellExecute) << cs.action;
                // The shell is given the program found, by its full path.
                EXPECT_EQ(shell.command_line, u"C:\\Windows\\system32\\" + want.file + u".exe")
                    << cs.action;
                EXPECT_EQ(shell.parameters, want.parameters) << cs.action;
                if (!direct)
                    continue;
                const auto& started = all[before + i * 2 + 1];
                const std::u16string path = u"C:\\Windows\\system32\\" + want.file + u".exe";
                EXPECT_EQ(started.via, Via::CreateProcess) << cs.action;
                // Windows takes the program from this field when it is given, so the program is
                // not parsed out of the command line.
                EXPECT_EQ(started.application_name, path) << cs.action;
                // The direct start repeats the path as first argument, giving
                // C:\Windows\system32\notepad.exe a.txt for the last case. Without parameters the
                // path stands alone, with no trailing space.
                EXPECT_EQ(started.command_line,
                          want.parameters.empty() ? path : path + u" " + want.parameters)
                    << cs.action;
                EXPECT_TRUE(started.started) << cs.action;
            }
        }
    }
}

}  // namespace
}  // namespace kelm::commands::agent
