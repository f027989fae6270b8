// A stand-in model that answers agent calls from a script, and a simulated desktop with a
// headless application that records the agent's events.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json/decode.hpp"
#include "commands/agent.hpp"
#include "platform/sim_fixture.hpp"
#include "shell/headless/host.hpp"

namespace kelm::commands::agent::testing {

// One reply per call, in order; a reply starting with "FAIL:" fails the call with the rest.
// When the script runs out, every further call waits 0 ms.
class ScriptedProvider final : public llm::LlmProvider {
  public:
    explicit ScriptedProvider(std::deque<std::string> replies) : replies_(std::move(replies)) {}

    Result<llm::LlmResponse, std::string> complete(llm::LlmRequest request) const override {
        std::string reply =
            R"({"reasoning": "again", "action": {"type": "wait", "milliseconds": 0}, "confidence": 0.5})";
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            call = requests_.size();
            requests_.push_back(std::move(request));
            if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
            }
        }
        // Outside the lock: a hook may block until the test lets the call return.
        if (on_call)
            on_call(call);
        if (reply.rfind("FAIL:", 0) == 0)
            return err(reply.substr(5));
        return llm::LlmResponse{std::move(reply), {10, 5, 0.001}};
    }
    std::string_view name() const override { return "anthropic"; }
    std::string_view model() const override { return "scripted"; }

    std::vector<llm::LlmRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Runs inside every call with its number, counted from 0.
    std::function<void(std::size_t)> on_call;

  private:
    mutable std::mutex mutex_;
    mutable std::deque<std::string> replies_;
    mutable std::vector<llm::LlmRequest> requests_;
};

// A step decision around one action.
inline std::string step(std::string_view action) {
    return std::string(R"({"reasoning": "why", "confidence": 0.9, "action": )")
        .append(action)
        .append("}");
}

class AgentSimTest : public kelm::testing::SimTest {
  protected:
    AgentSimTest() {
        auto built = shell::headless::HeadlessApp::build(builder_);
        EXPECT_TRUE(built.ok());
        app_.emplace(std::move(built).value());
    }

    std::shared_ptr<ScriptedProvider> script(std::deque<std::string> replies) {
        provider_ = std::make_shared<ScriptedProvider>(std::move(replies));
        return provider_;
    }

    // "type: text" of each agent_thought, with its first text field.
    std::vector<std::string> thoughts() const {
        std::vector<std::string> out;
        for (const auto& e : app_->host().events_named(AGENT_THOUGHT_EVENT)) {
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
    // Each agent_thought payload whole, as JSON text.
    std::vector<std::string> thought_payloads() const {
        std::vector<std::string> out;
        for (const auto& e : app_->host().events_named(AGENT_THOUGHT_EVENT))
            out.push_back(base::json::to_text(e.payload));
        return out;
    }
    // The same form for the events a test expects.
    static std::vector<std::string> payloads_of(const std::vector<AgentEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(base::json::to_text(agent_event_to_value(e)));
        return out;
    }
    // The agent_phase of each cost event, in order.
    std::vector<std::string> cost_phases() const {
        std::vector<std::string> out;
        for (const auto& e : app_->host().events_named("cost:event")) {
            const auto* meta = e.payload.find("metadata");
            const auto* phase = meta ? meta->find("agent_phase") : nullptr;
            out.push_back(phase && phase->as_string() ? *phase->as_string() : "?");
        }
        return out;
    }

    shell::Builder builder_;
    std::optional<shell::headless::HeadlessApp> app_;
    std::shared_ptr<ScriptedProvider> provider_;
    AgentManager manager_;
};

}  // namespace kelm::commands::agent::testing
