#include "llm/mod.hpp"

#include <gtest/gtest.h>

#include "llm/keys.hpp"
#include "llm/providers/anthropic/mod.hpp"
#include "llm/providers/google/mod.hpp"
#include "support/scoped_env.hpp"

namespace kelm::llm {
namespace {

using test::ScopedEnv;

TEST(LlmRequestBuilders, CopyTheirArgumentsAndLeaveTheRestAbsent) {
    const LlmRequest plain = new_llm_request(std::nullopt, "hello", 128);
    EXPECT_EQ(plain.prompt, "hello");
    EXPECT_FALSE(plain.system.has_value());
    EXPECT_TRUE(plain.images.empty());
    EXPECT_EQ(plain.max_tokens, 128u);
    EXPECT_FALSE(plain.cached_content || plain.tools || plain.tool_config ||
                 plain.safety_settings || plain.generation_config || plain.extra);

    const LlmRequest with = new_llm_request_with_images("sys", "look", {"AAA", "BBB", "CCC"}, 8192);
    EXPECT_EQ(with.system, std::optional<std::string>("sys"));
    EXPECT_EQ(with.images, (std::vector<std::string>{"AAA", "BBB", "CCC"}));
    EXPECT_EQ(with.max_tokens, 8192u);
}

TEST(ExtractJsonBlock, PicksTheStretchToParse) {
    struct Case {
        std::string reply;
        std::optional<std::string> block;
    };
    const Case cases[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"Here it is:\n```json\n{\"a\":1}\n```\nAnything else?", "{\"a\":1}"},
        {"```json\n{\"first\":1}\n```\n```json\n{\"second\":2}\n```", "{\"first\":1}"},
        {"```JSON\n{\"a\":1}\n```", "{\"a\":1}"},
        {"```\n[1,2]\n```", "[1,2]"},
        {"```json5\n{}\n```", "5\n{}"},
        {"```json {\"a\":1} and no closing fence", "{\"a\":1}"},
        {"```json\n  \n```", ""},
        {"```json```", ""},
        {"\xe3\x80\x80```json\xe3\x80\x80[1]\xe3\x80\x80```", "[1]"},  // ideographic spaces
        // Arrays of two or more objects come whole; one object comes alone.
        {"[{\"a\":1},{\"b\":2}]", "[{\"a\":1},{\"b\":2}]"},
        {"[{\"a\":1}]", "{\"a\":1}"},
        {"Intent:\n[ {\"intent\":\"perio\",\"confidence\":0.9} ]\n",
         "{\"intent\":\"perio\",\"confidence\":0.9}"},
        {"[{\"a\":{\"b\":[{\"c\":1}]}}]", "{\"a\":{\"b\":[{\"c\":1}]}}"},
        {"[{\"t\":\"}, {\"}]", "{\"t\":\"}, {\"}"},
        {"[{\"t\":\"\\\"}\"}]", "{\"t\":\"\\\"}\"}"},
        {"[{\"a\":1}, {\"t\":\"]\"}]", "[{\"a\":1}, {\"t\":\"]\"}]"},
        {"Result:\n[\n  {\"a\":1},\n  {\"b\":2}\n]\nDone.", "[\n  {\"a\":1},\n  {\"b\":2}\n]"},
        {"[{\"a\":1}] and prose [b]", "{\"a\":1}"},
        {"[{\"a\":1}, 2]", "{\"a\":1}"},
        {"[1] {\"a\":1}", "{\"a\":1}"},
        {"[1, 2, 3]", "[1, 2, 3]"},
        {"[\"x\", \"y\"] trailing", "[\"x\", \"y\"]"},
        {"{\"a\":[1,2]}", "{\"a\":[1,2]}"},
        {"{\"a\":1} and then {a note}", "{\"a\":1} and then {a note}"},
        {"} then {", std::nullopt},
        {"} then [1] and {", "[1]"},
        {"] [", std::nullopt},
        {"", std::nullopt},
        {"no json here", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = extract_json_block(c.reply);
        ASSERT_EQ(got.has_value(), c.block.has_value()) << c.reply;
        if (got) {
            EXPECT_EQ(std::string(*got), *c.block) << c.reply;
            // A view into the reply itself.
            EXPECT_GE(got->data(), c.reply.data());
            EXPECT_LE(got->data() + got->size(), c.reply.data() + c.reply.size());
        }
    }
}

TEST(CreateLlmProvider, LlmProviderSelectsTheBackEnd) {
    struct Case {
        std::optional<std::string> value;
        std::string expect;  // provider name, or the error text
    };
    const Case cases[] = {
        {std::nullopt, "google"},
        {"", "google"},
        {" \t\n", "google"},
        {"anthropic", "anthropic"},
        {"  AnThRoPiC\n", "anthropic"},
        {"\xc2\xa0"
         "anthropic"
         "\xe2\x80\x83",
         "anthropic"},  // no-break and em spaces
        {"GEMINI", "google"},
        {"Google", "google"},
        {" OpenAI ", "Unsupported LLM_PROVIDER: openai"},
        {"claude", "Unsupported LLM_PROVIDER: claude"},
        {"\xc3\x84NTHROPIC", "Unsupported LLM_PROVIDER: \xc3\xa4nthropic"},
#ifndef _WIN32
        {"\xff\xfe", "google"},  // not valid Unicode: as if absent
#endif
    };
    for (const auto& c : cases) {
        ScopedEnv provider("LLM_PROVIDER", c.value);
        if (c.value && c.value->empty() && !provider.ok())
            continue;  // Windows cannot hold an empty variable
        ScopedEnv a("ANTHROPIC_API_KEY", "sk-ant-test");
        ScopedEnv g("GEMINI_API_KEY", "AIza-test");
        auto made = create_llm_provider();
        if (c.expect == "google" || c.expect == "anthropic") {
            ASSERT_TRUE(made.ok()) << made.error();
            EXPECT_EQ((*made)->name(), c.expect);
            EXPECT_EQ((*made)->model(),
                      c.expect == "google" ? "gemini-2.5-pro" : "claude-sonnet-4-6");
        } else {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error(), c.expect);
        }
    }
}

TEST(CreateLlmProvider, EachCallReadsTheEnvironmentAgain) {
    ScopedEnv a("ANTHROPIC_API_KEY", "sk-ant-test");
    ScopedEnv g("GEMINI_API_KEY", "AIza-test");
    auto first = [&] {
        ScopedEnv p("LLM_PROVIDER", "anthropic");
        return create_llm_provider();
    }();
    ScopedEnv p("LLM_PROVIDER", "gemini");
    auto second = create_llm_provider();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ((*first)->name(), "anthropic");
    EXPECT_EQ((*second)->name(), "google");
    EXPECT_NE(first->get(), second->get());
}

TEST(ApiKeys, PresentValuesStandAsTheyAreAndTheDeploymentDefaultFillsIn) {
    ScopedEnv da("KELM_DEFAULT_ANTHROPIC_API_KEY", std::nullopt);
    ScopedEnv dg("KELM_DEFAULT_GEMINI_API_KEY", std::nullopt);
    {
        ScopedEnv a("ANTHROPIC_API_KEY", std::nullopt);
        ScopedEnv g("GEMINI_API_KEY", std::nullopt);
        EXPECT_FALSE(anthropic_api_key().has_value());
        EXPECT_FALSE(gemini_api_key().has_value());
        ScopedEnv p("LLM_PROVIDER", "anthropic");
        auto made = create_llm_provider();
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error(), "ANTHROPIC_API_KEY not set");
        ScopedEnv p2("LLM_PROVIDER", "google");
        made = create_llm_provider();
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error(), "GEMINI_API_KEY not set");
    }
    {
        ScopedEnv a("ANTHROPIC_API_KEY", std::nullopt);
        ScopedEnv d("KELM_DEFAULT_ANTHROPIC_API_KEY", "sk-ant-deployment");
        EXPECT_EQ(anthropic_api_key(), std::optional<std::string>("sk-ant-deployment"));
        ScopedEnv p("LLM_PROVIDER", "anthropic");
        auto made = create_llm_provider();
        ASSERT_TRUE(made.ok());
        EXPECT_EQ(dynamic_cast<providers::anthropic::AnthropicProvider&>(**made).api_key(),
                  "sk-ant-deployment");
    }
    {
        ScopedEnv g("GEMINI_API_KEY", "  AIza with blanks ");
        ScopedEnv d("KELM_DEFAULT_GEMINI_API_KEY", "AIza-deployment");
        ScopedEnv p("LLM_PROVIDER", std::nullopt);
        auto made = create_llm_provider();
        ASSERT_TRUE(made.ok());
        EXPECT_EQ(dynamic_cast<providers::google::GoogleProvider&>(**made).api_key(),
                  "  AIza with blanks ");
    }
    {
        ScopedEnv a("ANTHROPIC_API_KEY", "");
        if (a.ok()) {  // Windows cannot hold a present, empty variable
            ScopedEnv d("KELM_DEFAULT_ANTHROPIC_API_KEY", "sk-ant-deployment");
            EXPECT_EQ(anthropic_api_key(), std::optional<std::string>(""));
            ScopedEnv p("LLM_PROVIDER", "anthropic");
            auto made = create_llm_provider();
            ASSERT_TRUE(made.ok());
            EXPECT_EQ(dynamic_cast<providers::anthropic::AnthropicProvider&>(**made).api_key(), "");
        }
    }
}

}  // namespace
}  // namespace kelm::llm
