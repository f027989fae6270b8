// Shared fixtures of the workflow tests: a headless application with a main window, run contexts
// on it, the events a run sent, a scripted stand-in language model and a wait for background
// work.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/json/value.hpp"
#include "base/runtime/channel.hpp"
#include "base/uuid.hpp"
#include "lib.hpp"
#include "llm/mod.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "shell/headless/host.hpp"
#include "support/test_hooks.hpp"
#include "workflow/context.hpp"
#include "workflow/model_json.hpp"

namespace kelm::workflow::testing {

namespace json = base::json;

// Brings the application up in its constructor: custom actions first, then build and start with
// one window labelled "main", and last the records cleared, so that a test sees only what happened
// after start-up.
struct App {
    App() {
        // The program's workflows call its custom actions.
        install_custom_actions();
        shell::AppConfig config;
        shell::WindowOptions main;
        main.label = "main";
        config.windows.push_back(main);
        auto built = shell::headless::HeadlessApp::build(builder, config);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
        EXPECT_TRUE(app->start().ok());
        app->host().clear_records();
    }
    shell::Builder builder;
    // Empty until the constructor body fills it, because the build needs `builder` and a config.
    // host() and handle() dereference it unchecked and rely on that.
    std::optional<shell::headless::HeadlessApp> app;

    shell::headless::HeadlessHost& host() { return app->host(); }
    shell::AppHandle handle() { return app->handle(); }

    // Events as "name text" lines: the payload's node id, text, message or outcome, compactly.
    std::vector<std::string> event_lines() {
        std::vector<std::string> out;
        for (const auto& e : host().events()) {
            if (!e.event.starts_with("workflow:"))
                continue;
            out.push_back(describe(e.event, e.payload));
        }
        return out;
    }

    static std::string describe(const std::string& event, const json::Value& p) {
        // Drops the nine characters of "workflow:", so "workflow:node_start" becomes "node_start".
        // The caller must pass a name with that prefix, as event_lines() does; a name shorter than
        // nine characters would throw.
        std::string name = event.substr(9);
        // A string is given without quotes and anything else as compact JSON, so a missing or
        // numeric field still yields readable text.
        auto text = [&](const char* key) {
            const auto* s = p[key].as_string();
            return s ? *s : compact_json(p[key]);
        };
        // The line ends in progress, for example "2/18" for two completed nodes out of eighteen.
        if (name == "node_start" || name == "node_complete")
            return name + " " + text("node_id") + " | " + text("description") + " | " +
                   compact_json(p["completed_nodes"]) + "/" + compact_json(p["total_nodes"]);
        if (name == "thinking")
            return "thinking " + text("text");
        if (name == "message")
            return "message " + text("message");
        if (name == "prompt")
            return "prompt " + text("message");
        if (name == "started")
            return "started " + text("workflow_name") + " " + compact_json(p["total_nodes"]);
        // Result and error are written as JSON and not through text(), which keeps a null apart
        // from a string that reads null.
        if (name == "complete")
            return "complete " + compact_json(p["success"]) + " " + compact_json(p["result"]) +
                   " " + compact_json(p["error"]);
        return name;
    }
};

// A context on the app whose reply channel the test keeps the sender of.
struct TestRun {
    // The initialisers run in the order of the members: the channel has to exist before its
    // receiver is moved into the context. Declaring `ctx` before `channel` would move from an
    // object not yet built.
    explicit TestRun(App& app, std::uint64_t total = 0, std::int64_t hwnd = 0)
        : channel(base::runtime::channel<std::string>(1)),
          ctx(context::make_context(hwnd, app.handle(), "wf-test", "exec-1",
                                    std::move(channel.second), total)) {}
    std::pair<base::runtime::Sender<std::string>, base::runtime::Receiver<std::string>> channel;
    context::WorkflowContext ctx;
    // The sending half stays with the test, which can answer a prompt of the run through it. The
    // channel is created with capacity 1.
    base::runtime::Sender<std::string>& sender() { return channel.first; }
};

// Scripted replies, one per call, with the requests kept for inspection.
class StandInProvider final : public llm::LlmProvider {
  public:
    struct Reply {
        // An error here is returned by complete() as its own error; `throws` is looked at first
        // and makes the text irrelevant.
        Result<std::string, std::string> text;
        std::uint32_t input_tokens = 10;
        std::uint32_t output_tokens = 5;
        double cost_usd = 0.001;
        bool throws = false;
    };

    explicit StandInProvider(std::string name = "google", std::string model = "gemini-2.5-pro")
        : name_(std::move(name)), model_(std::move(model)) {}

    // May be called while a call is held, since the call picks its reply only after the wait.
    void push(Reply r) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(r));
    }
    void push_text(std::string text) { push(Reply{std::move(text)}); }

    // Returns a copy made under the lock, so a test can look through it while a background run
    // adds more.
    std::vector<llm::LlmRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // While held, calls wait (after being recorded) until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Notifies after the lock is given up, so the woken calls need not wait for this thread,
        // and wakes all of them because several may be held.
        cv_.notify_all();
    }
    // The number of calls recorded but not yet let go. A test can poll this to know that a run has
    // reached the model before it cancels or releases it.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    // Records the request, waits while held, then takes the front reply and turns it into an
    // exception, an error or a response. The method is const by its interface, which is why the
    // state it changes is mutable.
    Result<llm::LlmResponse, std::string> complete(llm::LlmRequest request) const override {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so that requests() already shows a call that is still held.
        requests_.push_back(std::move(request));
        ++waiting_;
        // The wait gives up the mutex, which is what lets release(), push() and waiting() run
        // meanwhile. When nothing is held it returns at once and keeps the lock.
        cv_.wait(lock, [&] { return !held_; });
        --waiting_;
        // Running out of replies is an error to the caller, not a wait for the next push.
        if (replies_.empty())
            return err("stand-in has no reply");
        Reply r = std::move(replies_.front());
        // Removed before the outcome is looked at, so a throwing or failing reply is used up like
        // any other.
        replies_.pop_front();
        if (r.throws)
            throw std::runtime_error("stand-in blew up");
        if (!r.text.ok())
            return err(std::move(r.text).error());
        return llm::LlmResponse{std::move(r.text).value(),
                                llm::LlmUsage{r.input_tokens, r.output_tokens, r.cost_usd}};
    }
    std::string_view name() const override { return name_; }
    std::string_view model() const override { return model_; }

  private:
    std::string name_;
    std::string model_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool held_ = false;
    mutable std::size_t waiting_ = 0;
    mutable std::deque<Reply> replies_;
    mutable std::vector<llm::LlmRequest> requests_;
};

// Every create_llm_provider() in the scope hands out the same stand-in.
struct UseStandIn {
    // `provider` is declared before `scope` and so is set first. The factory copies from the
    // member, because the parameter `p` has already been moved from.
    explicit UseStandIn(std::shared_ptr<StandInProvider> p)
        : provider(std::move(p)), scope([p = provider]() -> llm::ProviderResult {
              return std::shared_ptr<llm::LlmProvider>(p);
          }) {}
    std::shared_ptr<StandInProvider> provider;
    llm::ScopedProviderFactoryForTest scope;
};

// Polls in real time; background runs finish in milliseconds under the virtual clock.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The condition is tested before the limit, so one that already holds succeeds even with a
    // limit of zero. The steady clock keeps changes of the system time out of the wait.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The simulated desktop with EXACT running on it, for the scope.
struct SimExact {
    // Runs after the members below are built: the desktop, its installation as the platform, then
    // EXACT on it. They are destroyed in reverse, so EXACT goes while the desktop still exists.
    SimExact() { main = exact.start(); }
    std::shared_ptr<platform::sim::SimDesktop> sim = std::make_shared<platform::sim::SimDesktop>();
    platform::ScopedInstall installed{sim};
    platform::sim::exact::ExactApp exact{*sim};
    platform::Hwnd main = 0;
};

// APPDATA points at a fresh folder for the scope.
struct TempAppData {
    TempAppData() {
        // A new UUID for each instance keeps tests that run side by side out of each other's
        // folder.
        dir = std::filesystem::temp_directory_path() /
              ("kelm-engine-test-" + base::uuid::Uuid::new_v4().to_string());
        std::filesystem::create_directories(dir);
        // Read before it is overwritten, and left empty when the variable was not set, which the
        // destructor tells apart from a value.
        previous = base::env::get("APPDATA");
        base::env::set("APPDATA", dir.string());
    }
    ~TempAppData() {
        if (previous)
            base::env::set("APPDATA", *previous);
        else
            base::env::unset("APPDATA");
        std::error_code ec;
        // The overload with an error code does not throw when a file cannot be removed; an
        // exception leaving a destructor would end the test program.
        std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> cost_lines() const {
        // If no cost was logged the file does not open, the first getline fails and the result is
        // empty.
        std::ifstream in(dir / "kelm" / "cost.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::filesystem::path dir;
    std::optional<std::string> previous;
};

}  // namespace kelm::workflow::testing
