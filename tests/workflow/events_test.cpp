/*
 * Exercises the event emitters and the dollar conversion against a headless application, then
 * reads back what its host recorded. Each emitter takes the run's context, which supplies the
 * execution id and the node counts, so the order of calls decides the numbers in the payloads.
 * Expected values are compared both as JSON values and as exact text, which makes key order and
 * explicit nulls part of what is checked.
 */
#include "workflow/events.hpp"
#include "cost/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/log/log.hpp"
#include "support.hpp"

namespace kelm::workflow::context {
namespace {

namespace json = base::json;
using testing::App;
using testing::TestRun;

TEST(Events, MicroDollarsRoundHalvesAwayFromZeroAndSaturate) {
    struct Case {
        double usd;
        std::uint64_t micro;
    };
    // Half a micro-dollar goes up: 0.0000025 USD is 2.5 micro-dollars and gives 3, where rounding
    // halves to even would give 2. Only a finite amount saturates: 1e20 USD would be 1e26
    // micro-dollars, more than 64 bits hold, while infinity gives 0 like NaN and negative amounts.
    const Case cases[] = {
        {0.0123456785, 12346},
        {0.0000004, 0},
        {0.0000005, 1},
        {0.0000025, 3},
        {0.0, 0},
        {-1.0, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e20, UINT64_MAX},
        {0.0048, 4800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cost::usd_to_micro_usd(c.usd), c.micro) << c.usd;
}

TEST(Events, PayloadsCarryTheRunAndTheCounts) {
    App app;
    // The 4 given here reaches the node events as total_nodes through the context, whereas
    // emit_started is handed its total as an argument.
    TestRun run(app, 4);
    emit_started(run.ctx, "Check In", 4);
    emit_node_start(run.ctx, "n1", "First");
    emit_node_complete(run.ctx, "n1", "First");
    // A start reports the counter without raising it, so this one carries the 1 left by the
    // completion of n1.
    emit_node_start(run.ctx, "n2", "Second");
    // Thinking text goes to the log as well as to the page, so the capture has to exist before
    // emit_thinking is called.
    base::log::ScopedCapture logs;
    emit_thinking(run.ctx, "hmm");
    emit_message(run.ctx, "hello");
    EXPECT_TRUE(logs.contains("[thinking] hmm"));

    const auto events = app.host().events();
    // Stops the test on a wrong count, because the fixed indexes below would read past the end.
    ASSERT_EQ(events.size(), 6u);
    for (const auto& e : events) {
        EXPECT_FALSE(e.target.has_value()) << e.event;  // to every window
        EXPECT_EQ(*e.payload["execution_id"].as_string(), "exec-1");
    }
    EXPECT_EQ(events[0].event, "workflow:started");
    EXPECT_EQ(events[0].payload,
              json::Value(json::Object{
                  {"execution_id", "exec-1"}, {"workflow_name", "Check In"}, {"total_nodes", 4}}));
    EXPECT_EQ(events[1].payload["completed_nodes"], json::Value(0));
    EXPECT_EQ(events[2].event, "workflow:node_complete");
    EXPECT_EQ(events[2].payload["completed_nodes"], json::Value(1));
    EXPECT_EQ(events[3].payload["completed_nodes"], json::Value(1));
    // Five keys, as many as the completion event spelled out in full below.
    EXPECT_EQ(events[3].payload.size(), 5u);
    EXPECT_EQ(events[4].payload,
              json::Value(json::Object{{"execution_id", "exec-1"}, {"text", "hmm"}}));
    EXPECT_EQ(events[5].payload,
              json::Value(json::Object{{"execution_id", "exec-1"}, {"message", "hello"}}));
    EXPECT_EQ(events[0].payload_text,
              R"({"execution_id":"exec-1","workflow_name":"Check In","total_nodes":4})");
    EXPECT_EQ(events[2].payload_text,
              R"({"execution_id":"exec-1","node_id":"n1","description":"First",)"
              R"("completed_nodes":1,"total_nodes":4})");
}

TEST(Events, PromptLeavesOutAnAbsentPromptType) {
    App app;
    TestRun run(app);
    // Both optionals are empty here, yet they are written differently: options stays as an
    // explicit null, while the prompt_type key disappears.
    emit_prompt(run.ctx, WorkflowPromptEvent{"exec-1", "Which?", std::nullopt, std::nullopt});
    emit_prompt(run.ctx, WorkflowPromptEvent{"exec-1", "Which?", std::vector<std::string>{"a", "b"},
                                             std::string("choice")});
    const auto events = app.host().events_named("workflow:prompt");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload_text,
              R"({"execution_id":"exec-1","message":"Which?","options":null})");
    EXPECT_EQ(events[1].payload_text,
              R"({"execution_id":"exec-1","message":"Which?","options":["a","b"],)"
              R"("prompt_type":"choice"})");
}

TEST(Events, CompleteCarriesOutcomeAndCosts) {
    App app;
    TestRun run(app);
    // The model cost of 0.0123456785 USD is 12345.6785 micro-dollars and is sent as 12346. The
    // audio cost is not part of the usage: it follows from the 60000 ms, one minute giving 4800
    // micro-dollars.
    WorkflowUsage usage{0.0123456785, 60000, 11, 22, 2};
    emit_complete(run.ctx, "wf", "Workflow", false, std::nullopt, std::string("Prompt cancelled"),
                  1234, usage);
    emit_complete(run.ctx, "wf", "Workflow", true, std::string("done"), std::nullopt, 5, {});
    const auto events = app.host().events_named("workflow:complete");
    ASSERT_EQ(events.size(), 2u);
    // As the page receives it: the keys in the order the event's table gives them.
    EXPECT_EQ(events[0].payload_text,
              R"({"execution_id":"exec-1","workflow_id":"wf","workflow_name":"Workflow",)"
              R"("success":false,"result":null,"error":"Prompt cancelled","elapsed_ms":1234,)"
              R"("llm_input_tokens":11,"llm_output_tokens":22,"llm_calls":2,)"
              R"("deepgram_audio_ms":60000,"llm_cost_micro_usd":12346,)"
              R"("deepgram_cost_micro_usd":4800})");
    EXPECT_EQ(events[1].payload["result"], json::Value("done"));
    EXPECT_EQ(events[1].payload["error"], json::Value());
    // The count is the same 13 keys as in the failed run, since an absent error is kept as null.
    EXPECT_EQ(events[1].payload.size(), 13u);
}

TEST(Events, FailedSendsAreIgnoredAndStillCount) {
    App app;
    TestRun run(app, 2);
    // Set after the run exists and before the first emit, so both sends below meet the failure.
    app.host().fail(shell::headless::Op::Emit, std::nullopt, "no windows");
    emit_node_complete(run.ctx, "n", "d");
    emit_thinking(run.ctx, "still here");
    // Progress counts finished nodes, not delivered events; otherwise one failed send would leave
    // later totals short.
    EXPECT_EQ(run.ctx.completed_nodes, 1u);

    // A context without an application sends nothing and does not fail either.
    auto [tx, rx] = base::runtime::channel<std::string>(1);
    auto bare = make_context(0, shell::AppHandle(), "wf", "e", std::move(rx), 1);
    emit_node_complete(bare, "n", "d");
    EXPECT_EQ(bare.completed_nodes, 1u);
}

}  // namespace
}  // namespace kelm::workflow::context
