#include "llm/service_error.hpp"

#include <gtest/gtest.h>

#include "base/log/log.hpp"
#include "support/scoped_env.hpp"

namespace kelm::llm {
namespace {

constexpr std::string_view TARGET = "kelm_lib::llm::test";

TEST(ServiceError, TheStatusAndItsReasonOnly) {
    struct Case {
        std::uint16_t status;
        std::string_view text;
    };
    const Case cases[] = {
        {400, "API error: HTTP 400 Bad Request"},
        {401, "API error: HTTP 401 Unauthorized"},
        {429, "API error: HTTP 429 Too Many Requests"},
        {503, "API error: HTTP 503 Service Unavailable"},
        {529, "API error: HTTP 529 Overloaded"},
        {418, "API error: HTTP 418 (no standard reason)"},
        {302, "API error: HTTP 302 Found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service_error_text(c.status), c.text);
}

// An echoing service's body holds the dictation and the key; the error and the log, at every
// level, say only how the service answered.
TEST(ServiceError, TheEchoedBodyReachesNoLog) {
    test::ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-echo");
    net::http::Response answer;
    answer.status = 401;
    answer.content_type = "text/html";
    answer.body = "<p>chart the perio for Ana Ruiz</p><p>c2stYW50LWVjaG8= sk-ant-echo</p>";
    base::log::ScopedCapture logs;
    const std::string error = service_error(answer, TARGET, "[LLM]");
    EXPECT_EQ(error, "API error: HTTP 401 Unauthorized");
    EXPECT_EQ(
        logs.messages(base::log::Level::Info),
        std::vector<std::string>{"[LLM] Service answered HTTP 401 with a 70-byte error body"});
    EXPECT_EQ(logs.messages(base::log::Level::Debug), std::vector<std::string>{});

    answer.status = 500;
    answer.body = "{\"ty";
    answer.body_error = "transfer closed with 10 bytes remaining to read";
    base::log::ScopedCapture cut;
    EXPECT_EQ(service_error(answer, TARGET, "[LLM]"), "API error: HTTP 500 Internal Server Error");
    EXPECT_EQ(cut.messages(base::log::Level::Info),
              std::vector<std::string>{
                  "[LLM] Service answered HTTP 500 with a 4-byte error body (cut short)"});
}

}  // namespace
}  // namespace kelm::llm
