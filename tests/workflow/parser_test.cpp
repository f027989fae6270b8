/*
 * Checks the ways a user's request is turned into a workflow and its variables: the model's reply
 * as read by classify_intent, trigger phrase scoring, the keyword parser, the simple variable
 * extraction and the prompts sent to the model. Most tests are tables of requests run against a
 * small list of workflows or summaries. Matching ignores case, but values are cut from the request
 * as the user typed it, and where two matches are equal the earlier list entry wins.
 */
#include "workflow/parser.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "workflow/trigger_match.hpp"

namespace kelm::workflow {
namespace {

using parser::extract_variables_simple;
using parser::parse_command;
using parser::ParsedCommand;

WorkflowSummary summary(std::string id, std::string name, std::vector<std::string> patterns) {
    WorkflowSummary s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.trigger_patterns = std::move(patterns);
    return s;
}

// The name repeats the id; the trigger tests tell workflows apart by id alone.
Workflow workflow(std::string id, std::vector<std::string> patterns) {
    Workflow w;
    w.id = std::move(id);
    w.name = w.id;
    w.trigger_patterns = std::move(patterns);
    return w;
}

TEST(IntentReply, AnArrayOfOneObjectIsThatObject) {
    auto provider = std::make_shared<testing::StandInProvider>();
    testing::UseStandIn use{provider};
    // The reply has to be queued before classify_intent asks the provider for it. It wraps the
    // object in an array, and the parser is expected to look inside.
    provider->push_text("[{\"workflow_id\": \"system-perio-charting\", \"confidence\": 0.9}]");
    auto matched = parser::classify_intent("chart perio", {});
    ASSERT_TRUE(matched.ok()) << matched.error();
    ASSERT_TRUE(matched.value().has_value());
    EXPECT_EQ(matched.value()->workflow_id, "system-perio-charting");
    EXPECT_FLOAT_EQ(matched.value()->confidence, 0.9f);
}

TEST(TriggerMatch, ScoresEqualPrefixAndElsewhere) {
    // The second pattern is a prefix of the first, so requests with "perio charting" match both
    // workflows at the same score and go to the earlier one.
    const std::vector<Workflow> list{workflow("perio", {"perio charting"}),
                                     workflow("short", {"perio"})};
    struct Case {
        const char* request;
        const char* id;  // null: no match
        float score;
    };
    // An equal request scores 1.0, a request that starts with the pattern 0.95 and a pattern
    // further in 0.85. Word boundaries play no part: "periodontal exam" starts with "perio" and
    // gets 0.95.
    const Case cases[] = {
        {"PERIO CHARTING", "perio", 1.0f},
        {"perio charting for Ann", "perio", 0.95f},
        {"start perio charting", "perio", 0.85f},
        {"periodontal exam", "short", 0.95f},
        {"the superior one", "short", 0.85f},  // inside a longer word
        {"a superiority perio", "short", 0.85f},
        {"charting perio", "short", 0.85f},
        {"nothing here", nullptr, 0},
    };
    for (const auto& c : cases) {
        auto m = match_trigger_phrase(c.request, list);
        // Without a match only the null workflow is checked, so the score in that row is not
        // compared.
        if (!c.id) {
            EXPECT_EQ(m.workflow, nullptr) << c.request;
            continue;
        }
        ASSERT_NE(m.workflow, nullptr) << c.request;
        EXPECT_EQ(m.workflow->id, c.id) << c.request;
        EXPECT_FLOAT_EQ(m.score, c.score) << c.request;
    }
}

TEST(TriggerMatch, TiesKeepTheEarlierWorkflowAndLaterPatternsCanRaiseTheScore) {
    const std::vector<Workflow> list{workflow("first", {"chart"}), workflow("second", {"chart"}),
                                     workflow("third", {"x chart", "open the chart"})};
    // "chart" gives the first two workflows 0.85 each. The third fails on "x chart" but equals its
    // second pattern, so all patterns of a workflow have to be tried before its score is settled.
    auto m = match_trigger_phrase("open the chart", list);
    ASSERT_NE(m.workflow, nullptr);
    EXPECT_EQ(m.workflow->id, "third");
    EXPECT_FLOAT_EQ(m.score, 1.0f);
    // Now the third has no match and the first two tie at 0.85, which the earlier one keeps.
    m = match_trigger_phrase("see the chart", list);
    EXPECT_EQ(m.workflow->id, "first");
    // An empty pattern occurs at the start of every request.
    const std::vector<Workflow> empty{workflow("any", {""})};
    m = match_trigger_phrase("whatever", empty);
    ASSERT_NE(m.workflow, nullptr);
    // The request is not empty, so it only starts with the pattern and gets 0.95, not the 1.0 of
    // an equal one.
    EXPECT_FLOAT_EQ(m.score, 0.95f);
    // Word order counts.
    EXPECT_EQ(match_trigger_phrase("chart perio", {workflow("p", {"perio chart"})}).workflow,
              nullptr);
}

TEST(KeywordParser, LongestPatternWinsAndCapturesWhatFollows) {
    // "perio" and "perio chart" both match "perio chart for John". Taking the longer leaves "for
    // John" as the value; the shorter would leave "chart for John".
    const std::vector<WorkflowSummary> summaries{
        summary("perio", "Perio Charting", {"perio", "perio chart"}),
        summary("search", "Patient Search", {"find patient"}),
        summary("notes", "Appointment notes", {"notes for"}),
        summary("lookup", "Find things", {"look up"}),
    };
    struct Case {
        const char* request;
        std::optional<ParsedCommand> expected;
    };
    // Confidence is 1.0 when the trimmed request is the pattern, 0.9 when it starts with it and
    // 0.7 when the pattern comes later. Text after the pattern becomes one variable, whose key
    // differs with the workflow matched; without such text the map stays empty. A request of
    // spaces alone gives no command.
    const Case cases[] = {
        {"perio chart for John",
         ParsedCommand{"perio", "Perio Charting", {{"value", "for John"}}, 0.9f}},
        {"  PERIO CHART  ", ParsedCommand{"perio", "Perio Charting", {}, 1.0f}},
        {"   Find Patient SMITH jr ",
         ParsedCommand{"search", "Patient Search", {{"patient_name", "SMITH jr"}}, 0.9f}},
        {"please find patient called Ann Lee",
         ParsedCommand{"search", "Patient Search", {{"patient_name", "called Ann Lee"}}, 0.7f}},
        {"notes for tomorrow",
         ParsedCommand{"notes", "Appointment notes", {{"appointment_details", "tomorrow"}}, 0.9f}},
        {"look up x", ParsedCommand{"lookup", "Find things", {{"query", "x"}}, 0.9f}},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"unrelated", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_command(summaries, c.request), c.expected) << c.request;
}

TEST(KeywordParser, EqualLengthKeepsTheEarlierSummary) {
    // Both summaries hold "chart x", seven characters long; the later one's "chart y" does not
    // occur in the request.
    const std::vector<WorkflowSummary> summaries{summary("a", "A", {"chart x"}),
                                                 summary("b", "B", {"chart y", "chart x"})};
    auto parsed = parse_command(summaries, "say chart x now");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->workflow_id, "a");
    EXPECT_FLOAT_EQ(parsed->confidence, 0.7f);
}

TEST(KeywordParser, ValuesAreCutFromTheRequestWhenLowerCasingChangesLengths) {
    // U+0130 lower-cases to three bytes, U+212A (Kelvin sign) to one: offsets in the folded text
    // are not offsets in the request.
    const std::vector<WorkflowSummary> summaries{summary("p", "Patient", {"find patient"})};
    struct Case {
        const char* request;
        const char* value;
    };
    // In the first request the value starts at byte 23, but the folded text is one byte longer
    // there, and cutting at 24 would split the two-byte letter. In the second, two Kelvin signs
    // shrink from six bytes to two, so the folded offset is four too small. In the third the
    // pattern comes first and the value must keep its unfolded letter.
    const Case cases[] = {
        {"\xC4\xB0stanbul find patient \xC3\x85sa", "\xC3\x85sa"},
        {"\xE2\x84\xAA\xE2\x84\xAA find patient Bo", "Bo"},
        {"FIND PATIENT \xC4\xB0lker", "\xC4\xB0lker"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_command(summaries, c.request);
        ASSERT_TRUE(parsed) << c.request;
        EXPECT_EQ(parsed->variables.at("patient_name"), c.value) << c.request;
    }
    // The simple extraction has the same offset problem: the value starts at byte 12 of the
    // request, but at 14 in the folded text.
    std::vector<WorkflowVariable> defs{{"name", "", true, std::nullopt}};
    EXPECT_EQ(extract_variables_simple("\xC4\xB0\xC4\xB0 called Zo\xC3\xAB", defs).at("name"),
              "Zo\xC3\xAB");
}

TEST(SimpleExtraction, ConnectingWordsThenPhrases) {
    // Each required variable receives the same extracted value; "mode" is not required and is left
    // out of the results.
    const std::vector<WorkflowVariable> defs{{"patient_name", "", true, std::nullopt},
                                             {"query", "", true, std::nullopt},
                                             {"mode", "", false, std::string("x")}};
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* request;
        Map expected;
    };
    // A value runs to the end of the request, so "named Kim called" gives "Kim called". A
    // connecting word with nothing after it gives no value. Phrases such as "search patient" serve
    // requests that have no connecting word.
    const Case cases[] = {
        {"add a patient named Sarah Lee",
         Map{{"patient_name", "Sarah Lee"}, {"query", "Sarah Lee"}}},
        {"patient information Bob", Map{{"patient_name", "mation Bob"}, {"query", "mation Bob"}}},
        {"open the chart called", Map{}},
        {"open the chart named Kim called",
         Map{{"patient_name", "Kim called"}, {"query", "Kim called"}}},
        {"search patient Smith", Map{{"patient_name", "Smith"}, {"query", "Smith"}}},
        {"ADD PATIENT Jo", Map{{"patient_name", "Jo"}, {"query", "Jo"}}},
        {"nothing to see", Map{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_variables_simple(c.request, defs), c.expected) << c.request;
    // "called" does match here, but with no required variable there is nothing to fill.
    EXPECT_TRUE(extract_variables_simple("called Bob", {{"opt", "", false, std::nullopt}}).empty());
}

TEST(Prompts, IntentPromptListsEveryWorkflow) {
    // The second trigger holds a quote and a backslash, both of which must be escaped in the list,
    // and the workflow without triggers must still show an empty list.
    const std::vector<WorkflowSummary> summaries{
        summary("system-perio-charting", "Perio Charting", {"perio chart", "say \"hi\\"}),
        summary("empty", "Empty", {})};
    EXPECT_EQ(parser::build_intent_prompt("chart perio", summaries),
              "User message: \"chart perio\"\n\nAvailable workflows:\n"
              "- id: \"system-perio-charting\", name: \"Perio Charting\", description: \"\", "
              "example_triggers: [\"perio chart\", \"say \\\"hi\\\\\"]\n"
              "- id: \"empty\", name: \"Empty\", description: \"\", example_triggers: []\n"
              "\nWhich workflow should be triggered? Respond with JSON only.");
}

TEST(Prompts, VariablePromptAndSystemPrompts) {
    const std::vector<WorkflowVariable> defs{{"patient", "Patient name", true, std::nullopt}};
    EXPECT_EQ(parser::build_variable_prompt("find Ann", defs),
              "User command: find Ann\n\nRequired variables:\n"
              "[{\"name\":\"patient\",\"description\":\"Patient name\",\"required\":true,"
              "\"default_value\":null}]\n\n"
              "Extract the variable values from the command. Remove connecting words like "
              "'called', 'named', 'with', etc. Return only the actual values.\n\n"
              "Respond with JSON object with variable names as keys and extracted values as "
              "strings.");
    // Position 17 is the 14 characters of "User command: ", the one-letter request and two line
    // breaks. With no variables the list is still written, as [].
    EXPECT_EQ(parser::build_variable_prompt("x", {}).find("Required variables:\n[]\n"), 17u);
    // The sizes pin both system prompts, so an edit that changes their length needs these numbers
    // changed too.
    EXPECT_EQ(parser::INTENT_SYSTEM_PROMPT.size(), 680u);
    EXPECT_EQ(parser::VARIABLE_EXTRACTION_SYSTEM_PROMPT.size(), 1255u);
    EXPECT_TRUE(parser::INTENT_SYSTEM_PROMPT.ends_with(
        "Return ONLY valid JSON: {\"workflow_id\": \"the-id-or-null\", \"confidence\": "
        "0.0-1.0}\n"));
}

}  // namespace
}  // namespace kelm::workflow
