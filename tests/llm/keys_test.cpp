#include "llm/keys.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace kelm {
namespace {

using test::ScopedEnv;

TEST(DeepgramKey, EnvironmentThenDeploymentDefaultThenEmpty) {
    ScopedEnv def("KELM_DEFAULT_DEEPGRAM_API_KEY", std::nullopt);
    {
        ScopedEnv key("DEEPGRAM_API_KEY", std::nullopt);
        EXPECT_EQ(deepgram_api_key(), "");
        ScopedEnv d2("KELM_DEFAULT_DEEPGRAM_API_KEY", "default");
        EXPECT_EQ(deepgram_api_key(), "default");
    }
    ScopedEnv d3("KELM_DEFAULT_DEEPGRAM_API_KEY", "default");
    ScopedEnv key("DEEPGRAM_API_KEY", "");
    // Present but empty is a value of its own (where the platform can store one).
    if (key.ok()) {
        EXPECT_EQ(deepgram_api_key(), "");
    }
}

TEST(RedactKeys, EveryConfiguredKeyAsWrittenAndQueryEscaped) {
    ScopedEnv gemini("GEMINI_API_KEY", "AIza/k+y=1");
    ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-ant-abc");
    ScopedEnv anthropic_default("KELM_DEFAULT_ANTHROPIC_API_KEY", "sk-ant-abcdef");
    ScopedEnv speech("DEEPGRAM_API_KEY", "dg-77");
    ScopedEnv gemini_default("KELM_DEFAULT_GEMINI_API_KEY", std::nullopt);
    ScopedEnv speech_default("KELM_DEFAULT_DEEPGRAM_API_KEY", "");
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"API error: {\"url\":\"/m:generateContent?key=AIza%2Fk%2By%3D1\"}",
         "API error: {\"url\":\"/m:generateContent?key=[REDACTED]\"}"},
        {"echo key=AIza%2fk%2by%3d1 raw AIza/k+y=1", "echo key=[REDACTED] raw [REDACTED]"},
        // The longer key is masked whole, not around a shorter one inside it.
        {"x-api-key: sk-ant-abcdef, x-api-key: sk-ant-abc",
         "x-api-key: [REDACTED], x-api-key: [REDACTED]"},
        {"dg-77dg-77", "[REDACTED][REDACTED]"},
        {"nothing secret here", "nothing secret here"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_keys(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kelm
