#include "llm/providers/google/mod.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/decode.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "support/fake_http.hpp"
#include "support/scoped_env.hpp"

namespace kelm::llm::providers::google {
namespace {

using test::FakeHttpClient;
using test::ScopedEnv;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v).value() : json::Value();
}

TEST(GeminiGenerationConfig, IsSentAsReadOrReplacedByTheDefault) {
    struct Case {
        std::optional<std::string> given;
        std::string sent;
    };
    const std::string schema = R"({"type":"object","properties":{"b":{"type":"integer"},"a":{}}})";
    const std::string schema_sorted =
        R"({"properties":{"a":{},"b":{"type":"integer"}},"type":"object"})";
    const Case cases[] = {
        {std::nullopt, R"({"maxOutputTokens":500})"},
        {R"({"responseMimeType":"application/json","responseJsonSchema":)" + schema + "}",
         R"({"responseMimeType":"application/json","responseJsonSchema":)" + schema_sorted + "}"},
        {R"({"responseJsonSchema":)" + schema +
             R"(,"maxOutputTokens":32768,"responseMimeType":"application/json"})",
         R"({"maxOutputTokens":32768,"responseMimeType":"application/json","responseJsonSchema":)" +
             schema_sorted + "}"},
        {R"({"temperature":null,"topK":40})", R"({"topK":40})"},
        {R"({"temperature":0.7,"topP":0.95,"topK":0})",
         R"({"temperature":0.7,"topP":0.95,"topK":0})"},
        {R"({"responseSchema":{"type":"STRING"},"responseJsonSchema":null})",
         R"({"responseSchema":{"type":"STRING"}})"},
        {R"({"thinkingConfig":{"thinkingLevel":"low","budget":3}})",
         R"({"thinkingConfig":{"thinkingLevel":"low"}})"},
        {R"({"thinkingConfig":["high"]})", R"({"thinkingConfig":{"thinkingLevel":"high"}})"},
        {R"({"maxOutputTokens":4294967295})", R"({"maxOutputTokens":4294967295})"},
        {R"({"stopSequences":["x"],"candidateCount":2})", "{}"},
        {R"([32768,null,null,null,"application/json",null,null,null])",
         R"({"maxOutputTokens":32768,"responseMimeType":"application/json"})"},
        // Unreadable: the default, nothing of the caller's kept.
        {R"({"maxOutputTokens":"32768","responseMimeType":"application/json"})",
         R"({"maxOutputTokens":500})"},
        {R"({"maxOutputTokens":32768.0})", R"({"maxOutputTokens":500})"},
        {R"({"maxOutputTokens":-1})", R"({"maxOutputTokens":500})"},
        {R"({"maxOutputTokens":4294967296})", R"({"maxOutputTokens":500})"},
        {R"({"topK":1.5})", R"({"maxOutputTokens":500})"},
        {R"({"temperature":"hot"})", R"({"maxOutputTokens":500})"},
        {R"({"responseMimeType":5})", R"({"maxOutputTokens":500})"},
        {R"({"thinkingConfig":{}})", R"({"maxOutputTokens":500})"},
        {R"({"thinkingConfig":["a","b"]})", R"({"maxOutputTokens":500})"},
        {"null", R"({"maxOutputTokens":500})"},
        {R"("application/json")", R"({"maxOutputTokens":500})"},
        {"7", R"({"maxOutputTokens":500})"},
        {"true", R"({"maxOutputTokens":500})"},
        {"[1,2]", R"({"maxOutputTokens":500})"},
        {"[null,null,null,null,null,null,null,null,null]", R"({"maxOutputTokens":500})"},
    };
    for (const auto& c : cases) {
        std::optional<json::Value> given;
        if (c.given)
            given = parse(*c.given);
        EXPECT_EQ(json::to_text(settle_generation_config(given, 500)), c.sent)
            << c.given.value_or("(absent)");
    }
}

struct Fixture {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    ScopedEnv base{"GEMINI_API_BASE", "https://gemini.test/v1/publishers/google/models"};
    ScopedEnv connect{"LLM_CONNECT_TIMEOUT_MS", "1500"};
    ScopedEnv total{"LLM_TIMEOUT_MS", "9000"};

    GoogleProvider provider(std::string key = "AIzaKey") const {
        return GoogleProvider(std::move(key), http);
    }
};

TEST(GeminiRequestBody, IsWrittenByteExact) {
    Fixture f;
    LlmRequest plain = new_llm_request(std::nullopt, "Hello", 128);
    ASSERT_TRUE(f.provider().complete(plain).is_err());  // "{}": no candidates

    LlmRequest full =
        new_llm_request_with_images("Be brief.", "What is this?", {"QUFB", "QkJC"}, 1024);
    full.generation_config = parse(R"({"temperature":0.2,"responseMimeType":"text/plain"})");
    full.tools = parse(R"([{"googleSearch":{}}])");
    full.tool_config = parse(R"({"functionCallingConfig":{"mode":"NONE"}})");
    full.safety_settings = parse(R"([{"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"OFF"}])");
    full.cached_content = "cachedContents/abc";
    full.extra = parse(R"({"never":"sent"})");
    (void)f.provider().complete(full);

    LlmRequest empty = new_llm_request("", "", 64);
    (void)f.provider().complete(empty);

    const auto sent = f.http->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"contents":[{"role":"user","parts":[{"text":"Hello"}]}],)"
                            R"("generationConfig":{"maxOutputTokens":128}})");
    EXPECT_EQ(sent[1].body,
              R"({"contents":[{"role":"user","parts":[)"
              R"({"inlineData":{"mimeType":"image/png","data":"QUFB"}},)"
              R"({"inlineData":{"mimeType":"image/png","data":"QkJC"}},)"
              R"({"text":"What is this?"}]}],)"
              R"("tools":[{"googleSearch":{}}],)"
              R"("toolConfig":{"functionCallingConfig":{"mode":"NONE"}},)"
              R"("safetySettings":[{"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"OFF"}],)"
              R"("systemInstruction":{"role":"user","parts":[{"text":"Be brief."}]},)"
              R"("generationConfig":{"temperature":0.2,"responseMimeType":"text/plain"},)"
              R"("cachedContent":"cachedContents/abc"})");
    EXPECT_EQ(sent[2].body, R"({"contents":[{"role":"user","parts":[{"text":""}]}],)"
                            R"("systemInstruction":{"role":"user","parts":[{"text":""}]},)"
                            R"("generationConfig":{"maxOutputTokens":64}})");

    for (const auto& r : sent) {
        EXPECT_EQ(r.url,
                  "https://gemini.test/v1/publishers/google/models/gemini-2.5-pro:generateContent"
                  "?key=AIzaKey");
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].name, "content-type");
        EXPECT_EQ(r.headers[0].value, "application/json");
        EXPECT_EQ(r.timeouts.connect_ms, 1500u);
        EXPECT_EQ(r.timeouts.total_ms, 9000u);
    }
}

TEST(GeminiRequestUrl, TheKeyCannotChangeTheAddress) {
    Fixture f;
    ScopedEnv base("GEMINI_API_BASE", "https://gemini.test/v1/publishers/google/models/");
    (void)f.provider(" a&alt=sse#x/").complete(new_llm_request(std::nullopt, "p", 1));
    ASSERT_EQ(f.http->requests().size(), 1u);
    EXPECT_EQ(f.http->requests()[0].url,
              "https://gemini.test/v1/publishers/google/models/gemini-2.5-pro:generateContent"
              "?key=%20a%26alt%3Dsse%23x%2F");

    for (const std::string key : {"AIza\r\nHost: evil", "AIza\n", "\rAIza"}) {
        auto r = f.provider(key).complete(new_llm_request(std::nullopt, "p", 1));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "HTTP request failed: the API key holds a line break");
    }
    EXPECT_EQ(f.http->requests().size(), 1u);
}

TEST(GeminiRequestLog, ShowsNeitherTheKeyNorImageData) {
    Fixture f;
    base::log::ScopedCapture logs;
    (void)f.provider("AIzaSecret")
        .complete(new_llm_request_with_images("sys", "p", {"iVBORw0K"}, 64));
    // Info: the model and the body's size; the view with the prompt is for debug only.
    const auto info = logs.messages(base::log::Level::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0], fmt::format("[LLM Google] Outgoing request: model=gemini-2.5-pro, {} bytes",
                                   f.http->requests().at(0).body.size()));
    const auto lines = logs.messages(base::log::Level::Debug);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], R"([LLM Google] Outgoing request:
{
  "google_api_url": "https://gemini.test/v1/publishers/google/models/gemini-2.5-pro:generateContent",
  "model": "gemini-2.5-pro",
  "request": {
    "contents": [
      {
        "parts": [
          {
            "inlineData": {
              "data": "<8 bytes base64 omitted>",
              "mimeType": "image/png"
            }
          },
          {
            "text": "<1 chars omitted>"
          }
        ],
        "role": "user"
      }
    ],
    "generationConfig": {
      "maxOutputTokens": 64
    },
    "systemInstruction": {
      "parts": [
        {
          "text": "sys"
        }
      ],
      "role": "user"
    }
  }
})");
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("AIzaSecret"), std::string::npos);
        EXPECT_EQ(r.message.find("iVBORw0K"), std::string::npos);
        EXPECT_EQ(r.target, LOG_TARGET);
    }
}

TEST(GeminiResponse, EveryOutcomeOfTheAnswer) {
    struct Case {
        std::string name;
        FakeHttpClient::Outcome answer;
        std::string expect;  // the reply, or the error text (prefix when ending in "...")
        bool ok;
    };
    auto answer = [](std::uint16_t status, std::string body) {
        net::http::Response r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = "application/json; charset=UTF-8";
        return FakeHttpClient::Outcome(std::move(r));
    };
    auto cut = [&](std::uint16_t status, std::string body) {
        auto r = answer(status, std::move(body));
        r->body_error = "transfer closed with 10 bytes remaining to read";
        return r;
    };
    const std::string error_body = R"({"error":{"code":429,"message":"Resource exhausted."}})";
    auto text_candidate = [](std::string parts) {
        return R"({"candidates":[{"content":{"role":"model","parts":)" + parts + "}}]}";
    };
    const Case cases[] = {
        {"not sent", FakeHttpClient::Outcome(err("Couldn't connect to server")),
         "HTTP request failed: Couldn't connect to server", false},
        {"429", answer(429, error_body), "API error: HTTP 429 Too Many Requests", false},
        {"500 cut short", cut(500, "{\"err"), "API error: HTTP 500 Internal Server Error", false},
        {"200 cut short", cut(200, "{\"cand"),
         "Failed to read response body: transfer closed with 10 bytes remaining to read", false},
        {"not json", answer(200, "<html>busy</html>"),
         "Failed to parse response: expected value at line 1 column 1", false},
        {"trailing", answer(200, "{} x"),
         "Failed to parse response: trailing characters at line 1 column 4", false},
        {"no candidates", answer(200, "{}"), "No candidates in response", false},
        {"null candidates", answer(200, R"({"candidates":null})"), "No candidates in response",
         false},
        {"empty candidates", answer(200, R"({"candidates":[]})"), "Empty candidates list", false},
        {"no parts", answer(200, R"({"candidates":[{"content":{"role":"model"}}]})"),
         "Failed to parse response: missing field `parts`...", false},
        {"no role", answer(200, R"({"candidates":[{"content":{"parts":[]}}]})"),
         "Failed to parse response: missing field `role`...", false},
        {"empty parts", answer(200, text_candidate("[]")), "No text content in response", false},
        {"unknown part", answer(200, text_candidate(R"([{"functionCall":{"name":"f"}}])")),
         "Failed to parse response: data did not match any variant of untagged enum "
         "GeminiPart...",
         false},
        {"image then text",
         answer(200, text_candidate(R"([{"inlineData":{"mimeType":"image/png","data":"AA"}},)"
                                    R"({"text":"x"},{"text":"y"}])")),
         "x", true},
        {"text beside others", answer(200, text_candidate(R"([{"thought":true,"text":"t"}])")), "t",
         true},
        {"empty text", answer(200, text_candidate(R"([{"text":""}])")), "", true},
        {"text in second candidate only",
         answer(200, R"({"candidates":[{"content":{"role":"model","parts":[]}},)"
                     R"({"content":{"role":"model","parts":[{"text":"late"}]}}]})"),
         "No text content in response", false},
        {"usage lacks a count",
         answer(200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"x"}]}}],)"
                     R"("usageMetadata":{"promptTokenCount":1,"totalTokenCount":2}})"),
         "Failed to parse response: missing field `candidatesTokenCount`...", false},
        {"count out of range",
         answer(200, R"({"usageMetadata":{"promptTokenCount":4294967296,)"
                     R"("candidatesTokenCount":1,"totalTokenCount":2}})"),
         "Failed to parse response: invalid value: integer `4294967296`, expected u32...", false},
        {"duplicate member", answer(200, R"({"candidates":[],"candidates":[]})"),
         "Failed to parse response: duplicate field `candidates`...", false},
    };
    Fixture f;
    for (const auto& c : cases) {
        f.http->push(c.answer);
        base::log::ScopedCapture logs;
        auto r = f.provider().complete(new_llm_request(std::nullopt, "p", 16));
        ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? r->text : r.error());
        const std::string got = r.ok() ? r->text : r.error();
        if (c.expect.size() > 3 && c.expect.ends_with("...")) {
            const std::string prefix = c.expect.substr(0, c.expect.size() - 3);
            EXPECT_EQ(got.substr(0, prefix.size()), prefix) << c.name << ": " << got;
            EXPECT_NE(got.find(" at line "), std::string::npos) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expect) << c.name;
        }
        if (!c.ok) {
            // A failed call writes none of the result lines.
            for (const auto& m : logs.messages())
                EXPECT_EQ(m.find("[LLM Google] tokens:"), std::string::npos) << c.name;
        }
    }
}

TEST(GeminiResponse, UsagePriceAndResultLogs) {
    Fixture f;
    const std::string body =
        R"({"candidates":[{"content":{"role":"model","parts":[{"text":"é"}]},)"
        R"("finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":1000000,)"
        R"("candidatesTokenCount":100000,"totalTokenCount":1100000},"modelVersion":"x"})";
    f.http->push_answer(200, body);
    base::log::ScopedCapture logs;
    auto r = f.provider().complete(new_llm_request(std::nullopt, "p", 16));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "é");
    EXPECT_EQ(r->usage.input_tokens, 1'000'000u);
    EXPECT_EQ(r->usage.output_tokens, 100'000u);
    EXPECT_DOUBLE_EQ(r->usage.cost_usd, 2.25);
    const auto info = logs.messages(base::log::Level::Info);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[1], "[LLM Google] Raw API response (217 bytes)");
    EXPECT_EQ(info[2],
              "[LLM Google] tokens: in=1000000, out=100000, finish_reason=Some(\"MAX_TOKENS\")");
    EXPECT_EQ(info[3], "[LLM Google] Response (2 chars)");
    const auto debug = logs.messages(base::log::Level::Debug);
    // The reply may repeat what the prompt said of the patient: not even debug logs it.
    ASSERT_EQ(debug.size(), 1u);
    for (const auto& m : logs.messages())
        EXPECT_EQ(m.find("é"), std::string::npos) << m;
    EXPECT_EQ(logs.messages(base::log::Level::Warn),
              std::vector<std::string>{"[LLM Google] Response was TRUNCATED (hit max_tokens). "
                                       "Output may be incomplete."});

    for (const std::string reason :
         {R"("finishReason":"max_tokens")", R"("finishReason":null)", R"("finishReason":"STOP")"}) {
        f.http->push_answer(
            200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"ok"}]},)" + reason +
                     "}]}");
        base::log::ScopedCapture quiet;
        auto q = f.provider().complete(new_llm_request(std::nullopt, "p", 16));
        ASSERT_TRUE(q.ok()) << q.error();
        EXPECT_EQ(q->usage.input_tokens, 0u);
        EXPECT_EQ(q->usage.output_tokens, 0u);
        EXPECT_EQ(q->usage.cost_usd, 0.0);
        EXPECT_TRUE(quiet.messages(base::log::Level::Warn).empty()) << reason;
        const std::string want = reason.find("STOP") != std::string::npos
                                     ? "finish_reason=Some(\"STOP\")"
                                     : (reason.find("max_tokens") != std::string::npos
                                            ? "finish_reason=Some(\"max_tokens\")"
                                            : "finish_reason=None");
        EXPECT_TRUE(quiet.contains("[LLM Google] tokens: in=0, out=0, " + want)) << reason;
    }
}

}  // namespace
}  // namespace kelm::llm::providers::google
