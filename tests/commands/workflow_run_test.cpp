#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../workflow/support.hpp"
#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/log/log.hpp"
#include "base/uuid.hpp"
#include "commands/workflow.hpp"
#include "exact/detector.hpp"
#include "llm/providers/anthropic/mod.hpp"
#include "net/http/client.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "support/http_standin.hpp"
#include "support/latch.hpp"
#include "support/scoped_env.hpp"
#include "support/test_hooks.hpp"
#include "support/wine.hpp"
#include "workflow/nodes.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::commands::workflow {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
namespace wf = kelm::workflow;
using namespace wf::nodes;
using wf::testing::StandInProvider;
using wf::testing::UseStandIn;
using wf::testing::wait_until;
using Lines = std::vector<std::string>;

Workflow make(std::string id, wf::WorkflowNode root, std::vector<WorkflowVariable> vars = {}) {
    Workflow w;
    w.id = std::move(id);
    w.name = "Run " + w.id;
    w.root = std::move(root);
    w.variables = std::move(vars);
    return w;
}

wf::WorkflowNode ask(std::string id, std::string answer) {
    return wf::PromptNode{
        id, "Asked", "Patient name?", std::move(answer), std::nullopt, std::string("text")};
}

wf::WorkflowNode think(std::string id) {
    wf::LlmNode n;
    n.id = std::move(id);
    n.description = "Thinking";
    n.prompt = "Plan for {{patient}}";
    n.output_variable = "plan";
    return n;
}

struct RunTest : ::testing::Test {
    base::ScopedVirtualClock clock;
    wf::testing::TempAppData appdata;
    wf::testing::SimExact desktop;
    wf::testing::App app;
    WorkflowExecutionState registry;
    std::shared_ptr<StandInProvider> provider = std::make_shared<StandInProvider>();
    UseStandIn use{provider};

    std::string start(std::string id, std::map<std::string, std::string> vars = {}) {
        auto started = start_workflow(
            app.handle(), registry,
            StartWorkflowArgs{std::move(id), std::move(vars), std::nullopt, std::nullopt});
        EXPECT_TRUE(started.ok()) << started.error();
        return started.ok() ? started.value() : std::string();
    }
    void wait_done(std::size_t completes = 1) {
        ASSERT_TRUE(wait_until([&] {
            return app.host().events_named("workflow:complete").size() >= completes &&
                   registry.active() == 0;
        }));
    }
    void wait_for(const char* event, std::size_t n = 1) {
        ASSERT_TRUE(wait_until([&] { return app.host().events_named(event).size() >= n; }));
    }
    json::Value complete(std::size_t i = 0) {
        return app.host().events_named("workflow:complete").at(i).payload;
    }
};

TEST_F(RunTest, RejectionsLeaveNothingBehind) {
    wf::ScopedSystemWorkflowsForTest list(
        {make("needs", message_node("m", "x"), {{"patient", "", true, std::nullopt}}), [] {
             Workflow w;
             w.id = "flat";
             return w;
         }()});
    auto call = [&](std::string id, std::map<std::string, std::string> vars) {
        return start_workflow(app.handle(), registry, {std::move(id), std::move(vars), {}, {}});
    };
    EXPECT_EQ(call("Needs", {}).error(), "System workflow not found: Needs");
    EXPECT_EQ(call("flat", {}).error(), "Workflow 'flat' has no node tree");
    EXPECT_EQ(call("needs", {{"other", "x"}}).error(), "Missing required variable: patient");
    desktop.exact.quit();
    EXPECT_EQ(call("needs", {{"patient", ""}}).error(), "Exact PMS is not running");
    EXPECT_EQ(registry.active(), 0u);
    EXPECT_TRUE(app.host().events().empty());
    EXPECT_TRUE(app.host().created_windows().empty());
}

TEST_F(RunTest, PromptAnsweredRunsToTheEnd) {
    wf::ScopedSystemWorkflowsForTest list(
        {make("ask",
              sequence_node("root", "Root",
                            {ask("p", "patient"), message_node("m", "Hello {{patient}}"),
                             set_variable_node("r", "_result", "Greeted", "Result")}),
              {{"patient", "", false, std::nullopt}})});
    base::log::ScopedCapture logs;
    const std::string id = start("ask");
    ASSERT_TRUE(base::uuid::Uuid::parse(id));
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(registry.active(), 1u);
    wait_for("workflow:prompt");
    ASSERT_TRUE(respond_to_prompt(registry, id, "Ann").ok());
    wait_done();

    EXPECT_EQ(
        app.event_lines(),
        (Lines{"started Run ask 3", "thinking Starting workflow: Run ask",
               "node_start root | Root | 0/3", "thinking Root",
               "node_start p | Waiting for your input... | 0/3",
               "thinking Waiting for your input...", "prompt Patient name?",
               "thinking User responded: Ann", "node_complete p | Asked | 1/3",
               "node_start m | Message user: Hello {{patient}} | 1/3",
               "thinking Message user: Hello {{patient}}", "message Hello Ann",
               "node_complete m | Message user: Hello {{patient}} | 2/3",
               "node_start r | Result | 2/3", "thinking Result", "node_complete r | Result | 3/3",
               "node_complete root | Root | 4/3", "thinking Workflow completed successfully",
               "complete true \"Greeted\" null"}));
    const auto prompt = app.host().events_named("workflow:prompt")[0].payload;
    EXPECT_EQ(prompt["prompt_type"], json::Value("text"));
    EXPECT_EQ(prompt["execution_id"], json::Value(id));
    const auto done = complete();
    EXPECT_EQ(done["workflow_id"], json::Value("ask"));
    EXPECT_EQ(done["workflow_name"], json::Value("Run ask"));
    // Focusing EXACT before the run and after the answer: 200 ms each, on the virtual clock.
    EXPECT_EQ(done["elapsed_ms"], json::Value(400));

    EXPECT_TRUE(logs.contains("[CostLog] workflow=\"Run ask\" exec_id=\"" + id +
                              "\" success=true llm_calls=0 in_tokens=0 out_tokens=0 "
                              "llm_cost=$0.000000 elapsed=400ms"));
    const auto lines = appdata.cost_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(",\"execution_id\":\"" + id +
                            "\",\"workflow_name\":\"Run ask\","
                            "\"success\":true,\"llm_calls\":0,"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(",\"elapsed_ms\":400}"));

    EXPECT_EQ(respond_to_prompt(registry, id, "late").error(),
              "No active execution with id: " + id);
    // The overlay opened at the start and closes 3 s (virtual) after the end.
    ASSERT_EQ(app.host().created_windows().size(), 1u);
    const auto overlay = app.host().created_windows()[0];
    // Its timer counts from the run's start, which the address carries.
    const std::string address = "index.html?overlay=true&name=Run%20ask&total=3&eid=" + id;
    ASSERT_TRUE(overlay.url.starts_with(address + "&started=")) << overlay.url;
    const auto started = std::stoll(overlay.url.substr(address.size() + 9));
    EXPECT_LE(started, std::chrono::duration_cast<std::chrono::milliseconds>(
                           (*clock).wall_now().time_since_epoch())
                           .count());
    EXPECT_GT(started, 1'600'000'000'000);
    ASSERT_TRUE(wait_until([&] { return !app.host().window("progress-overlay")->open; }));
    const auto requests = app.host().request_log();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "main:unminimize"), 2);
    EXPECT_EQ(requests.back(), "progress-overlay:close");
}

// Where the overlay's page runs, no step starts before it says its card is up, or before the
// bound has passed without a word (the run then goes on, and says so in the log).
TEST_F(RunTest, WaitsForTheOverlaysCardWithABound) {
    wf::ScopedSystemWorkflowsForTest list({make("hi", message_node("m", "Hello"))});
    base::log::ScopedCapture logs;
    app.host().set_pages_answer(true);
    const std::string id = start("hi");
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(true));
    const auto waited_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(OVERLAY_READY_BOUND).count();
    EXPECT_GE(complete()["elapsed_ms"].as_i64().value_or(0), waited_ms);
    EXPECT_TRUE(logs.contains("The progress overlay of run " + id + " was not ready within 15 s"));
}

TEST_F(RunTest, AnAnswerIsTakenOnlyWhileAQuestionWaitsForIt) {
    wf::ScopedSystemWorkflowsForTest list({make(
        "twice",
        sequence_node("root", "Root",
                      {think("before"), ask("p1", "first"), think("between"), ask("p2", "second"),
                       message_node("m", "{{first}} then {{second}}")}))});
    provider->hold();
    provider->push_text("plan");
    provider->push_text("plan");
    const std::string id = start("twice");
    ASSERT_TRUE(wait_until([&] { return provider->waiting() == 1; }));
    const std::string refused = "Failed to send response: the run is not waiting for an answer";
    // Nothing asked yet.
    EXPECT_EQ(respond_to_prompt(registry, id, "early").error(), refused);
    provider->release();
    wait_for("workflow:prompt");
    provider->hold();  // the run waits again between the two questions
    ASSERT_TRUE(respond_to_prompt(registry, id, "one").ok());
    // A second answer to the same question (a double-click) must not answer the next one.
    EXPECT_EQ(respond_to_prompt(registry, id, "two").error(), refused);
    ASSERT_TRUE(wait_until([&] { return provider->waiting() == 1; }));
    EXPECT_EQ(respond_to_prompt(registry, id, "still two").error(), refused);
    provider->release();
    wait_for("workflow:prompt", 2);
    ASSERT_TRUE(respond_to_prompt(registry, id, "three").ok());
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(true));
    const auto messages = app.host().events_named("workflow:message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload["message"], json::Value("one then three"));
}

TEST_F(RunTest, CancelWhileWaitingEndsThePrompt) {
    wf::ScopedSystemWorkflowsForTest list(
        {make("cancel",
              sequence_node("root", "Root", {ask("p", "answer"), message_node("m", "never")}))});
    const std::string id = start("cancel");
    wait_for("workflow:prompt");
    base::log::ScopedCapture logs;
    cancel_workflow(app.handle(), registry, id);
    EXPECT_TRUE(logs.contains("[cancel_workflow] Cancelling execution: " + id));
    EXPECT_EQ(registry.active(), 0u);
    EXPECT_FALSE(app.host().window("progress-overlay")->open);
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(false));
    EXPECT_EQ(complete()["error"], json::Value("Prompt cancelled"));
    EXPECT_EQ(app.event_lines()[app.event_lines().size() - 2],
              "thinking Workflow failed: Prompt cancelled");
    EXPECT_TRUE(app.host().events_named("workflow:message").empty());
    EXPECT_EQ(appdata.cost_lines().size(), 1u);
    EXPECT_NE(appdata.cost_lines()[0].find("\"success\":false"), std::string::npos);

    // Cancelling again, or an unknown id, is harmless.
    cancel_workflow(app.handle(), registry, id);
    cancel_workflow(app.handle(), registry, "unknown");
    EXPECT_EQ(registry.active(), 0u);
}

TEST_F(RunTest, CancelWithoutPromptStopsAtTheNextNode) {
    wf::ScopedSystemWorkflowsForTest list(
        {make("busy", sequence_node("root", "Root",
                                    {think("llm"), message_node("m", "typing into EXACT"),
                                     set_variable_node("r", "_result", "done", "Result")}))});
    provider->hold();
    provider->push_text("plan");
    const std::string id = start("busy");
    ASSERT_TRUE(wait_until([&] { return provider->waiting() == 1; }));
    cancel_workflow(app.handle(), registry, id);
    provider->release();
    wait_done();
    // The call under way finishes; nothing after it runs, and the end is not reported a success.
    EXPECT_EQ(complete()["success"], json::Value(false));
    EXPECT_EQ(complete()["error"], json::Value("Prompt cancelled"));
    EXPECT_EQ(complete()["llm_calls"], json::Value(1));
    EXPECT_TRUE(app.host().events_named("workflow:message").empty());
}

TEST_F(RunTest, CancelAbandonsAModelCallThatNeverAnswers) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not end a synchronous request whose handle is closed";
    // The real back end and transport, against a service that takes the request and never
    // answers; its time-out lies far beyond the test's.
    test::HttpStandIn service(test::Reply::silent());
    test::ScopedEnv url("ANTHROPIC_MESSAGES_URL", service.url("/v1/messages"));
    test::ScopedEnv timeout("LLM_TIMEOUT_MS", "600000");
    llm::ScopedProviderFactoryForTest real([]() -> llm::ProviderResult {
        return std::shared_ptr<llm::LlmProvider>(
            std::make_shared<llm::providers::anthropic::AnthropicProvider>(
                "sk-ant-test", net::http::new_client()));
    });
    wf::ScopedSystemWorkflowsForTest list(
        {make("waiting", sequence_node("root", "Root",
                                       {think("llm"), message_node("m", "typing into EXACT")}))});
    const std::string id = start("waiting");
    ASSERT_TRUE(wait_until([&] { return service.requests().size() == 1; }));
    cancel_workflow(app.handle(), registry, id);
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(false));
    EXPECT_EQ(complete()["error"], json::Value("Prompt cancelled"));
    EXPECT_EQ(complete()["llm_calls"], json::Value(0));
    EXPECT_TRUE(app.host().events_named("workflow:message").empty());
    EXPECT_TRUE(app.host().events_named("cost:event").empty());
}

TEST_F(RunTest, AFailingNodeFailsTheRun) {
    wf::ScopedSystemWorkflowsForTest list(
        {make("fails", sequence_node("root", "Root",
                                     {set_variable_node("v", "x", "1", "Set"),
                                      custom_action_node("c", "enter_nothing", "Custom")}))});
    start("fails");
    wait_done();
    const auto done = complete();
    EXPECT_EQ(done["success"], json::Value(false));
    EXPECT_EQ(done["result"], json::Value());
    EXPECT_EQ(done["error"],
              json::Value("Step execution failed: Unknown custom action: enter_nothing"));
    EXPECT_EQ(app.event_lines()[app.event_lines().size() - 2],
              "thinking Workflow failed: Step execution failed: Unknown custom action: "
              "enter_nothing");
    EXPECT_EQ(appdata.cost_lines().size(), 1u);
}

TEST_F(RunTest, AnExceptionInsideARunStillEndsIt) {
    wf::ScopedSystemWorkflowsForTest list({make("throws", think("llm"))});
    StandInProvider::Reply boom{std::string("x")};
    boom.throws = true;
    provider->push(boom);
    start("throws");
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(false));
    EXPECT_EQ(complete()["error"],
              json::Value("Step execution failed: Internal error: stand-in blew up"));
    EXPECT_EQ(registry.active(), 0u);
}

TEST_F(RunTest, LlmLoopAndSubWorkflowInOneRun) {
    Workflow sub =
        make("greet", sequence_node("g", "Greet",
                                    {message_node("gm", "Hi {{name}}"),
                                     set_variable_node("gr", "greeting", "sent", "Done")}));
    wf::WorkflowNode loop = wf::LoopNode{
        "each",
        "Each patient",
        wf::LoopSource::list_variable("patients"),
        "patient",
        "i",
        wf::Box<wf::WorkflowNode>(wf::SubWorkflowNode{
            "call", "Greeting", "greet", {{"patient", "name"}}, {{"greeting", "status"}}})};
    wf::WorkflowNode root = sequence_node("root", "Root", {loop, think("llm")});
    wf::ScopedSystemWorkflowsForTest list({make("batch", root), sub});
    provider->push({std::string(" all good "), 7, 3, 0.002});
    auto started = start_workflow(
        app.handle(), registry,
        {"batch",
         {{"patients", R"(["Ann","Bo"])"}},
         "appt-1",
         wf::PerioJawLayout{wf::UpperJawLocation::Palatal, wf::LowerJawLocation::Buccal}});
    ASSERT_TRUE(started.ok());
    wait_done();
    Lines messages;
    for (const auto& e : app.host().events_named("workflow:message"))
        messages.push_back(*e.payload["message"].as_string());
    EXPECT_EQ(messages, (Lines{"Hi Ann", "Hi Bo"}));
    const auto done = complete();
    EXPECT_EQ(done["success"], json::Value(true));
    EXPECT_EQ(done["llm_input_tokens"], json::Value(7));
    EXPECT_EQ(done["llm_output_tokens"], json::Value(3));
    EXPECT_EQ(done["llm_cost_micro_usd"], json::Value(2000));
    EXPECT_EQ(provider->requests().at(0).prompt, "Plan for Bo");
    const auto cost = app.host().events_named("cost:event").at(0).payload;
    EXPECT_EQ(cost["appointmentId"], json::Value("appt-1"));
    EXPECT_EQ(cost["metadata"]["execution_id"], json::Value(started.value()));
}

wf::WorkflowNode wait_step(std::uint32_t ms, std::string description) {
    wf::WorkflowStep step;
    step.description = std::move(description);
    step.action = wf::StepAction::wait(ms);
    return wf::ActionNode{step};
}

TEST_F(RunTest, CaptureConditionAndClicksAgainstExact) {
    desktop.exact.open_patient("Ann Lee", {});
    wf::ScopedSystemWorkflowsForTest list(
        {make("open-perio",
              sequence_node(
                  "root", "Root",
                  {capture_node("read", "screen_tree", "Checking if patient file is open"),
                   condition_node(
                       "check", "Verifying patient file is open",
                       wf::Condition::contains("screen_tree", "Perio"),
                       sequence_node("go", "Opening",
                                     {step_node("x", "Perio", "tab item", "Clicking Perio tab"),
                                      wait_step(1500, "Waiting for Perio tab to load"),
                                      step_node("y", "Combined Upper/Lower tabs", "radio button",
                                                "Selecting Combined Upper/Lower view"),
                                      set_variable_node("r", "_result", "Opened", "Result")}),
                       set_variable_node("no", "_result", "No patient", "No patient"))}))});
    const auto slept_before = clock->total_slept();
    start("open-perio");
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(true)) << wf::compact_json(complete());
    EXPECT_EQ(complete()["result"], json::Value("Opened"));
    EXPECT_EQ(desktop.exact.perio_view(), platform::sim::exact::PerioView::Combined);
    const auto lines = app.event_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "thinking 'screen_tree' contains 'Perio' -- taking then branch"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "node_start step_clicking_perio_tab | Clicking Perio tab | 1/7"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "thinking Clicking Perio tab -- done"),
              lines.end());
    // The pauses the steps ask for: focus 200, two click delays of 200, the wait of 1500.
    EXPECT_GE(clock->total_slept() - slept_before, std::chrono::milliseconds(2100));
}

TEST_F(RunTest, ExecuteSystemWorkflowRunsTheStepList) {
    desktop.exact.open_patient("Ann Lee", {});
    auto click = [](std::string name, std::string description) {
        wf::WorkflowStep s;
        s.selector.name = std::move(name);
        s.description = std::move(description);
        s.action = wf::StepAction::click();
        return s;
    };
    Workflow steps;
    steps.id = "steps";
    steps.name = "Steps";
    steps.variables = {{"who", "", true, std::nullopt}};
    steps.steps = {click("Perio", "Open perio"), click("Nowhere", "Missing"),
                   click("Perio", "Never")};
    Workflow empty;
    empty.id = "empty";
    empty.name = "Empty";
    wf::ScopedSystemWorkflowsForTest list({steps, empty});

    EXPECT_EQ(execute_system_workflow(registry, "nope", {}).error(),
              "System workflow not found: nope");
    EXPECT_EQ(execute_system_workflow(registry, "steps", {}).error(),
              "Missing required variable: who");
    auto r = execute_system_workflow(registry, "steps", {{"who", ""}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value().success);
    EXPECT_EQ(r.value().steps_executed, 1u);
    EXPECT_EQ(r.value().total_steps, 3u);
    ASSERT_EQ(r.value().step_results.size(), 2u);
    EXPECT_EQ(r.value().error_message, "Element not found: name=\"Nowhere\"");
    // A workflow with nothing to run is refused, not answered as done.
    EXPECT_EQ(execute_system_workflow(registry, "empty", {}).error(),
              "Workflow 'empty' has no steps to run; nothing was done");
    // Nothing registered, no events, no overlay.
    EXPECT_EQ(registry.active(), 0u);
    EXPECT_TRUE(app.host().events().empty());
    EXPECT_TRUE(app.host().created_windows().empty());

    // A run typing into EXACT holds the keyboard: the step run is refused with the start's text
    // and clicks nothing; the claim of a step run ends with it.
    const wf::ExactKeyboard& keyboard = registry.keyboard();
    ASSERT_TRUE(keyboard.claim_for_run({"chart-1", "Perio Charting", nullptr}).ok());
    const auto refusal = keyboard.claim_for_run({"chart-2", "Perio Charting", nullptr}).error();
    desktop.sim->clear_input_log();
    EXPECT_EQ(execute_system_workflow(registry, "steps", {{"who", ""}}).error(), refusal);
    EXPECT_TRUE(desktop.sim->input_log().empty());
    keyboard.release_run("chart-1");
    ASSERT_TRUE(execute_system_workflow(registry, "steps", {{"who", ""}}).ok());
    EXPECT_TRUE(keyboard.claim_for_run({"chart-3", "Perio Charting", nullptr}).ok());
    keyboard.release_run("chart-3");

    desktop.exact.quit();
    EXPECT_EQ(execute_system_workflow(registry, "empty", {}).error(), "Exact PMS is not running");
}

TEST_F(RunTest, SubWorkflowsWithoutANodeTreeRunTheirSteps) {
    Workflow empty;
    empty.id = "no-steps";
    Workflow failing;
    failing.id = "bad-steps";
    wf::WorkflowStep s;
    s.selector.name = "Nowhere";
    s.description = "Click nowhere";
    failing.steps = {s};
    wf::ScopedSystemWorkflowsForTest list(
        {make("calls-empty", wf::SubWorkflowNode{"c", "Call", "no-steps", {}, {{"x", "y"}}}),
         make("calls-bad", wf::SubWorkflowNode{"c", "Call", "bad-steps", {}, {}}), empty, failing});
    start("calls-empty");
    wait_done();
    EXPECT_EQ(complete()["success"], json::Value(true));
    start("calls-bad");
    wait_done(2);
    EXPECT_EQ(complete(1)["error"],
              json::Value("Sub-workflow error: Element not found: name=\"Nowhere\""));
}

// ---- the overlay ----

TEST_F(RunTest, OverlayAddressAndPlacement) {
    EXPECT_EQ(overlay_page_address("Check In", 5, "e1"),
              "index.html?overlay=true&name=Check%20In&total=5&eid=e1");
    EXPECT_EQ(overlay_page_address("A&b=c #d", 1, "e"),
              "index.html?overlay=true&name=A%26b%3Dc%20%23d&total=1&eid=e");
    EXPECT_EQ(overlay_page_address("Zoë", 0, "e"),
              "index.html?overlay=true&name=Zo%C3%AB&total=0&eid=e");

    app.host().set_primary_monitor(shell::Monitor{1920, 1080, 1.5});
    ASSERT_TRUE(open_progress_overlay(app.handle(), "W", 1, "e").ok());
    auto created = app.host().created_windows().back();
    EXPECT_EQ(created.position, (shell::LogicalPosition{904, 16}));
    EXPECT_EQ(created.title, "Kelm Progress");
    EXPECT_EQ(created.inner_size, (shell::LogicalSize{360, 96}));
    EXPECT_FALSE(created.resizable);
    EXPECT_FALSE(created.decorations);
    EXPECT_TRUE(created.transparent);
    EXPECT_TRUE(created.always_on_top);
    EXPECT_FALSE(created.focused);
    EXPECT_TRUE(created.skip_taskbar);
    close_progress_overlay(app.handle());
    close_progress_overlay(app.handle());  // nothing open: nothing happens

    app.host().set_primary_monitor(shell::Monitor{1920, 1080, 1.0});
    ASSERT_TRUE(open_progress_overlay(app.handle(), "W", 1, "e").ok());
    EXPECT_EQ(app.host().created_windows().back().position, (shell::LogicalPosition{1544, 16}));
    close_progress_overlay(app.handle());
    app.host().set_primary_monitor(std::nullopt);
    ASSERT_TRUE(open_progress_overlay(app.handle(), "W", 1, "e").ok());
    EXPECT_EQ(app.host().created_windows().back().position, (shell::LogicalPosition{1200, 16}));
    close_progress_overlay(app.handle());

    app.host().fail(shell::headless::Op::CreateWindow, std::string("progress-overlay"), "no GPU");
    EXPECT_EQ(open_progress_overlay(app.handle(), "W", 1, "e").error(),
              "Failed to create overlay window: no GPU");
}

TEST_F(RunTest, AFailingOverlayDoesNotStopTheRun) {
    wf::ScopedSystemWorkflowsForTest list({make("plain", message_node("m", "hi"))});
    app.host().fail(shell::headless::Op::CreateWindow, std::string("progress-overlay"), "no GPU");
    base::log::ScopedCapture logs;
    start("plain");
    wait_done();
    EXPECT_TRUE(
        logs.contains("Could not create progress overlay: Failed to create overlay window: "
                      "no GPU"));
    EXPECT_EQ(complete()["success"], json::Value(true));
}

TEST_F(RunTest, ANewerRunOwnsTheOverlay) {
    wf::ScopedSystemWorkflowsForTest list(
        {make("first", message_node("m", "quick")), make("second", ask("p", "a"))});
    const std::string first = start("first");
    wait_done();
    // The first run's overlay may still be open; the second run gets a page of its own.
    const std::string second = start("second");
    wait_for("workflow:prompt");
    ASSERT_TRUE(wait_until([&] {
        auto w = app.host().window("progress-overlay");
        return w && w->open && w->options.url.find("&eid=" + second + "&") != std::string::npos;
    }));
    // Whenever the first run's delayed close fires, it leaves the second run's overlay alone,
    // and so does a late cancel of the first run.
    cancel_workflow(app.handle(), registry, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(app.host().window("progress-overlay")->open);
    EXPECT_TRUE(app.host().window("progress-overlay")->options.url.find("&eid=" + second + "&") !=
                std::string::npos);

    ASSERT_TRUE(respond_to_prompt(registry, second, "x").ok());
    wait_done(2);
    ASSERT_TRUE(wait_until([&] { return !app.host().window("progress-overlay")->open; }));
}

// An older run's delayed close that fires while a newer run opens its overlay: whatever the
// order the two threads meet in, the newer run's overlay stands afterwards.
TEST_F(RunTest, AnOlderRunsCloseRacingANewerOpenLeavesTheNewerOverlay) {
    for (int i = 0; i < 300; ++i) {
        const std::string older = "older-" + std::to_string(i);
        const std::string newer = "newer-" + std::to_string(i);
        ASSERT_TRUE(open_progress_overlay(app.handle(), "W", 1, older, &registry).ok());
        test::Latch go(2);
        std::thread closer([&] {
            go.arrive_and_wait();
            close_progress_overlay_of(app.handle(), registry, older);
        });
        go.arrive_and_wait();
        ASSERT_TRUE(open_progress_overlay(app.handle(), "W", 1, newer, &registry).ok());
        closer.join();
        auto w = app.host().window("progress-overlay");
        ASSERT_TRUE(w && w->open) << "round " << i << ": the newer run's overlay was closed";
        ASSERT_NE(w->options.url.find("&eid=" + newer + "&"), std::string::npos) << "round " << i;
        close_progress_overlay_of(app.handle(), registry, newer);
    }
}

}  // namespace
}  // namespace kelm::commands::workflow
