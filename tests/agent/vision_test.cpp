/*
 * Pins the prompts that the model calls send, the rest of each request, and the errors they return
 * when the provider fails or its answer holds no JSON. A recording provider takes the model's
 * place: it keeps the requests and gives one fixed outcome, so the tests can inspect what was
 * sent. Task analysis, step decision and element location share one table, and each row is played
 * against an answering and then a failing provider.
 */
#include "agent/vision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelm::agent::vision {
namespace {

// Answers every call with one fixed reply (or fails with it) and keeps the requests.
class RecordingProvider final : public llm::LlmProvider {
  public:
    explicit RecordingProvider(std::string reply, bool fail = false)
        : reply_(std::move(reply)), fail_(fail) {}

    Result<llm::LlmResponse, std::string> complete(llm::LlmRequest request) const override {
        // Stored before the failure check, so a failing call leaves its request behind too.
        // Nothing guards the list, so calls must not overlap.
        requests.push_back(std::move(request));
        if (fail_)
            return err(reply_);
        return llm::LlmResponse{reply_, {1, 1, 0.0}};
    }
    std::string_view name() const override { return "google"; }
    std::string_view model() const override { return "recording"; }

    // `mutable`, because `complete` is const and still has to append here.
    mutable std::vector<llm::LlmRequest> requests;

  private:
    std::string reply_;
    bool fail_;
};

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For C3 A9 the
// first byte masks to C0 and counts, the second masks to 80 and does not, which gives 1. The text
// must be valid UTF-8.
std::size_t char_count(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(SystemPrompts, HaveTheirLengthsAndEndWithALineFeed) {
    // Any edit to a prompt must update its row. Equal counts, as in 1245 and 1245, mean that no
    // multi-byte character is present; the step prompt has 8886 - 8868 = 18 continuation bytes.
    struct Case {
        const char* name;
        std::string_view prompt;
        std::size_t chars;
        std::size_t bytes;
        std::optional<std::size_t> lines;
    } cases[] = {
        // The example domain of its guideline ("wikipedia.org") has thirteen characters.
        {"task analysis", TASK_ANALYSIS_SYSTEM_PROMPT, 1245, 1245, 35},
        {"step decision", AGENT_SYSTEM_PROMPT, 8868, 8886, std::nullopt},
        {"visual locator", VISUAL_LOCATOR_SYSTEM_PROMPT, 1609, 1615, 52},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(char_count(c.prompt), c.chars) << c.name;
        EXPECT_EQ(c.prompt.size(), c.bytes) << c.name;
        if (c.lines) {
            EXPECT_EQ(static_cast<std::size_t>(std::count(c.prompt.begin(), c.prompt.end(), '\n')),
                      *c.lines)
                << c.name;
        }
        EXPECT_TRUE(c.prompt.ends_with("\n") && !c.prompt.ends_with("\n\n")) << c.name;
    }
}

// Titles are numbered from 1 and inserted as they are. Braces are not placeholders, and a line
// feed inside a title splits its entry, as in `2. B` followed by `C`.
TEST(BuildTaskAnalysisPrompt, NumbersTheWindowsOrSaysThereAreNone) {
    constexpr std::string_view kClosing =
        "\n\nAnalyze this task and respond with the JSON format described.";
    struct Case {
        std::string task;
        std::vector<std::string> titles;
        std::string block;
    } cases[] = {
        {"open notes", {}, "No windows currently open."},
        {"open notes", {"Notes - Editor"}, "Currently open windows:\n1. Notes - Editor"},
        {"say \"hi\"\n{now}", {"A {x}", "B\nC"}, "Currently open windows:\n1. A {x}\n2. B\nC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_task_analysis_prompt(c.task, c.titles),
                  "Task: " + c.task + "\n\n" + c.block + std::string(kClosing));
}

TEST(ModelCalls, SendTheirRequestsAndWrapProviderFailures) {
    // Written out once and checked against the builder, then reused as the tail of the step
    // request below.
    const std::string step_prompt =
        "Current task: save `it`\n\nAnalyze the screenshot and UI tree, then determine the next "
        "action to take.\nRespond with the JSON action format described in your system prompt.";
    EXPECT_EQ(build_step_prompt("save `it`"), step_prompt);

    struct Case {
        const char* name;
        std::function<std::optional<AppError>(const VLMClient&)> call;
        std::string_view system;
        std::string prompt;
        std::vector<std::string> images;
        std::uint32_t max_tokens;
        std::string failure;
    };
    // The three calls return different result types. This reduces each to its error, and a success
    // becomes `nullopt`, which the fatal checks below reject.
    auto error_of = [](auto r) -> std::optional<AppError> {
        if (r)
            return std::nullopt;
        return r.error();
    };
    // An empty UI tree still keeps its heading and code fence. The analysis sends no image.
    const Case cases[] = {
        {"analysis",
         [&](const VLMClient& c) { return error_of(analyze_task(c, "open notes", {})); },
         TASK_ANALYSIS_SYSTEM_PROMPT,
         build_task_analysis_prompt("open notes", {}),
         {},
         AGENT_MAX_TOKENS,
         "VLM API error: Task analysis request failed: down"},
        {"step",
         [&](const VLMClient& c) { return error_of(analyze_screen(c, "PNG", "", "save `it`")); },
         AGENT_SYSTEM_PROMPT,
         "UI Accessibility Tree:\n```\n\n```\n\n" + step_prompt,
         {"PNG"},
         AGENT_MAX_TOKENS,
         "VLM API error: VLM request failed: down"},
        {"locator",
         [&](const VLMClient& c) { return error_of(identify_element(c, "PNG", "")); },
         VISUAL_LOCATOR_SYSTEM_PROMPT,
         "Find this element: ",
         {"PNG"},
         LOCATOR_MAX_TOKENS,
         "VLM API error: Element identification request failed: down"},
    };
    for (const auto& c : cases) {
        // The answer has no braces, so all three calls end in the same error after a successful
        // request.
        auto answering = std::make_shared<RecordingProvider>("no object here");
        const auto answered = c.call(VLMClient{std::nullopt, answering});
        ASSERT_TRUE(answered) << c.name;
        EXPECT_EQ(answered->to_string(), "VLM API error: No JSON found in response") << c.name;
        // Fatal, because the next line reads the first element. The count also shows that the call
        // is not repeated.
        ASSERT_EQ(answering->requests.size(), 1u) << c.name;
        const auto& sent = answering->requests[0];
        EXPECT_EQ(sent.system, std::optional<std::string>(std::string(c.system))) << c.name;
        EXPECT_EQ(sent.prompt, c.prompt) << c.name;
        EXPECT_EQ(sent.images, c.images) << c.name;
        EXPECT_EQ(sent.max_tokens, c.max_tokens) << c.name;
        EXPECT_FALSE(sent.generation_config || sent.cached_content || sent.tools) << c.name;

        auto failing = std::make_shared<RecordingProvider>("down", true);
        // The provider's text `down` must follow the prefix that belongs to the call.
        const auto failed = c.call(VLMClient{std::nullopt, failing});
        ASSERT_TRUE(failed) << c.name;
        EXPECT_EQ(failed->to_string(), c.failure) << c.name;
    }
}

}  // namespace
}  // namespace kelm::agent::vision
