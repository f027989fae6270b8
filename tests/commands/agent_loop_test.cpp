#include <gtest/gtest.h>

#include "commands/agent_support.hpp"

namespace kelm::commands::agent {
namespace {

using testing::step;

class AgentLoop : public testing::AgentSimTest {
  protected:
    AgentLoop() {
        hwnd_ = window(u"Notes - Editor", u"editor.exe");
        sim().root(hwnd_).add(
            {.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    }

    kelm::agent::vision::VLMClient client(std::deque<std::string> replies) {
        kelm::agent::vision::VLMClient c;
        c.provider = script(std::move(replies));
        c.app_handle = app_->handle();
        return c;
    }
    std::size_t cost_events() const { return cost_phases().size(); }

    Result<std::string, std::string> run(kelm::agent::vision::VLMClient& c, TaskControl control) {
        return run_agent_loop(app_->handle(), c, "save the notes", {}, hwnd_, std::move(control));
    }

    platform::Hwnd hwnd_ = 0;
};

TEST_F(AgentLoop, ClicksThenFinishesWithTheExactEvents) {
    auto c = client({step(R"({"type": "click", "target": {"type": "by_name", "name": "Save"}})"),
                     step(R"({"type": "done", "result": "Saved"})")});
    auto r = run(c, manager_.clone_task_control());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Saved");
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
    EXPECT_EQ(cost_events(), 2u);
    ASSERT_EQ(provider_->requests().size(), 2u);
    EXPECT_EQ(provider_->requests()[0].images.size(), 1u);
    EXPECT_EQ(provider_->requests()[0].max_tokens, 1024u);
    EXPECT_NE(provider_->requests()[0].prompt.find("button \"Save\"\n"), std::string::npos);
}

TEST_F(AgentLoop, StopBeforeTheFirstStepAndTheStepLimit) {
    auto c = client({});
    stop_agent(manager_);
    auto stopped = run(c, manager_.clone_task_control());
    EXPECT_EQ(stopped.error(), "Task stopped by user");
    EXPECT_EQ(thoughts(), std::vector<std::string>{"thinking: Task stopped by user"});

    (void)manager_.stop_tx->send(false);
    auto limited = run(c, manager_.clone_task_control());
    EXPECT_EQ(limited.error(), "Max iterations exceeded");
    EXPECT_EQ(provider_->requests().size(), MAX_AGENT_STEPS);
}

TEST_F(AgentLoop, ErrorAskUserAndUndecodableReplies) {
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
        auto c = client({cs.reply});
        auto r = run(c, manager_.clone_task_control());
        ASSERT_FALSE(r) << cs.reply;
        EXPECT_EQ(r.error().substr(0, cs.error.find(" at line")),
                  cs.error.substr(0, cs.error.find(" at line")));
        EXPECT_EQ(thoughts().back(), cs.last_event) << cs.reply;
    }
}

TEST_F(AgentLoop, DescribedTargetsGoThroughTheLocator) {
    auto c = client(
        {step(
             R"({"type": "click", "target": {"type": "by_description", "description": "the save icon"}})"),
         R"({"x": 100, "y": 200, "width": 101, "height": 31, "confidence": 0.9, "description": "icon"})",
         step(R"({"type": "click", "target": {"type": "by_description", "description": "ghost"}})"),
         R"({"x": 0, "y": 0, "width": 0, "height": 0, "confidence": 0.125, "description": "Could not find: none"})"});
    auto r = run(c, manager_.clone_task_control());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Could not reliably locate 'ghost' (confidence: 12%): Could not find: none");
    const auto t = thoughts();
    EXPECT_NE(std::find(t.begin(), t.end(), "action_complete: Clicked at (150, 215)"), t.end());
    EXPECT_EQ(provider_->requests()[1].prompt, "Find this element: the save icon");
    EXPECT_EQ(provider_->requests()[1].max_tokens, 256u);
}

TEST_F(AgentLoop, LaunchArgumentsArriveOneByOneAndInterpretersAreRefused) {
    std::vector<std::u16string> argv;
    sim().register_program(u"viewer", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    auto c = client(
        {step(
             R"({"type": "launch_app", "app_name": "Viewer", "executable": "viewer", "arguments": "\"C:\\My Files\\a b.txt\" --page 2 & calc"})"),
         step(R"({"type": "done", "result": "Shown"})")});
    auto r = run(c, manager_.clone_task_control());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(argv, (std::vector<std::u16string>{u"viewer", u"C:\\My Files\\a b.txt", u"--page",
                                                 u"2", u"&", u"calc"}));
    const auto launched = sim().launches();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].parameters, u"\"C:\\My Files\\a b.txt\" --page 2 & calc");

    struct Case {
        std::string action;
        std::string app;
        std::string program;
    } refused[] = {
        {R"({"type": "launch_app", "app_name": "Command Prompt", "arguments": "/c del x"})",
         "Command Prompt", "cmd"},
        {R"({"type": "launch_app", "app_name": "PS", "executable": "C:\\Windows\\PowerShell.EXE", "arguments": "-c x"})",
         "PS", "C:\\Windows\\PowerShell.EXE"},
    };
    for (const auto& cs : refused) {
        auto cc = client({step(cs.action)});
        auto rr = run(cc, manager_.clone_task_control());
        ASSERT_FALSE(rr) << cs.action;
        EXPECT_EQ(rr.error(), "System error: Refusing to start " + cs.program +
                                  " with arguments: a command interpreter would run them as "
                                  "commands");
        EXPECT_EQ(thoughts().back(), "launching_app: " + cs.app);
    }
    EXPECT_EQ(sim().launches().size(), 1u);
}

}  // namespace
}  // namespace kelm::commands::agent
