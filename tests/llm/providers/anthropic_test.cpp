#include "llm/providers/anthropic/mod.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/decode.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "support/fake_http.hpp"
#include "support/scoped_env.hpp"

namespace kelm::llm::providers::anthropic {
namespace {

using test::FakeHttpClient;
using test::ScopedEnv;

struct Fixture {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    ScopedEnv url{"ANTHROPIC_MESSAGES_URL", "https://anthropic.test/v1/messages"};
    ScopedEnv connect{"LLM_CONNECT_TIMEOUT_MS", std::nullopt};
    ScopedEnv total{"LLM_TIMEOUT_MS", std::nullopt};

    AnthropicProvider provider(std::string key = "sk-ant-key") const {
        return AnthropicProvider(std::move(key), http);
    }
};

TEST(ClaudeRequestBody, IsWrittenByteExactWithTheHeadersInOrder) {
    Fixture f;
    (void)f.provider().complete(new_llm_request(std::nullopt, "Hello", 128));
    LlmRequest full = new_llm_request_with_images("Be brief.", "What?", {"QUFB", "QkJC"}, 1024);
    auto config = base::json::parse(R"({"responseMimeType":"application/json"})");
    full.generation_config = std::move(config).value();
    full.tools = base::json::Value("ignored");
    (void)f.provider().complete(std::move(full));

    const auto sent = f.http->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body,
              R"({"model":"claude-sonnet-4-6","max_tokens":128,"messages":[{"role":"user",)"
              R"("content":[{"type":"text","text":"Hello"}]}],"thinking":{"type":"disabled"}})");
    EXPECT_EQ(
        sent[1].body,
        R"({"model":"claude-sonnet-4-6","max_tokens":1024,"messages":[{"role":"user",)"
        R"("content":[)"
        R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUFB"}},)"
        R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QkJC"}},)"
        R"({"type":"text","text":"What?"}]}],"system":"Be brief.",)"
        R"("thinking":{"type":"disabled"}})");
    for (const auto& r : sent) {
        EXPECT_EQ(r.url, "https://anthropic.test/v1/messages");
        ASSERT_EQ(r.headers.size(), 3u);
        EXPECT_EQ(r.headers[0].name + ": " + r.headers[0].value, "x-api-key: sk-ant-key");
        EXPECT_EQ(r.headers[1].name + ": " + r.headers[1].value, "anthropic-version: 2023-06-01");
        EXPECT_EQ(r.headers[2].name + ": " + r.headers[2].value, "content-type: application/json");
        // Generous defaults when the settings are absent.
        EXPECT_EQ(r.timeouts.connect_ms, 30'000u);
        EXPECT_EQ(r.timeouts.total_ms, 600'000u);
    }
}

TEST(ClaudeRequestLog, SortedKeysAndNoImageDataOrKey) {
    Fixture f;
    base::log::ScopedCapture logs;
    (void)f.provider("sk-ant-secret")
        .complete(new_llm_request_with_images(std::nullopt, "p", {"iVBORw0K"}, 64));
    // Info: the model and the body's size; the record with the prompt is for debug only.
    const auto info = logs.messages(base::log::Level::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0], fmt::format("[LLM] Outgoing request: model=claude-sonnet-4-6, {} bytes",
                                   f.http->requests().at(0).body.size()));
    const auto lines = logs.messages(base::log::Level::Debug);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], R"([LLM] Outgoing request:
{
  "anthropic_api_url": "https://anthropic.test/v1/messages",
  "anthropic_version": "2023-06-01",
  "max_tokens": 64,
  "messages": [
    {
      "content": [
        {
          "source": {
            "data": "<8 bytes base64 omitted>",
            "media_type": "image/png",
            "type": "base64"
          },
          "type": "image"
        },
        {
          "text": "<1 chars omitted>",
          "type": "text"
        }
      ],
      "role": "user"
    }
  ],
  "model": "claude-sonnet-4-6",
  "system": null,
  "thinking": {
    "type": "disabled"
  }
})");
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("sk-ant-secret"), std::string::npos);
        EXPECT_EQ(r.message.find("\"p\""), std::string::npos);
        EXPECT_EQ(r.message.find("iVBORw0K"), std::string::npos);
        EXPECT_EQ(r.target, LOG_TARGET);
    }
    // The body still carries the whole image.
    EXPECT_NE(f.http->requests().at(0).body.find("\"data\":\"iVBORw0K\""), std::string::npos);
}

TEST(ClaudeResponse, EveryOutcomeOfTheAnswer) {
    struct Case {
        std::string name;
        FakeHttpClient::Outcome answer;
        std::string expect;  // reply or error; a trailing "..." checks the prefix only
        bool ok;
    };
    auto answer = [](std::uint16_t status, std::string body) {
        net::http::Response r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = "application/json";
        return FakeHttpClient::Outcome(std::move(r));
    };
    auto cut = [&](std::uint16_t status, std::string body) {
        auto r = answer(status, std::move(body));
        r->body_error = "transfer closed with 10 bytes remaining to read";
        return r;
    };
    auto reply = [](std::string content) {
        return R"({"id":"msg_1","type":"message","model":"claude-sonnet-4-6","content":)" +
               content + R"(,"usage":{"input_tokens":3,"output_tokens":4}})";
    };
    const std::string error_body =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    const Case cases[] = {
        {"not sent", FakeHttpClient::Outcome(err("invalid value for header `x-api-key`")),
         "HTTP request failed: invalid value for header `x-api-key`", false},
        {"401", answer(401, error_body), "API error: HTTP 401 Unauthorized", false},
        {"500 cut short", cut(500, "{\"ty"), "API error: HTTP 500 Internal Server Error", false},
        {"200 cut short", cut(200, "{\"id"),
         "Failed to parse response: transfer closed with 10 bytes remaining to read", false},
        {"not json", answer(200, "Service Unavailable"),
         "Failed to parse response: expected value at line 1 column 1", false},
        {"tool call beside text",
         answer(200, reply(R"([{"type":"text","text":"a"},{"type":"tool_use","id":"t"}])")),
         "Failed to parse response: unknown variant `tool_use`, expected `text`...", false},
        {"block without type", answer(200, reply(R"([{"text":"a"}])")),
         "Failed to parse response: missing field `type`...", false},
        {"no content", answer(200, reply("[]")), "No text content in response", false},
        {"two blocks",
         answer(200, reply(R"([{"type":"text","text":"one"},{"type":"text","text":"two"}])")),
         "one", true},
        {"type last", answer(200, reply(R"([{"text":"late tag","citations":null,"type":"text"}])")),
         "late tag", true},
        {"missing id",
         answer(200, R"({"model":"m","content":[],"usage":{"input_tokens":1,"output_tokens":1}})"),
         "Failed to parse response: missing field `id`...", false},
        {"count out of range",
         answer(
             200,
             R"({"id":"m","model":"m","content":[],"usage":{"input_tokens":-1,"output_tokens":1}})"),
         "Failed to parse response: invalid value: integer `-1`, expected u32...", false},
        {"duplicate key",
         answer(
             200,
             R"({"id":"a","id":"b","model":"m","content":[],"usage":{"input_tokens":1,"output_tokens":1}})"),
         "Failed to parse response: duplicate field `id`...", false},
    };
    Fixture f;
    for (const auto& c : cases) {
        f.http->push(c.answer);
        base::log::ScopedCapture logs;
        auto r = f.provider().complete(new_llm_request(std::nullopt, "p", 16));
        ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? r->text : r.error());
        const std::string got = r.ok() ? r->text : r.error();
        if (c.expect.ends_with("...")) {
            const std::string prefix = c.expect.substr(0, c.expect.size() - 3);
            EXPECT_EQ(got.substr(0, prefix.size()), prefix) << c.name << ": " << got;
            EXPECT_NE(got.find(" at line "), std::string::npos) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expect) << c.name;
        }
        if (!c.ok) {
            // Nothing is logged after the request line, the error text included, but the
            // status and size of a service's error body.
            const bool status = c.expect.starts_with("API error: ");
            EXPECT_EQ(logs.messages(base::log::Level::Info).size(), status ? 2u : 1u) << c.name;
        }
    }
}

TEST(ClaudeResponse, UsagePriceAndResultLogs) {
    struct Case {
        std::string stop_reason;  // JSON text, or empty for absent
        std::string shown;
        bool warns;
    };
    const Case cases[] = {
        {"", "None", false},
        {"null", "None", false},
        {"\"end_turn\"", "Some(\"end_turn\")", false},
        {"\"MAX_TOKENS\"", "Some(\"MAX_TOKENS\")", false},
        {"\"max_tokens\"", "Some(\"max_tokens\")", true},
    };
    Fixture f;
    for (const auto& c : cases) {
        std::string body = R"({"id":"msg_1","model":"claude-sonnet-4-6",)"
                           R"("content":[{"type":"text","text":"Grüße"}],)";
        if (!c.stop_reason.empty())
            body += R"("stop_reason":)" + c.stop_reason + ",";
        body += R"("usage":{"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":7}})";
        f.http->push_answer(200, body);
        base::log::ScopedCapture logs;
        auto r = f.provider().complete(new_llm_request(std::nullopt, "p", 16));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->text, "Grüße");
        EXPECT_EQ(r->usage.input_tokens, 1000u);
        EXPECT_EQ(r->usage.output_tokens, 500u);
        EXPECT_DOUBLE_EQ(r->usage.cost_usd, 0.0105);
        const auto info = logs.messages(base::log::Level::Info);
        ASSERT_EQ(info.size(), 3u);
        EXPECT_EQ(info[1], "[LLM] tokens: in=1000, out=500, stop_reason=" + c.shown);
        EXPECT_EQ(info[2], "[LLM] Response (7 chars)");
        // The reply may repeat what the prompt said of the patient: not even debug logs it.
        for (const auto& m : logs.messages())
            EXPECT_EQ(m.find("Grüße"), std::string::npos) << m;
        const auto warn = logs.messages(base::log::Level::Warn);
        if (c.warns)
            EXPECT_EQ(warn, std::vector<std::string>{"[LLM] Response was TRUNCATED (hit "
                                                     "max_tokens). Output may be incomplete."});
        else
            EXPECT_TRUE(warn.empty()) << c.stop_reason;
    }
}

}  // namespace
}  // namespace kelm::llm::providers::anthropic
