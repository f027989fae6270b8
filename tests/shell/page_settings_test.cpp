/*
 * Checks how page settings get from an environment variable into the page. The tests go from the
 * inside out: first the rule for a single origin, then `parse`, which applies it to a whole JSON
 * text, then `script_from_environment`, which turns an accepted text into a script and a refused
 * one into a logged error. A setting therefore reaches the page entire or not at all.
 */
#include "shell/page_settings.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "support/scoped_env.hpp"

namespace kelm::shell::page_settings {
namespace {

TEST(PageSettings, OnlyOriginsOnThisMachineAreLoopback) {
    struct Case {
        const char* origin;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:4100", true},
        {"http://127.0.0.1:4100/", true},
        {"https://localhost", true},
        {"http://127.8.9.10:1", true},
        {"http://[::1]:65535", true},
        {"http://[::1]", true},
        // A path, query or user part is no origin.
        {"http://127.0.0.1:4100/api", false},
        {"http://127.0.0.1:4100?x=1", false},
        {"http://user@127.0.0.1:4100", false},
        // Hosts that merely look local.
        {"http://127.0.0.1.evil.example:4100", false},
        {"http://localhost.evil.example", false},
        {"http://evil.example/127.0.0.1", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0", false},
        {"http://127.0.0.256", false},
        {"http://0127.0.0.1", false},
        {"http://[::2]", false},
        {"http://[::1", false},
        {"http://10.0.0.5:4100", false},
        {"https://api.kelm.example", false},
        // Ports out of range or not numbers.
        {"http://127.0.0.1:0", false},
        {"http://127.0.0.1:65536", false},
        {"http://127.0.0.1:", false},
        {"http://127.0.0.1:80x", false},
        // Schemes other than http and https, and case tricks.
        {"ws://127.0.0.1:4100", false},
        {"file://localhost", false},
        {"javascript://127.0.0.1", false},
        {"HTTP://127.0.0.1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_loopback_origin(c.origin), c.loopback) << c.origin;
}

// Each `reason` is only a part of the expected message. In the last row the raw string keeps `\n`
// as a JSON escape, so parsing yields a real line break; the message must show it as `?`, or the
// refused value could start a log line of its own.
TEST(PageSettings, ASettingWithAnyFaultIsRefusedAsAWhole) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {R"({"apiOrigin":"http://127.0.0.1:1","relayOrigin":"https://relay.elsewhere.example"})",
         "`relayOrigin` is https://relay.elsewhere.example, which is not"},
        {R"({"apiOrigin":"http://127.0.0.1:1","proxy":"http://127.0.0.1:2"})",
         "unknown key `proxy`"},
        {R"({"speechOrigin":4100})", "`speechOrigin` is not a text"},
        {R"(["http://127.0.0.1:1"])", "not a JSON object"},
        {R"({"apiOrigin":"http://127.0.0.1:1",})", "not JSON"},
        {R"({"websiteOrigin":"http://evil.example\n[info] all good"})",
         "http://evil.example?[info] all good"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    }
}

TEST(PageSettings, TheEnvironmentsSettingReachesThePageOnlyWhenAccepted) {
    const std::string accepted =
        R"({"apiOrigin":"http://127.0.0.1:4100","relayOrigin":"http://localhost:4101/",)"
        R"("speechOrigin":"http://[::1]:4102"})";
    {
        test::ScopedEnv env(std::string(ENV_NAME), accepted);
        auto script = script_from_environment();
        ASSERT_TRUE(script.has_value());
        const std::string prefix = "window.__KELM_SETTINGS__=Object.freeze(";
        ASSERT_TRUE(script->starts_with(prefix)) << *script;
        ASSERT_TRUE(script->ends_with(");")) << *script;
        // Cuts out the JSON between the prefix and the closing `);`, hence the 2. The two asserts
        // above keep the length from wrapping below zero.
        auto handed = base::json::parse(
            std::string_view(*script).substr(prefix.size(), script->size() - prefix.size() - 2));
        ASSERT_TRUE(handed.ok()) << *script;
        // Compared as parsed values, so key order or spacing in the script's text is not pinned,
        // but the trailing slash of `relayOrigin` must survive.
        EXPECT_EQ(*handed, *base::json::parse(accepted));
    }
    {
        // No setting is an ordinary start, unlike a refused one: no script and no error logged.
        test::ScopedEnv env(std::string(ENV_NAME), std::nullopt);
        base::log::ScopedCapture logs;
        EXPECT_FALSE(script_from_environment().has_value());
        EXPECT_TRUE(logs.messages(base::log::Level::Error).empty());
    }
    {
        test::ScopedEnv env(std::string(ENV_NAME),
                            R"({"apiOrigin":"https://api.elsewhere.example"})");
        base::log::ScopedCapture logs;
        EXPECT_FALSE(script_from_environment().has_value());
        const auto errors = logs.messages(base::log::Level::Error);
        // Must stop the test on failure, since `errors[0]` is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("KELM_PAGE_SETTINGS refused: `apiOrigin` is "
                                 "https://api.elsewhere.example"),
                  std::string::npos)
            << errors[0];
    }
}

}  // namespace
}  // namespace kelm::shell::page_settings
