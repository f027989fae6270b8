#include "workflow/perio/parse.hpp"

#include <gtest/gtest.h>

#include "base/json/decode.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "shell/headless/host.hpp"
#include "support/test_hooks.hpp"
#include "workflow/perio/prompt.hpp"
#include "workflow/perio/schema.hpp"

namespace kelm::workflow::perio {
namespace {

using base::json::Value;

// A back end that answers from a script and keeps the requests it was given.
struct StandIn {
    std::string name = "google";
    std::string model = "gemini-2.5-pro";
    // Either a response or an error text; handed out again for each request until a test changes
    // it.
    Result<llm::LlmResponse, std::string> reply = llm::LlmResponse{};
    std::vector<llm::LlmRequest> requests;
    // Counts calls of the factory, not requests, so a test can show that no provider was even
    // asked for.
    int created = 0;

    // The lambda and the providers it makes hold a plain pointer to this object, so it must
    // outlive them.
    llm::ProviderFactory factory() {
        return [this]() -> Result<std::shared_ptr<llm::LlmProvider>, std::string> {
            ++created;
            return std::shared_ptr<llm::LlmProvider>(std::make_shared<Provider>(this));
        };
    }

    struct Provider final : llm::LlmProvider {
        explicit Provider(StandIn* s) : s_(s) {}
        Result<llm::LlmResponse, std::string> complete(llm::LlmRequest r) const override {
            s_->requests.push_back(std::move(r));
            return s_->reply;
        }
        std::string_view name() const override { return s_->name; }
        std::string_view model() const override { return s_->model; }
        StandIn* s_;
    };
};

class PerioParseTest : public ::testing::Test {
  protected:
    // A fatal assertion cannot be used in a constructor, hence EXPECT here.
    PerioParseTest() {
        auto built = shell::headless::HeadlessApp::build(builder_);
        EXPECT_TRUE(built.ok());
        app_.emplace(std::move(built).value());
    }
    // Sets the reply anew on each call, with 1200 tokens in, 340 out and a cost of 0.0125. A test
    // that needs a failing provider must therefore call the parser directly.
    Result<Value, std::string> parse(std::string_view transcript, std::string_view reply,
                                     std::optional<std::string> appointment = std::nullopt) {
        stand_in_.reply = llm::LlmResponse{std::string(reply), {1200, 340, 0.0125}};
        llm::ScopedProviderFactoryForTest use_stand_in(stand_in_.factory());
        return parse_perio_transcript(app_->handle(), transcript, std::move(appointment));
    }
    // Events add up over the calls of one test; each test has its own app and starts at none.
    std::vector<shell::headless::EventRecord> cost_events() const {
        return app_->host().events_named("cost:event");
    }

    shell::Builder builder_;
    std::optional<shell::headless::HeadlessApp> app_;
    StandIn stand_in_;
};

const char* CHART = R"({"sections":[],"mobility":[],"missing_teeth":[18],"warnings":[]})";

// The white space around the transcript is trimmed, but the line break inside it reaches the
// prompt. The code fence around the reply is removed before it is read. The cost of 0.0125 dollars
// is billed as 12500 millionths.
TEST_F(PerioParseTest, SendsThePromptsAndTheSchemaAndBillsTheCall) {
    const auto r = parse("\n  Upper poc buccal:\n three all around \t",
                         std::string("```json\n") + CHART + "\n```", "appt-7");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), base::json::parse(CHART).value());

    ASSERT_EQ(stand_in_.requests.size(), 1u);
    const llm::LlmRequest& q = stand_in_.requests[0];
    EXPECT_EQ(q.system, std::string(PERIO_SYSTEM_PROMPT));
    EXPECT_EQ(q.prompt, perio_user_prompt("Upper poc buccal:\n three all around"));
    EXPECT_EQ(q.max_tokens, 32768u);
    EXPECT_TRUE(q.images.empty());
    EXPECT_FALSE(q.tools || q.tool_config || q.safety_settings || q.cached_content || q.extra);
    ASSERT_TRUE(q.generation_config.has_value());
    // Compared as text, so the order of the keys counts too.
    EXPECT_EQ(base::json::to_text(*q.generation_config),
              R"({"maxOutputTokens":32768,"responseJsonSchema":)" +
                  base::json::to_text(perio_schema::perio_response_schema()) +
                  R"(,"responseMimeType":"application/json"})");

    const auto events = cost_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].target.has_value());
    EXPECT_EQ(events[0].payload,
              base::json::parse(
                  R"({"appointmentId":"appt-7","service":"workflow_llm","provider":"google",)"
                  R"("model":"gemini-2.5-pro","inputTokens":1200,"outputTokens":340,)"
                  R"("audioMs":0,"costMicroUsd":12500,)"
                  R"("metadata":{"phase":"parse","workflow_id":"system-perio-charting"}})")
                  .value());
}

// The first fenced block wins over braces later in the reply, and an object within prose is taken
// up to its matching brace. A bare array, null or string is returned as it is: the parser asks for
// JSON here, not for the shape of a chart.
TEST_F(PerioParseTest, RepliesThatHoldJson) {
    struct Case {
        const char* reply;
        const char* value;
    };
    const Case cases[] = {
        {"Here is the chart:\n```json\n{\"a\": 1}\n```\nDone {not json}", R"({"a":1})"},
        {"Sure! {\"sections\": [], \"x\": {\"y\": 2}} Let me know.",
         R"({"sections":[],"x":{"y":2}})"},
        {"  []  ", "[]"},
        {"null", "null"},
        {"\"text\"", "\"text\""},
    };
    for (const auto& c : cases) {
        const auto r = parse("t", c.reply);
        ASSERT_TRUE(r.ok()) << c.reply << ": " << r.error();
        EXPECT_EQ(r.value(), base::json::parse(c.value).value()) << c.reply;
    }
}

// The error says that the reply was not JSON and how long it was; a reply that echoes the
// dictation (a patient's name and complaint) keeps it out of the page's error.
TEST_F(PerioParseTest, RepliesWithoutJsonAreStillBilledAndNotQuoted) {
    const std::string echoed =
        "  Chart the perio for Maria Okafor, she has a painful swelling on 36 and 37, bleeding.  ";
    auto r = parse("t", echoed);
    ASSERT_FALSE(r.ok());
    // The expected reason comes from the same reader on the trimmed reply. The length is that of
    // the trimmed text as well: 88 bytes less two spaces at each end gives 84.
    const std::string reader = base::json::parse(base::text::trim(echoed)).error().to_string();
    EXPECT_EQ(r.error(), "LLM returned non-JSON output: " + reader + " (a reply of 84 bytes)");
    for (const char* word : {"Maria", "Okafor", "swelling", "36"})
        EXPECT_EQ(r.error().find(word), std::string::npos) << word;
    // The model did answer, so the call costs money even though its reply is of no use.
    EXPECT_EQ(cost_events().size(), 1u);

    r = parse("t", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "LLM returned non-JSON output: " +
                             base::json::parse("").error().to_string() + " (a reply of 0 bytes)");
    EXPECT_EQ(cost_events().size(), 2u);
}

// A transcript of white space alone, the no-break space included, is refused before a provider is
// created.
TEST_F(PerioParseTest, FailuresBeforeAnyReplyAreNotBilled) {
    EXPECT_EQ(parse(" \n\r\t\u00a0 ", CHART).error(), "transcript is empty");
    EXPECT_EQ(stand_in_.created, 0);

    // An error from the provider gets the prefix "LLM call failed: ", while one from the factory
    // below is passed on unchanged.
    stand_in_.reply = err("HTTP 503: overloaded");
    {
        llm::ScopedProviderFactoryForTest use_stand_in(stand_in_.factory());
        const auto failed = parse_perio_transcript(app_->handle(), "t", std::nullopt);
        EXPECT_EQ(failed.error(), "LLM call failed: HTTP 503: overloaded");
    }

    llm::ScopedProviderFactoryForTest unsupported_provider(
        []() -> llm::ProviderResult { return err("Unsupported LLM_PROVIDER: openai"); });
    const auto unsupported = parse_perio_transcript(app_->handle(), "t", std::nullopt);
    EXPECT_EQ(unsupported.error(), "Unsupported LLM_PROVIDER: openai");
    EXPECT_TRUE(cost_events().empty());
}

// The provider name is matched by exact case: "anthropic" is kept, but "Anthropic" is recorded as
// google. Without an appointment the key is left out of the event.
TEST_F(PerioParseTest, ProviderAndAppointmentOfTheCostEvent) {
    stand_in_.name = "anthropic";
    stand_in_.model = "claude-sonnet-4-6";
    ASSERT_TRUE(parse("t", CHART).ok());
    stand_in_.name = "Anthropic";
    ASSERT_TRUE(parse("t", CHART, "a-1").ok());
    const auto events = cost_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["provider"], Value("anthropic"));
    EXPECT_EQ(events[0].payload["model"], Value("claude-sonnet-4-6"));
    EXPECT_EQ(events[0].payload.find("appointmentId"), nullptr);
    EXPECT_EQ(events[1].payload["provider"], Value("google"));
    EXPECT_EQ(events[1].payload["appointmentId"], Value("a-1"));
}

TEST_F(PerioParseTest, LogsTheReplysByteLengthOnly) {
    base::log::ScopedCapture logs;
    // 11 characters, 12 bytes.
    ASSERT_TRUE(parse("t", "[\"caf\xc3\xa9\", 1]").ok());
    // The reply holds the chart and may repeat what the dictation said of the patient: its size
    // is logged, its text at no level.
    int found = 0;
    // The search for the reply's text covers every captured record, whatever its target; only the
    // length message is tied to one target, and it must appear exactly once.
    for (const auto& rec : logs.records()) {
        EXPECT_EQ(rec.message.find("caf"), std::string::npos) << rec.message;
        if (rec.target == "kelm_lib::commands::workflow") {
            EXPECT_EQ(rec.level, base::log::Level::Info);
            EXPECT_EQ(rec.message, "parse_perio_transcript raw LLM output (12 chars)");
            ++found;
        }
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace kelm::workflow::perio
