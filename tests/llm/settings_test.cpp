#include "llm/settings.hpp"

#include <gtest/gtest.h>

#include "base/log/log.hpp"
#include "support/scoped_env.hpp"

namespace kelm::llm::settings {
namespace {

using test::ScopedEnv;

TEST(LlmSettings, AddressesDefaultToTheRealServices) {
    {
        ScopedEnv a("ANTHROPIC_MESSAGES_URL", std::nullopt);
        ScopedEnv g("GEMINI_API_BASE", std::nullopt);
        EXPECT_EQ(anthropic_messages_url(), "https://api.anthropic.com/v1/messages");
        EXPECT_EQ(gemini_api_base(),
                  "https://aiplatform.googleapis.com/v1/publishers/google/models");
    }
    ScopedEnv a("ANTHROPIC_MESSAGES_URL", " http://127.0.0.1:9/v1/messages ");
    ScopedEnv g("GEMINI_API_BASE", "http://127.0.0.1:9/v1/publishers/google/models//");
    EXPECT_EQ(anthropic_messages_url(), "http://127.0.0.1:9/v1/messages");
    EXPECT_EQ(gemini_api_base(), "http://127.0.0.1:9/v1/publishers/google/models");
}

TEST(LlmSettings, TimeOutsAreGenerousByDefaultAndBadValuesAreIgnored) {
    struct Case {
        std::optional<std::string> connect, total;
        std::uint64_t connect_ms, total_ms;
        std::size_t warnings;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 30'000, 600'000, 0},
        {"2500", " 90000 ", 2'500, 90'000, 0},
        {"0", "0", 0, 0, 0},
        {"soon", "-5", 30'000, 600'000, 2},
        {"1e3", "99999999999999999999999", 30'000, 600'000, 2},
    };
    for (const auto& c : cases) {
        ScopedEnv connect("LLM_CONNECT_TIMEOUT_MS", c.connect);
        ScopedEnv total("LLM_TIMEOUT_MS", c.total);
        base::log::ScopedCapture logs;
        const net::http::Timeouts t = timeouts();
        EXPECT_EQ(t.connect_ms, c.connect_ms) << c.connect.value_or("-");
        EXPECT_EQ(t.total_ms, c.total_ms) << c.total.value_or("-");
        EXPECT_EQ(logs.messages(base::log::Level::Warn).size(), c.warnings);
    }
}

}  // namespace
}  // namespace kelm::llm::settings
