#include <gtest/gtest.h>

#include "../workflow/support.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "commands/workflow.hpp"
#include "support/test_hooks.hpp"
#include "workflow/nodes.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::commands::workflow {
namespace {

namespace json = base::json;
namespace wf = kelm::workflow;
using wf::testing::StandInProvider;
using wf::testing::UseStandIn;

Workflow make(std::string id, std::vector<std::string> patterns,
              std::vector<WorkflowVariable> variables = {}) {
    Workflow w;
    w.id = std::move(id);
    w.name = "Name of " + w.id;
    w.description = "Does " + w.id;
    w.trigger_patterns = std::move(patterns);
    w.variables = std::move(variables);
    w.root = wf::nodes::message_node("m", "hi");
    return w;
}

std::vector<Workflow> sample_list() {
    return {make("system-perio-charting", {"perio charting", "perio chart", "perio"}),
            make("patient-search", {"find patient", "perio"},
                 {{"patient_name", "Patient name", true, std::nullopt},
                  {"scope", "Where", false, std::string("all")},
                  {"note", "Note", false, std::nullopt},
                  {"must", "Required with default", true, std::string("d")}})};
}

TEST(WorkflowListing, EmptyListGivesEmptyAnswers) {
    wf::ScopedSystemWorkflowsForTest list({});
    WorkflowState state;
    EXPECT_TRUE(get_system_workflows().empty());
    EXPECT_TRUE(get_trigger_patterns(state).value().empty());
    auto r = get_workflow_match_result("");
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.error, "Workflow not found: ");
    // As the page receives it: the record's own key order.
    EXPECT_EQ(to_json(r).text(),
              R"({"matched":false,"workflow":null,"workflow_id":null,"extracted_variables":{},)"
              R"("missing_variables":[],"confidence":0.0,"error":"Workflow not found: "})");
}

TEST(WorkflowListing, SummariesPatternsAndMatchResults) {
    wf::ScopedSystemWorkflowsForTest list(sample_list());
    WorkflowState state;
    auto summaries = get_system_workflows();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries, get_system_workflows());
    EXPECT_EQ(summaries[1].variable_count, 4u);
    EXPECT_EQ(get_trigger_patterns(state).value(),
              (std::vector<std::string>{"perio charting", "perio chart", "perio", "find patient",
                                        "perio"}));

    EXPECT_FALSE(get_workflow_match_result("Patient-Search").matched);
    auto r = get_workflow_match_result("patient-search");
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.workflow_id, "patient-search");
    EXPECT_FLOAT_EQ(r.confidence, 1.0f);
    EXPECT_EQ(r.extracted_variables, (std::map<std::string, std::string>{{"scope", "all"}}));
    ASSERT_EQ(r.missing_variables.size(), 2u);
    EXPECT_EQ(r.missing_variables[0].name, "patient_name");
    EXPECT_EQ(r.missing_variables[1].name, "must");
    EXPECT_FALSE(r.error);
    const auto j = to_json(r).value();
    EXPECT_EQ(j["confidence"], json::Value(1.0));
    EXPECT_EQ(wf::compact_json(j["missing_variables"][std::size_t{0}]),
              R"({"default_value":null,"description":"Patient name","name":"patient_name",)"
              R"("required":true})");
    EXPECT_NE(to_json(r).text().find(
                  R"({"name":"patient_name","description":"Patient name","required":true,)"
                  R"("default_value":null})"),
              std::string::npos);

    auto perio = get_workflow_match_result("system-perio-charting");
    EXPECT_TRUE(perio.matched);
    EXPECT_TRUE(perio.extracted_variables.empty());
    EXPECT_TRUE(perio.missing_variables.empty());
}

TEST(WorkflowListing, ResultTextsKeepTheirDeclaredKeyOrder) {
    wf::ScopedSystemWorkflowsForTest list(sample_list());
    auto r = get_workflow_match_result("patient-search");
    r.missing_variables.resize(1);
    EXPECT_EQ(json::to_text(r),
              R"({"matched":true,"workflow":{"id":"patient-search","name":"Name of )"
              R"(patient-search","description":"Does patient-search","trigger_patterns":)"
              R"(["find patient","perio"],"step_count":0,"variable_count":4,"success_count":0,)"
              R"("failure_count":0,"requires_note_template":false},"workflow_id":)"
              R"("patient-search","extracted_variables":{"scope":"all"},"missing_variables":)"
              R"([{"name":"patient_name","description":"Patient name","required":true,)"
              R"("default_value":null}],"confidence":1.0,"error":null})");
    wf::executor::WorkflowRunResult run{false,
                                        "w",
                                        "W",
                                        0,
                                        1,
                                        12,
                                        std::string("boom"),
                                        {{0, "Click OK", "Click", false, std::string("boom"), 3}}};
    EXPECT_EQ(json::to_text(run),
              R"({"success":false,"workflow_id":"w","workflow_name":"W","steps_executed":0,)"
              R"("total_steps":1,"duration_ms":12,"error_message":"boom","step_results":)"
              R"([{"step_index":0,"description":"Click OK","action":"Click","success":false,)"
              R"("error_message":"boom","duration_ms":3}]})");
    EXPECT_EQ(json::to_text(wf::parser::ParsedCommand{"p", "P", {}, 0.7f}),
              R"({"workflow_id":"p","workflow_name":"P","variables":{},"confidence":0.7})");
}

TEST(WorkflowListing, ParseCommandUsesTheStateSummaries) {
    wf::ScopedSystemWorkflowsForTest list(sample_list());
    WorkflowState state;
    auto parsed = parse_command(state, "perio chart upper jaw").value();
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->workflow_id, "system-perio-charting");
    EXPECT_EQ(to_json(*parsed).text(),
              R"({"workflow_id":"system-perio-charting","workflow_name":"Name of )"
              R"(system-perio-charting","variables":{"value":"upper jaw"},"confidence":0.9})");
    EXPECT_FALSE(parse_command(state, "   ").value());
}

// ---- match_system_command over scripted model replies ----

struct MatchCase {
    const char* name;
    std::vector<std::string> replies;  // intent reply, then the extraction reply
    const char* input;
    bool matched;
    const char* workflow_id;
    float confidence;
    std::map<std::string, std::string> extracted;
    std::vector<std::string> missing;
    const char* error;
    const char* log;  // a line that must have been logged
};

TEST(MatchSystemCommand, RepliesTable) {
    wf::ScopedSystemWorkflowsForTest list(sample_list());
    using Map = std::map<std::string, std::string>;
    const MatchCase cases[] = {
        {"valid",
         {R"({"workflow_id": "patient-search", "confidence": 0.7})",
          R"({"patient_name": "Ann", "must": ""})"},
         "look up Ann",
         true,
         "patient-search",
         0.7f,
         Map{{"patient_name", "Ann"}, {"must", ""}, {"scope", "all"}},
         {},
         nullptr,
         "[IntentLLM] Matched: workflow_id=\"patient-search\" confidence=0.7"},
        {"fenced",
         {"```json\n{\"workflow_id\": \"system-perio-charting\", \"confidence\": 0.1}\n```", "{}"},
         "chart the gums",
         true,
         "system-perio-charting",
         0.1f,
         Map{},
         {},
         nullptr,
         nullptr},
        {"prose around json",
         {"Sure! {\"workflow_id\": \"patient-search\"} is my answer",
          "Here: {\"patient_name\": \"Bo\", \"scope\": \"mine\", \"extra\": \"kept\"}"},
         "find Bo",
         true,
         "patient-search",
         0.8f,
         Map{{"patient_name", "Bo"}, {"scope", "mine"}, {"extra", "kept"}},
         {"must"},
         nullptr,
         nullptr},
        {"unknown id falls back to keywords",
         {R"({"workflow_id": "Patient-Search"})", "{}"},
         "please find patient Kim",
         true,
         "patient-search",
         0.85f,
         Map{{"scope", "all"}},
         {"patient_name", "must"},
         nullptr,
         "[IntentMatch] LLM returned unknown workflow_id=\"Patient-Search\", trying keywords"},
        {"null text",
         {R"({"workflow_id": "null", "confidence": 0.9})", "{}"},
         "perio charting",
         true,
         "system-perio-charting",
         1.0f,
         Map{},
         {},
         nullptr,
         "[IntentMatch] LLM says no workflow matches, trying keywords"},
        {"json null and no pattern",
         {R"({"workflow_id": null})"},
         "what time is it",
         false,
         nullptr,
         0.0f,
         Map{},
         {},
         "No matching workflow found",
         "[IntentLLM] No workflow matched"},
        {"number id",
         {R"({"workflow_id": 5})", "{}"},
         "perio please",
         true,
         "system-perio-charting",
         0.95f,
         Map{},
         {},
         nullptr,
         nullptr},
        {"garbage",
         {"I cannot help with that", "{}"},
         "perio please",
         true,
         "system-perio-charting",
         0.95f,
         Map{},
         {},
         nullptr,
         "[IntentMatch] LLM classification failed: No JSON found in LLM response, trying keywords"},
        {"unreadable confidence",
         {R"({"workflow_id": "patient-search", "confidence": "high"})", "{}"},
         "find patient",
         true,
         "patient-search",
         1.0f,
         Map{{"scope", "all"}},
         {"patient_name", "must"},
         nullptr,
         "Failed to parse intent JSON: "},
        {"confidence beyond a 32-bit float",
         {R"({"workflow_id": "patient-search", "confidence": 1e39})", "{}"},
         "find patient",
         true,
         "patient-search",
         1.0f,
         Map{{"scope", "all"}},
         {"patient_name", "must"},
         nullptr,
         "Failed to parse intent JSON: invalid value: floating point `1e39`, expected f32"},
        {"member given twice",
         {R"({"workflow_id": "patient-search", "workflow_id": "x"})", "{}"},
         "perio chart",
         true,
         "system-perio-charting",
         1.0f,
         Map{},
         {},
         nullptr,
         "Failed to parse intent JSON: duplicate field `workflow_id`"},
        {"extraction with a number falls back to keywords",
         {R"({"workflow_id": "patient-search"})", R"({"patient_name": "Ann", "must": 3})"},
         "find patient called Ann",
         true,
         "patient-search",
         0.8f,
         Map{{"patient_name", "Ann"}, {"must", "Ann"}, {"scope", "all"}},
         {},
         nullptr,
         "falling back to simple extraction"},
        {"extraction without json",
         {R"({"workflow_id": "patient-search"})", "no values"},
         "find patient named Jo",
         true,
         "patient-search",
         0.8f,
         Map{{"patient_name", "Jo"}, {"must", "Jo"}, {"scope", "all"}},
         {},
         nullptr,
         "Variable extraction failed: No JSON found in response, using simple fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<StandInProvider>();
        UseStandIn use(provider);
        for (const auto& r : c.replies)
            provider->push_text(r);
        base::log::ScopedCapture logs;
        auto r = match_system_command(c.input);
        EXPECT_EQ(r.matched, c.matched);
        EXPECT_EQ(r.workflow_id,
                  c.workflow_id ? std::optional<std::string>(c.workflow_id) : std::nullopt);
        EXPECT_FLOAT_EQ(r.confidence, c.confidence);
        EXPECT_EQ(r.extracted_variables, c.extracted);
        std::vector<std::string> missing;
        for (const auto& v : r.missing_variables)
            missing.push_back(v.name);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(r.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
        if (c.log) {
            EXPECT_TRUE(logs.contains(c.log)) << c.log;
        }
        EXPECT_EQ(r.workflow.has_value(), c.matched);
    }
}

TEST(MatchSystemCommand, RequestsAndFallbacksWithoutAModel) {
    wf::ScopedSystemWorkflowsForTest list(sample_list());
    {
        auto provider = std::make_shared<StandInProvider>();
        UseStandIn use(provider);
        auto r = match_system_command("  \t ");
        EXPECT_EQ(r.error, "Empty input");
        EXPECT_TRUE(provider->requests().empty());

        provider->push_text(R"({"workflow_id": "patient-search"})");
        provider->push_text("{}");
        (void)match_system_command("  find Ann  ");
        const auto requests = provider->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].max_tokens, 128u);
        EXPECT_EQ(requests[0].system, std::string(wf::parser::INTENT_SYSTEM_PROMPT));
        EXPECT_TRUE(requests[0].prompt.starts_with("User message: \"find Ann\"\n\n"));
        EXPECT_EQ(requests[1].max_tokens, 256u);
        EXPECT_EQ(requests[1].system, std::string(wf::parser::VARIABLE_EXTRACTION_SYSTEM_PROMPT));
        EXPECT_TRUE(requests[1].prompt.starts_with("User command: find Ann\n\n"));
    }
    // No provider at all: keywords choose and fill.
    llm::ScopedProviderFactoryForTest none(
        [] { return llm::ProviderResult(err(std::string("Unsupported LLM_PROVIDER: openai"))); });
    base::log::ScopedCapture logs;
    auto r = match_system_command("find patient named Lee");
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.workflow_id, "patient-search");
    EXPECT_EQ(r.extracted_variables.at("patient_name"), "Lee");
    EXPECT_TRUE(
        logs.contains("[IntentMatch] LLM classification failed: LLM Client could not be "
                      "created: Unsupported LLM_PROVIDER: openai, trying keywords"));
    EXPECT_TRUE(
        logs.contains("LLM Client could not be created, falling back to simple extraction"));
}

}  // namespace
}  // namespace kelm::commands::workflow
