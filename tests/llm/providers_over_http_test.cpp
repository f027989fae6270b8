// Both back ends end to end: the factory, the real transport and a stand-in of each service on
// loopback. A distinctive key runs through every case and must surface nowhere but on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "base/uuid.hpp"
#include "cost/mod.hpp"
#include "llm/call_gate.hpp"
#include "llm/mod.hpp"
#include "shell/headless/host.hpp"
#include "support/http_standin.hpp"
#include "support/peak_memory.hpp"
#include "support/scoped_env.hpp"
#include "support/wine.hpp"
#include "workflow/cost_log.hpp"
#include "workflow/perio/parse.hpp"

namespace kelm::llm {
namespace {

using test::HttpStandIn;
using test::Reply;
using test::ScopedEnv;

struct Backend {
    std::string provider;  // LLM_PROVIDER
    std::string key_variable;
    std::string key;
    std::string url_variable;
    std::string path;  // where the stand-in is mounted
    std::string success_body;
    std::string expected_target;
    std::string truncated_error;  // prefix
};

const Backend kGoogle{
    "gemini",
    "GEMINI_API_KEY",
    "AIzaCANARY-g00gle-7f3e9b1d",
    "GEMINI_API_BASE",
    "/v1/publishers/google/models",
    R"({"candidates":[{"content":{"role":"model","parts":[{"text":"{\"ok\":true}"}]},)"
    R"("finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":10,)"
    R"("candidatesTokenCount":5,"totalTokenCount":15}})",
    "/v1/publishers/google/models/gemini-2.5-pro:generateContent?key=AIzaCANARY-g00gle-7f3e9b1d",
    "Failed to read response body: ",
};

const Backend kAnthropic{
    "anthropic",
    "ANTHROPIC_API_KEY",
    "sk-ant-CANARY-4nthr0p1c-51c2",
    "ANTHROPIC_MESSAGES_URL",
    "/v1/messages",
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-6",)"
    R"("content":[{"type":"text","text":"{\"ok\":true}"}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":10,"output_tokens":5}})",
    "/v1/messages",
    "Failed to parse response: ",
};

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class ProvidersOverHttp : public ::testing::TestWithParam<const Backend*> {
  protected:
    ProvidersOverHttp()
        : backend_(*GetParam()),
          appdata_dir_(std::filesystem::temp_directory_path() /
                       ("kelm-e2e-" + base::uuid::Uuid::new_v4().to_string())),
          provider_("LLM_PROVIDER", backend_.provider),
          key_(backend_.key_variable, backend_.key),
          url_(backend_.url_variable, server_.url(backend_.path)),
          appdata_("APPDATA", path_text(appdata_dir_)),
          connect_("LLM_CONNECT_TIMEOUT_MS", "5000"),
          total_("LLM_TIMEOUT_MS", "10000") {
        auto built = shell::headless::HeadlessApp::build(builder_);
        EXPECT_TRUE(built.ok());
        app_.emplace(std::move(built).value());
    }
    ~ProvidersOverHttp() override {
        std::error_code ec;
        std::filesystem::remove_all(appdata_dir_, ec);
    }

    static std::string path_text(const std::filesystem::path& p) {
        const auto u = p.u8string();
        return std::string(u.begin(), u.end());
    }

    // One call as a workflow's LLM node makes it: the call, its cost event and the run's line.
    Result<LlmResponse, std::string> call() {
        auto provider = create_llm_provider();
        if (!provider)
            return err(provider.error());
        auto request = new_llm_request("Answer in JSON.", "Is it on?", 256);
        request.generation_config =
            base::json::Object{{"maxOutputTokens", 256u}, {"responseMimeType", "application/json"}};
        auto r = (*provider)->complete(std::move(request));
        workflow::context::WorkflowUsage usage;
        if (r.ok()) {
            cost::record_cost(app_->handle(), cost::CostService::WorkflowLlm,
                              cost::provider_for((*provider)->name()), (*provider)->model(),
                              "appt-1", r->usage,
                              base::json::Object{{"execution_id", "e"}, {"node_id", "n"}});
            usage.llm_calls = 1;
            usage.llm_cost_usd = r->usage.cost_usd;
        } else {
            errors_.push_back(r.error());
        }
        workflow::context::append_cost_log("e", "Check", r.ok(), usage, 5);
        return r;
    }

    // Everything the runs left behind outside the wire.
    void expect_key_nowhere() {
        const std::string& key = backend_.key;
        for (const auto& rec : logs_.records())
            EXPECT_EQ(rec.message.find(key), std::string::npos) << rec.message;
        for (const auto& e : errors_)
            EXPECT_EQ(e.find(key), std::string::npos) << e;
        for (const auto& ev : app_->host().events())
            EXPECT_EQ(base::json::to_text(ev.payload).find(key), std::string::npos);
        std::ifstream in(workflow::context::cost_log_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_FALSE(ss.str().empty());
        EXPECT_EQ(ss.str().find(key), std::string::npos);
    }

    const Backend& backend_;
    HttpStandIn server_;
    std::filesystem::path appdata_dir_;
    ScopedEnv provider_, key_, url_, appdata_, connect_, total_;
    shell::Builder builder_;
    std::optional<shell::headless::HeadlessApp> app_;
    base::log::ScopedCapture logs_;
    std::vector<std::string> errors_;
};

TEST_P(ProvidersOverHttp, SuccessReachesTheServiceAsSpecifiedAndIsPriced) {
    server_.push(Reply::json(200, backend_.success_body));
    auto r = call();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "{\"ok\":true}");
    EXPECT_EQ(r->usage.input_tokens, 10u);
    EXPECT_EQ(r->usage.output_tokens, 5u);

    const auto received = server_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, backend_.expected_target);
    std::vector<std::string> ours;
    for (const auto& [name, value] : received[0].headers) {
        const std::string n = lower(name);
        if (n == "x-api-key" || n == "anthropic-version" || n == "content-type")
            ours.push_back(n + ": " + value);
    }
    if (&backend_ == &kAnthropic) {
        EXPECT_EQ(ours, (std::vector<std::string>{"x-api-key: " + backend_.key,
                                                  "anthropic-version: 2023-06-01",
                                                  "content-type: application/json"}));
        EXPECT_EQ(received[0].body,
                  R"({"model":"claude-sonnet-4-6","max_tokens":256,"messages":[{"role":"user",)"
                  R"("content":[{"type":"text","text":"Is it on?"}]}],"system":"Answer in JSON.",)"
                  R"("thinking":{"type":"disabled"}})");
    } else {
        EXPECT_EQ(ours, (std::vector<std::string>{"content-type: application/json"}));
        EXPECT_EQ(
            received[0].body,
            R"({"contents":[{"role":"user","parts":[{"text":"Is it on?"}]}],)"
            R"("systemInstruction":{"role":"user","parts":[{"text":"Answer in JSON."}]},)"
            R"("generationConfig":{"maxOutputTokens":256,"responseMimeType":"application/json"}})");
    }

    const auto events = app_->host().events_named("cost:event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["provider"],
              base::json::Value(&backend_ == &kAnthropic ? "anthropic" : "google"));
    EXPECT_EQ(events[0].payload["costMicroUsd"],
              base::json::Value(&backend_ == &kAnthropic ? 105u : 63u));
    expect_key_nowhere();
}

TEST_P(ProvidersOverHttp, EveryFailureOfTheServiceBecomesItsText) {
    const std::string busy = R"({"error":{"code":429,"message":"Resource has been exhausted"}})";
    const std::string broken = R"({"error":{"code":500,"message":"Internal error"}})";
    struct Case {
        Reply reply;
        std::string error;  // exact, or a prefix when `prefix`
        bool prefix;
    };
    const Case cases[] = {
        {Reply::json(429, busy), "API error: HTTP 429 Too Many Requests", false},
        {Reply::json(500, broken), "API error: HTTP 500 Internal Server Error", false},
        {Reply::text(200, "text/html", "<html>Bad gateway</html>"),
         "Failed to parse response: expected value at line 1 column 1", false},
        {Reply::truncated(200, backend_.success_body.substr(0, 40), backend_.success_body.size()),
         backend_.truncated_error, true},
        {Reply::truncated(503, "{\"error\":", 200), "API error: HTTP 503 Service Unavailable",
         false},
        {Reply::close(), "HTTP request failed: ", true},
    };
    for (const auto& c : cases) {
        server_.push(c.reply);
        auto r = call();
        ASSERT_FALSE(r.ok());
        if (c.prefix) {
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            EXPECT_GT(r.error().size(), c.error.size()) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    EXPECT_EQ(server_.requests().size(), std::size(cases));
    EXPECT_TRUE(app_->host().events_named("cost:event").empty());
    expect_key_nowhere();
}

TEST_P(ProvidersOverHttp, AServiceThatNeverAnswersEndsInTheTimeout) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not time out a synchronous request";
    ScopedEnv quick("LLM_TIMEOUT_MS", "400");
    server_.push(Reply::silent());
    auto r = call();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("HTTP request failed: ")) << r.error();
    EXPECT_NE(lower(r.error()).find("timeout"), std::string::npos) << r.error();
    expect_key_nowhere();
}

TEST_P(ProvidersOverHttp, ConcurrentPerioParsesStayWithinTheBoundOnModelCalls) {
    // A slow service and more parses at once than calls may be in flight: the rest wait.
    constexpr std::size_t kParses = 3 * MAX_CONCURRENT_MODEL_CALLS;
    for (std::size_t i = 0; i < kParses; ++i)
        server_.push(Reply::json(200, backend_.success_body));
    server_.set_answer_delay(std::chrono::milliseconds(150));
    std::vector<std::thread> parses;
    std::atomic<std::size_t> parsed{0};
    for (std::size_t i = 0; i < kParses; ++i) {
        parses.emplace_back([&] {
            if (workflow::perio::parse_perio_transcript(app_->handle(), "tooth 18 buccal 3 2 3",
                                                        std::nullopt)
                    .ok())
                ++parsed;
        });
    }
    for (auto& t : parses)
        t.join();
    EXPECT_EQ(parsed.load(), kParses);
    EXPECT_EQ(server_.requests().size(), kParses);
    EXPECT_LE(server_.most_in_flight(), MAX_CONCURRENT_MODEL_CALLS);
    EXPECT_LE(model_call_gate().most_running(), MAX_CONCURRENT_MODEL_CALLS);
}

// A service, or a proxy before it, that answers without end must not take the program's memory.
TEST_P(ProvidersOverHttp, AGibibyteAnswerIsRefusedWithoutBeingHeld) {
    const std::string piece(64 * 1024, ' ');
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "with its length" : "without its length");
#if KELM_TEST_MEASURES_MEMORY
        const test::PeakMemory memory;
#endif
        server_.push(Reply::repeated(piece, std::size_t{1} << 30, sized));
        auto r = call();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), backend_.truncated_error +
                                 "the answer is larger than the limit of 4194304 bytes");
#if KELM_TEST_MEASURES_MEMORY
        EXPECT_LT(memory.rise_mb(), 200u);
#endif
    }
    expect_key_nowhere();
}

TEST(ModelCallGate, CallsPastTheQueueAreRefusedAndTheRestGoInTurn) {
    ModelCallGate gate(2, 1);
    std::optional<ModelCallGate::Permit> first{gate.enter().value()};
    auto second = gate.enter();
    ASSERT_TRUE(second.ok());
    std::atomic<bool> third_in{false};
    std::thread third([&] { third_in = gate.enter().ok(); });
    while (gate.waiting() == 0)
        std::this_thread::yield();
    auto fourth = gate.enter();
    ASSERT_FALSE(fourth.ok());
    EXPECT_EQ(fourth.error(),
              "Too many language-model calls at once (2 running, 1 waiting); try again shortly");
    EXPECT_FALSE(third_in);
    first.reset();
    third.join();
    EXPECT_TRUE(third_in);
    EXPECT_EQ(gate.most_running(), 2u);
}

TEST(ModelCallGate, AWaitingCallWhoseCallerGivesUpLeavesTheQueueAtOnce) {
    ModelCallGate gate(1, 4);
    // Given up before it asked: refused without a place in the queue.
    auto early = gate.enter([] { return true; });
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), CALL_CANCELLED);
    EXPECT_EQ(gate.most_running(), 0u);

    std::optional<ModelCallGate::Permit> first{gate.enter().value()};
    std::atomic<bool> stop{false};
    std::string stopped_error;
    std::thread stopped([&] {
        auto r = gate.enter([&] { return stop.load(); });
        stopped_error = r.ok() ? "let in" : r.error();
    });
    while (gate.waiting() < 1)
        std::this_thread::yield();
    std::atomic<bool> behind_in{false};
    std::thread behind([&] { behind_in = gate.enter().ok(); });
    while (gate.waiting() < 2)
        std::this_thread::yield();
    // It leaves while the first call still runs, and the one behind it moves up.
    stop = true;
    stopped.join();
    EXPECT_EQ(stopped_error, CALL_CANCELLED);
    EXPECT_EQ(gate.waiting(), 1u);
    EXPECT_FALSE(behind_in);
    first.reset();
    behind.join();
    EXPECT_TRUE(behind_in);
    EXPECT_EQ(gate.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ProvidersOverHttp, ::testing::Values(&kGoogle, &kAnthropic),
                         [](const auto& param_info) {
                             return param_info.param == &kGoogle ? std::string("Gemini")
                                                                 : std::string("Anthropic");
                         });

}  // namespace
}  // namespace kelm::llm
