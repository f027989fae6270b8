#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "commands/agent.hpp"
#include "platform/sim_fixture.hpp"
#include "shell/headless/host.hpp"

namespace kelm::commands::agent {
namespace {

// A stand-in model that answers from a script, one reply per call.
class ScriptedProvider final : public llm::LlmProvider {
  public:
    explicit ScriptedProvider(std::deque<std::string> replies) : replies_(std::move(replies)) {}
    Result<llm::LlmResponse, std::string> complete(llm::LlmRequest request) const override {
        std::lock_guard lock(mutex_);
        requests.push_back(std::move(request));
        if (replies_.empty())
            return llm::LlmResponse{
                R"({"reasoning": "again", "action": {"type": "wait", "milliseconds": 0}, "confidence": 0.5})",
                {}};
        auto r = std::move(replies_.front());
        replies_.pop_front();
        if (r.rfind("FAIL:", 0) == 0)
            return err(r.substr(5));
        return llm::LlmResponse{std::move(r), {10, 5, 0.001}};
    }
    std::string_view name() const override { return "anthropic"; }
    std::string_view model() const override { return "scripted"; }

    mutable std::vector<llm::LlmRequest> requests;

  private:
    mutable std::mutex mutex_;
    mutable std::deque<std::string> replies_;
};

std::string step(std::string_view action) {
    return std::string(R"({"reasoning": "why", "confidence": 0.9, "action": )")
        .append(action)
        .append("}");
}

class AgentLoop : public testing::SimTest {
  protected:
    AgentLoop() {
        auto built = shell::headless::HeadlessApp::build(builder_);
        EXPECT_TRUE(built.ok());
        app_.emplace(std::move(built).value());
        hwnd_ = window(u"Notes - Editor", u"editor.exe");
        sim().root(hwnd_).add(
            {.name = u"Save", .control_type = u"button", .bounds = {10, 40, 60, 80}});
    }

    kelm::agent::vision::VLMClient client(std::deque<std::string> replies) {
        provider_ = std::make_shared<ScriptedProvider>(std::move(replies));
        kelm::agent::vision::VLMClient c;
        c.provider = provider_;
        c.app_handle = app_->handle();
        return c;
    }

    // "type: text" of each agent_thought, with its first text field.
    std::vector<std::string> thoughts() const {
        std::vector<std::string> out;
        for (const auto& e : app_->host().events()) {
            if (e.event != AGENT_THOUGHT_EVENT)
                continue;
            std::string line = *e.payload.find("type")->as_string();
            for (auto key : {"message", "action", "result", "question", "title", "app_name"}) {
                if (const auto* v = e.payload.find(key); v && v->as_string()) {
                    line += ": " + *v->as_string();
                    break;
                }
            }
            out.push_back(line);
        }
        return out;
    }
    std::size_t cost_events() const {
        std::size_t n = 0;
        for (const auto& e : app_->host().events())
            n += e.event == "cost:event";
        return n;
    }

    Result<std::string, std::string> run(kelm::agent::vision::VLMClient& c, TaskControl control) {
        return run_agent_loop(app_->handle(), c, "save the notes", {}, hwnd_, std::move(control));
    }

    shell::Builder builder_;
    std::optional<shell::headless::HeadlessApp> app_;
    platform::Hwnd hwnd_ = 0;
    std::shared_ptr<ScriptedProvider> provider_;
    AgentManager manager_;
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
    ASSERT_EQ(provider_->requests.size(), 2u);
    EXPECT_EQ(provider_->requests[0].images.size(), 1u);
    EXPECT_EQ(provider_->requests[0].max_tokens, 1024u);
    EXPECT_NE(provider_->requests[0].prompt.find("button \"Save\"\n"), std::string::npos);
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
    EXPECT_EQ(provider_->requests.size(), MAX_AGENT_STEPS);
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
    EXPECT_EQ(provider_->requests[1].prompt, "Find this element: the save icon");
    EXPECT_EQ(provider_->requests[1].max_tokens, 256u);
}

}  // namespace
}  // namespace kelm::commands::agent
