/*
 * Checks how a price in USD becomes whole micro-dollars, how a cost event is written as JSON,
 * which provider a name selects, and what record_cost hands to the windows. The conversion, JSON
 * and provider tests call plain functions and compare results. The record_cost tests each build
 * their own App, pass its handle in, and then read the headless host's recorded events or the
 * captured log, so events of one test never show up in another.
 */
#include "cost/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/decode.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "shell/headless/host.hpp"

namespace kelm::cost {
namespace {

TEST(CostMicroUsd, RoundsHalvesAwayFromZeroAndSaturates) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double usd;
        std::uint64_t micro;
    };
    // The halves tell rounding away from zero from rounding to even: 0.0000025 USD is 2.5
    // micro-dollars and must give 3, not 2. Positive infinity gives 0 like NaN, while a finite
    // 1e20 saturates. 1e13 USD is 1e19 micro-dollars, still below 2^64 (about 1.845e19), so it
    // must come through exactly.
    const Case cases[] = {
        {0.0000004, 0},
        {0.0000005, 1},
        {0.0000015, 2},
        {0.0000025, 3},
        {0.0123456, 12346},
        {0.0105, 10500},
        {2.25, 2'250'000},
        {1.0, 1'000'000},
        {0.0, 0},
        {-0.0, 0},
        {-0.5, 0},
        {-1e20, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e13, 10000000000000000000u},
        {18446744073709.551615, max},  // rounds to 2^64 in double
        {1e20, max},
        {std::numeric_limits<double>::max(), max},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usd_to_micro_usd(c.usd), c.micro) << c.usd;
}

TEST(CostEventJson, KeysInOrderAndOnlyTwoEverLeftOut) {
    CostEvent bare;
    bare.service = CostService::AgentVision;
    bare.provider = CostProvider::Anthropic;
    bare.model = "claude-sonnet-4-6";
    bare.input_tokens = 12;
    bare.output_tokens = 34;
    bare.cost_micro_usd = 546;
    // Compared as text, not as parsed values, so the order of the keys counts. audioMs was never
    // set here and is still written, as 0.
    EXPECT_EQ(base::json::to_text(bare),
              R"({"service":"agent_vision","provider":"anthropic","model":"claude-sonnet-4-6",)"
              R"("inputTokens":12,"outputTokens":34,"audioMs":0,"costMicroUsd":546})");

    CostEvent full = bare;
    full.appointment_id = "appt-1";
    full.service = CostService::WorkflowLlm;
    full.provider = CostProvider::Google;
    // Metadata goes in as workflow_id, node_id, execution_id and is expected back sorted by key.
    full.metadata =
        base::json::Object{{"workflow_id", "w"}, {"node_id", "n"}, {"execution_id", "e"}};
    EXPECT_EQ(
        base::json::to_text(full),
        R"({"appointmentId":"appt-1","service":"workflow_llm","provider":"google",)"
        R"("model":"claude-sonnet-4-6","inputTokens":12,"outputTokens":34,"audioMs":0,)"
        R"("costMicroUsd":546,"metadata":{"execution_id":"e","node_id":"n","workflow_id":"w"}})");

    // Metadata that is present but holds JSON null is not the same as absent metadata: the key
    // stays, with null as its value.
    CostEvent null_meta = bare;
    null_meta.metadata = base::json::Value();
    EXPECT_TRUE(base::json::to_text(null_meta).ends_with(R"("costMicroUsd":546,"metadata":null})"));

    const std::pair<CostService, std::string_view> services[] = {
        {CostService::NoteGeneration, "note_generation"},
        {CostService::WorkflowLlm, "workflow_llm"},
        {CostService::AgentVision, "agent_vision"},
        {CostService::Stt, "stt"}};
    for (const auto& [s, text] : services)
        EXPECT_EQ(base::json::to_value(s), base::json::Value(text));
    EXPECT_EQ(base::json::to_value(CostProvider::Deepgram), base::json::Value("deepgram"));
}

// Matching is case-sensitive, and a name that does not match, the empty one included, falls back
// to Google.
TEST(CostProviderFor, OnlyTheExactNameCountsAsAnthropic) {
    EXPECT_EQ(provider_for("anthropic"), CostProvider::Anthropic);
    EXPECT_EQ(provider_for("Anthropic"), CostProvider::Google);
    EXPECT_EQ(provider_for("ANTHROPIC"), CostProvider::Google);
    EXPECT_EQ(provider_for("google"), CostProvider::Google);
    EXPECT_EQ(provider_for(""), CostProvider::Google);
}

struct App {
    App() {
        auto built = shell::headless::HeadlessApp::build(builder);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
    }
    // Declared before app, so it is destroyed after the app that was built from it.
    shell::Builder builder;
    std::optional<shell::headless::HeadlessApp> app;
};

TEST(RecordCost, EmitsOneEventToEveryWindow) {
    App a;
    // The cost of 0.0000025 USD is a half again, so the payload below must carry 3.
    record_cost(a.app->handle(), CostService::WorkflowLlm, CostProvider::Google, "gemini-2.5-pro",
                "appt-9", llm::LlmUsage{1000, 200, 0.0000025},
                base::json::Object{{"phase", "parse"}, {"workflow_id", "system-perio-charting"}});
    // A NaN cost must not suppress the event: it is sent with costMicroUsd 0, and the two absent
    // optionals leave their keys out.
    record_cost(a.app->handle(), CostService::AgentVision, CostProvider::Anthropic,
                "claude-sonnet-4-6", std::nullopt, llm::LlmUsage{1, 2, std::nan("")}, std::nullopt);

    const auto events = a.app->host().events();
    ASSERT_EQ(events.size(), 2u);
    // An event without a target is addressed to no single window, which is how a broadcast shows
    // up on the host.
    for (const auto& e : events) {
        EXPECT_EQ(e.event, "cost:event");
        EXPECT_FALSE(e.target.has_value());
    }
    auto expected = base::json::parse(
        R"({"appointmentId":"appt-9","service":"workflow_llm","provider":"google",)"
        R"("model":"gemini-2.5-pro","inputTokens":1000,"outputTokens":200,"audioMs":0,)"
        R"("costMicroUsd":3,"metadata":{"phase":"parse","workflow_id":"system-perio-charting"}})");
    EXPECT_EQ(events[0].payload, expected.value());
    expected = base::json::parse(
        R"({"service":"agent_vision","provider":"anthropic","model":"claude-sonnet-4-6",)"
        R"("inputTokens":1,"outputTokens":2,"audioMs":0,"costMicroUsd":0})");
    EXPECT_EQ(events[1].payload, expected.value());
}

TEST(RecordCost, AFailedEmitIsOnlyLogged) {
    App a;
    // Must be set before record_cost runs. The "*" stands where a window label would, as the emit
    // is a broadcast.
    a.app->host().fail(shell::headless::Op::Emit, "*", "window gone");
    // Capturing starts after the App is built, so the single record expected below comes from
    // record_cost and not from start-up.
    base::log::ScopedCapture logs;
    record_cost(a.app->handle(), CostService::WorkflowLlm, CostProvider::Google, "gemini-2.5-pro",
                std::nullopt, llm::LlmUsage{1, 1, 0.5}, std::nullopt);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "kelm_lib::cost");
    EXPECT_EQ(records[0].level, base::log::Level::Warn);
    EXPECT_EQ(records[0].message, "[cost] failed to emit cost:event: window gone");
    EXPECT_TRUE(a.app->host().events().empty());
}

}  // namespace
}  // namespace kelm::cost
