/*
 * Drives the application shell through a headless host that records windows and events. All but
 * the last test fill a Builder with states, plugins, a setup hook or a command handler, build a
 * HeadlessApp from it and then start it or invoke commands by name. A name of the form
 * "plugin:name|command" goes to that plugin, other names to the program's handler. Either returns
 * true to take the call over and false to have the shell refuse it as not found. An answer may
 * come later and from another thread, so tests collect it with wait().
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/log/log.hpp"
#include "shell/headless/host.hpp"

namespace kelm::shell {
namespace {

using base::json::Object;
using base::json::Value;
using headless::HeadlessApp;

// STATE_TYPE_PATH is the name the shell shows for a state type. It is a text of its own and need
// not match the C++ namespace the type is in.
struct AgentManager {
    static constexpr std::string_view STATE_TYPE_PATH = "kelm_lib::commands::agent::AgentManager";
};
struct WorkflowState {
    static constexpr std::string_view STATE_TYPE_PATH =
        "kelm_lib::commands::workflow::WorkflowState";
    // Read back through inv.app() by a command handler below, to show that the managed object is
    // reached.
    int summaries = 1;
};
struct WorkflowExecutionState {
    static constexpr std::string_view STATE_TYPE_PATH =
        "kelm_lib::workflow::context::WorkflowExecutionState";
    std::atomic<unsigned> active{0};
};

// The startup test compares the created window with this whole value, so the options must arrive
// at the host unchanged.
WindowOptions main_window() {
    WindowOptions w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Kelm";
    w.inner_size = {1080, 750};
    return w;
}

// Answers "restart" only and declines other commands by returning false. The list is borrowed and
// must outlive the plugin; with a null pointer nothing is recorded.
class NamedPlugin final : public Plugin {
  public:
    explicit NamedPlugin(std::string name, std::vector<std::string>* seen = nullptr)
        : name_(std::move(name)), seen_(seen) {}
    std::string_view name() const override { return name_; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        if (command != "restart")
            return false;
        // Recorded before the answer is given, so a caller whose wait() has returned finds the
        // entry.
        if (seen_)
            seen_->push_back(name_ + "|" + std::string(command));
        inv.resolve(nullptr);
        return true;
    }

  private:
    std::string name_;
    std::vector<std::string>* seen_;
};

TEST(ShellStates, OnePerTypeSharedByReference) {
    Builder b;
    ASSERT_TRUE(b.manage(std::make_shared<AgentManager>()).ok());
    ASSERT_TRUE(b.manage(std::make_shared<WorkflowState>()).ok());
    auto exec = std::make_shared<WorkflowExecutionState>();
    ASSERT_TRUE(b.manage(exec).ok());

    // The type is the key, so a second object of the same type is refused although it is a new
    // one. The first stays and the count remains 3.
    auto again = b.manage(std::make_shared<WorkflowState>());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(),
              "state for type 'kelm_lib::commands::workflow::WorkflowState' is already being "
              "managed");
    EXPECT_EQ(b.states().size(), 3u);

    auto app = HeadlessApp::build(b);
    ASSERT_TRUE(app.ok());
    auto handle = app->handle();
    // The handle gives out the same object, not a copy: adding 2 through it shows up in exec as 0
    // + 2.
    EXPECT_EQ(handle.state<WorkflowExecutionState>(), exec);
    handle.state<WorkflowExecutionState>()->active += 2;
    EXPECT_EQ(exec->active, 2u);
    // A type that was never managed gives null, which callers must expect.
    EXPECT_EQ(handle.state<int>(), nullptr);
}

TEST(ShellStartup, WindowsFirstThenTheSetupHookOnce) {
    Builder b;
    int runs = 0;
    bool main_existed = false;
    b.setup([&](const AppHandle& app) -> Result<void> {
        ++runs;
        // Looked up inside the hook, because that is the moment the window has to exist already.
        // The event sent next depends on it.
        main_existed = app.get_window("main").has_value();
        return app.emit_to("main", "usage:flush_seconds", Object{{"seconds", 60}});
    });
    auto app = HeadlessApp::build(b, AppConfig{{main_window()}});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(app->start().ok());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(main_existed);
    ASSERT_EQ(app->host().created_windows().size(), 1u);
    EXPECT_EQ(app->host().created_windows()[0], main_window());
    auto events = app->host().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "main");

    // A second start is an error and does not run the hook again.
    EXPECT_FALSE(app->start().ok());
    EXPECT_EQ(runs, 1);
}

TEST(ShellStartup, FailuresAreFatalTexts) {
    {
        Builder b;
        b.setup([](const AppHandle&) -> Result<void> { return err("no thread"); });
        auto app = HeadlessApp::build(b);
        ASSERT_TRUE(app.ok());
        auto r = app->start();
        ASSERT_FALSE(r.ok());
        // An error from the hook gets a prefix, while the host's error in the next block passes
        // through as it is.
        EXPECT_EQ(r.error(), "Failed to setup app: no thread");
    }
    {
        Builder b;
        bool hook_ran = false;
        b.setup([&](const AppHandle&) -> Result<void> {
            hook_ran = true;
            return {};
        });
        auto app = HeadlessApp::build(b, AppConfig{{main_window()}});
        ASSERT_TRUE(app.ok());
        // The failure has to be armed before start(), which creates the windows. The hook must
        // then not run, since it may count on them.
        app->host().fail(headless::Op::CreateWindow, "main", "no display");
        auto r = app->start();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no display");
        EXPECT_FALSE(hook_ran);
    }
}

TEST(ShellPlugins, RegisteredByNameInOrderAndRouted) {
    std::vector<std::string> seen;
    Builder b;
    for (const char* name : {"fs", "opener", "process", "updater"})
        ASSERT_TRUE(b.plugin(std::make_shared<NamedPlugin>(name, &seen)).ok());
    // The name alone decides: this is another object, without a list, and is still refused. The
    // names registered before stay as they were.
    auto dup = b.plugin(std::make_shared<NamedPlugin>("process"));
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"fs", "opener", "process", "updater"}));
    bool handler_called = false;
    // Would decline anyway. What counts is the flag, which shows whether a plugin command got this
    // far.
    b.invoke_handler([&](const Invocation&) {
        handler_called = true;
        return false;
    });
    auto app = HeadlessApp::build(b);
    ASSERT_TRUE(app.ok());

    auto restart = app->invoke("plugin:process|restart").wait();
    ASSERT_TRUE(restart.ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"process|restart"}));

    // In turn: a known plugin without that command, an unknown plugin, no separator, and an empty
    // plugin name. All get the same refusal, which quotes the name as it was sent.
    for (const char* name :
         {"plugin:process|exit", "plugin:shell|restart", "plugin:process", "plugin:|restart"}) {
        auto a = app->invoke(name).wait();
        ASSERT_FALSE(a.ok()) << name;
        EXPECT_EQ(a.error(), fmt::format("Command {} not found", name));
    }
    // Plugin commands never reach the program's own handler.
    EXPECT_FALSE(handler_called);
}

TEST(ShellCommands, UnknownNamesAreRejectedByTheShell) {
    Builder b;
    b.invoke_handler([](const Invocation& inv) {
        if (inv.command() != "get_windows")
            return false;
        inv.resolve(base::json::Array{});
        return true;
    });
    auto app = HeadlessApp::build(b);
    ASSERT_TRUE(app.ok());
    EXPECT_TRUE(app->invoke("get_windows").wait().ok());
    // Names match exactly: other case, a trailing space and the empty name are all unknown. The
    // handler only returns false; the refusal is the shell's.
    for (const char* name : {"Get_Windows", "get_windows ", ""}) {
        auto a = app->invoke(name).wait();
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error(), fmt::format("Command {} not found", name));
    }
    // No handler at all: every program command is unknown.
    Builder empty;
    auto bare = HeadlessApp::build(empty);
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->invoke("get_windows").wait().error(), "Command get_windows not found");
}

TEST(ShellCommands, AnsweredOnceFromAnyThread) {
    Builder b;
    // Filled by the handler and joined below. Destroying a thread that is still joinable would end
    // the process.
    std::vector<std::thread> workers;
    b.invoke_handler([&](const Invocation& inv) {
        if (inv.command() == "echo") {
            // Taken over: answered later, from a worker, as a task would.
            workers.emplace_back([inv] {
                EXPECT_TRUE(inv.resolve(*inv.args()));
                EXPECT_FALSE(inv.reject("too late"));
                EXPECT_FALSE(inv.resolve(1));
            });
            return true;
        }
        if (inv.command() == "forget") {
            // Taken over and dropped: the page is not left waiting.
            workers.emplace_back([inv] {});
            return true;
        }
        if (inv.command() == "bytes") {
            // A raw body has no JSON arguments, so args() is null here and must not be
            // dereferenced as "echo" does.
            EXPECT_EQ(inv.args(), nullptr);
            EXPECT_EQ(std::get<RawBody>(inv.body()).bytes.size(), 3u);
            inv.reject(
                "command bytes expected a value for key hwnd but the IPC call used a "
                "bytes payload");
            return true;
        }
        return false;
    });
    auto app = HeadlessApp::build(b);
    ASSERT_TRUE(app.ok());

    auto echo = app->invoke("echo", Object{{"hwnd", -1}}, "progress-overlay");
    auto forget = app->invoke("forget");
    auto bytes = app->invoke_raw("bytes", {1, 2, 3});
    for (auto& t : workers)
        t.join();

    auto e = echo.wait();
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.value(), Value(Object{{"hwnd", -1}}));
    auto f = forget.wait();
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), "command forget was dropped without an answer");
    EXPECT_FALSE(bytes.wait().ok());
}

TEST(ShellCommands, TheCallingWindowAndTheApplicationTravelWithTheCall) {
    Builder b;
    ASSERT_TRUE(b.manage(std::make_shared<WorkflowState>()).ok());
    b.invoke_handler([](const Invocation& inv) {
        auto state = inv.app().state<WorkflowState>();
        // The state is used without a null check because the test managed it before building. The
        // label is the third argument of invoke.
        inv.resolve(Object{{"window", inv.window_label()}, {"summaries", state->summaries}});
        return true;
    });
    auto app = HeadlessApp::build(b);
    ASSERT_TRUE(app.ok());
    auto a = app->invoke("get_trigger_patterns", Object{}, "progress-overlay").wait();
    ASSERT_TRUE(a.ok());
    // The keys are listed in another order than the handler wrote them; the comparison does not
    // depend on it.
    EXPECT_EQ(a.value(), Value(Object{{"summaries", 1}, {"window", "progress-overlay"}}));
}

// A plugin or command handler that throws answers its own call with the error; the process
// serves the next call.
class ThrowingPlugin final : public Plugin {
  public:
    // Puts this plugin behind the names that begin with "plugin:fs|".
    std::string_view name() const override { return "fs"; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        if (command == "read_text_file")
            throw std::runtime_error("basic_filebuf::underflow error reading the file");
        // Answers first and throws afterwards, so the error comes too late to replace the answer.
        if (command == "answered_then_thrown") {
            inv.resolve(1);
            throw std::logic_error("after the answer");
        }
        // An int carries no what() text, so the answer falls back to "unknown exception".
        if (command == "int")
            throw 7;
        return false;
    }
};

TEST(ShellCommands, AHandlerThatThrowsAnswersItsCallWithAnError) {
    Builder b;
    ASSERT_TRUE(b.plugin(std::make_shared<ThrowingPlugin>()).ok());
    b.invoke_handler([](const Invocation& inv) {
        if (inv.command() == "boom")
            throw std::out_of_range("vector::at \x01\n");
        if (inv.command() != "echo")
            return false;
        inv.resolve(*inv.args());
        return true;
    });
    auto app = HeadlessApp::build(b);
    ASSERT_TRUE(app.ok());
    // Collects the log from here on, so the errors counted at the end come from the calls below.
    base::log::ScopedCapture log;
    struct Case {
        const char* command;
        bool ok;
        const char* answer;  // the error, for a refused call
    } cases[] = {
        {"boom", false, "command boom failed: vector::at \\u{1}\\n"},
        {"plugin:fs|read_text_file", false,
         "command plugin:fs|read_text_file failed: basic_filebuf::underflow error reading the "
         "file"},
        {"plugin:fs|int", false, "command plugin:fs|int failed: unknown exception"},
        // The first answer stands; the throw after it is still logged.
        {"plugin:fs|answered_then_thrown", true, nullptr},
    };
    for (const auto& c : cases) {
        auto a = app->invoke(c.command).wait();
        ASSERT_EQ(a.ok(), c.ok) << c.command;
        if (!c.ok) {
            EXPECT_EQ(a.error(), c.answer);
        }
        // Follows every failure with an ordinary call, to show that the throw did not stop the
        // shell from serving.
        auto next = app->invoke("echo", Object{{"n", 1}}).wait();
        ASSERT_TRUE(next.ok()) << "after " << c.command;
        EXPECT_EQ(next.value(), Value(Object{{"n", 1}}));
    }
    const auto errors = log.messages(base::log::Level::Error);
    // One entry for each case, in order; the echo calls log no error. The logged text is the same
    // as the answer, and the last case is logged though its call succeeded.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], cases[0].answer);
    EXPECT_EQ(errors[3], "command plugin:fs|answered_then_thrown failed: after the answer");
}

// With a null sink the answer goes nowhere, but the first one still marks the invocation as
// answered and a second is refused.
TEST(ShellInvocation, AnswersWithoutASinkAreStillCountedOnce) {
    Invocation inv("x", Value(Object{}), "main", AppHandle{}, nullptr);
    EXPECT_FALSE(inv.answered());
    EXPECT_TRUE(inv.reject("e"));
    EXPECT_TRUE(inv.answered());
    EXPECT_FALSE(inv.resolve(nullptr));
}

}  // namespace
}  // namespace kelm::shell
