#include "workflow/engine.hpp"
#include "support/test_hooks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "support.hpp"
#include "workflow/nodes.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm::workflow::engine {
namespace {

namespace json = base::json;
using namespace nodes;
using testing::App;
using testing::StandInProvider;
using testing::TestRun;
using testing::UseStandIn;
using Lines = std::vector<std::string>;

// A node that fails when it runs, not when it is built: the action name is unknown, which gives a
// StepFailed error.
WorkflowNode failing(const std::string& id) {
    return custom_action_node(id, "no_such_action", "Failing " + id);
}

// Members are built in this order and destroyed in reverse. The run refers to the app, so it must
// come after it. The 10 is the total behind the slash in the progress lines; it is fixed and does
// not follow the size of the tree.
struct EngineTest : ::testing::Test {
    base::ScopedVirtualClock clock;
    App app;
    TestRun run{app, 10};
    Result<void, EngineError> execute(const WorkflowNode& node) {
        return execute_node(node, run.ctx);
    }
};

// A sequence counts as a node itself, so even without children the progress goes from 0 to 1.
TEST_F(EngineTest, EmptySequenceStartsThinksAndCompletes) {
    ASSERT_TRUE(execute(sequence_node("s", "Nothing", {})).ok());
    EXPECT_EQ(app.event_lines(), (Lines{"node_start s | Nothing | 0/10", "thinking Nothing",
                                        "node_complete s | Nothing | 1/10"}));
}

TEST_F(EngineTest, AFailingChildEndsTheSequenceWithItsOwnError) {
    auto outcome = execute(sequence_node(
        "s", "Three", {message_node("m1", "one"), failing("bad"), message_node("m3", "three")}));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(),
              "Step execution failed: Unknown custom action: no_such_action");
    // A failed node has a start but no completion. Neither "bad" nor the sequence around it
    // completes, the count stays at 1 from m1, and m3 never starts.
    EXPECT_EQ(app.event_lines(),
              (Lines{"node_start s | Three | 0/10", "thinking Three",
                     "node_start m1 | Message user: one | 0/10", "thinking Message user: one",
                     "message one", "node_complete m1 | Message user: one | 1/10",
                     "node_start bad | Failing bad | 1/10", "thinking Failing bad"}));
}

// The lookup is case-sensitive: format_perio_data exists, but this spelling is refused.
TEST_F(EngineTest, CustomActionNamesAreExact) {
    auto outcome = execute(custom_action_node("c", "Format_Perio_Data", "Formatting"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), EngineError::StepFailed("Unknown custom action: Format_Perio_Data"));
}

TEST_F(EngineTest, ConditionTakesOneBranchOrNone) {
    context::set_variable(run.ctx, "tree", json::Value("Perio tab"));
    auto cond = condition_node("c", "Check", Condition::contains("tree", "Perio"),
                               set_variable_node("t", "_result", "then", "Then"),
                               set_variable_node("e", "_result", "else", "Else"));
    ASSERT_TRUE(execute(cond).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "_result"), json::Value("then"));
    // Clears the recorded events but not the completed count. The condition and the branch it took
    // made 2, which is why the next condition starts at 2/10.
    app.host().clear_records();

    // A false condition without an else branch is a success that does nothing; only the condition
    // itself is counted.
    auto no_else = condition_node("c2", "Check again", Condition::is_empty("tree"),
                                  message_node("m", "never"), std::nullopt);
    ASSERT_TRUE(execute(no_else).ok());
    EXPECT_EQ(app.event_lines(),
              (Lines{"node_start c2 | Check again | 2/10", "thinking Check again",
                     "thinking 'tree' is not empty -- taking else branch",
                     "node_complete c2 | Check again | 3/10"}));

    // A number has no count, so the condition is an error and not simply false. Neither branch is
    // taken.
    context::set_variable(run.ctx, "n", json::Value(5));
    auto bad = execute(condition_node("c3", "Count", Condition::count_equals("n", 1),
                                      message_node("m", "x"), std::nullopt));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(),
              "Condition evaluation failed: Cannot count variable 'n': Number(5)");
}

TEST_F(EngineTest, MessagesRenderAndSetVariableStoresTheTextAsWritten) {
    context::set_variable(run.ctx, "who", json::Value("Ann"));
    ASSERT_TRUE(execute(sequence_node("s", "S",
                                      {set_variable_node("v", "raw", "{{who}}", "Set raw"),
                                       message_node("m", "Hi {{who}}, {{raw}}")}))
                    .ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "raw"), json::Value("{{who}}"));
    // Rendering is a single pass. {{raw}} is replaced by the stored text {{who}}, and that text is
    // not rendered again, so a value containing braces reaches the message unchanged.
    EXPECT_EQ(app.host().events_named("workflow:message")[0].payload["message"],
              json::Value("Hi Ann, {{who}}"));
}

// Builds a prompt whose question contains {{who}}, so a test can see it rendered by setting that
// variable. The answer is the name of the variable that receives the reply.
WorkflowNode prompt(std::string id, std::string answer,
                    std::optional<std::vector<std::string>> options = std::nullopt) {
    return PromptNode{
        id,          "Asked " + id, "Name for {{who}}?", std::move(answer), std::move(options),
        std::nullopt};
}

TEST_F(EngineTest, PromptAsksBringsUpMainAndStoresTheWholeReply) {
    context::set_variable(run.ctx, "who", json::Value("Ann"));
    // The two-byte é covers bytes 99 and 100, so a preview cut at 100 bytes would split it. The
    // cut moves back to the character's start and keeps 99 letters, while the variable gets all
    // 150 bytes.
    const std::string reply = std::string(99, 'r') + "\xC3\xA9" + std::string(49, 's');
    ASSERT_TRUE(run.sender().try_send(reply).ok());  // queued before the prompt: taken at once
    ASSERT_TRUE(execute(prompt("p", "answer", std::vector<std::string>{"a", "b"})).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value(reply));
    EXPECT_EQ(app.event_lines(),
              (Lines{"node_start p | Waiting for your input... | 0/10",
                     "thinking Waiting for your input...", "prompt Name for Ann?",
                     "thinking User responded: " + std::string(99, 'r') + "...",
                     "node_complete p | Asked p | 1/10"}));
    const auto prompt_event = app.host().events_named("workflow:prompt").at(0).payload;
    EXPECT_EQ(compact_json(prompt_event["options"]), R"(["a","b"])");
    // An unset prompt type is left out of the event altogether, not sent as null.
    EXPECT_FALSE(prompt_event.find("prompt_type"));
    // Unminimizing comes before focusing, so that the window is on screen when it gets the focus.
    EXPECT_EQ(app.host().request_log(), (Lines{"main:unminimize", "main:set_focus"}));
}

// The reply is sent only once the prompt event is visible, so the node has to block on the channel
// instead of finding a queued reply. With plain ASCII the preview holds exactly 100 of the 150
// characters.
TEST_F(EngineTest, PromptWaitsForTheReply) {
    std::thread answer([&] {
        testing::wait_until([&] { return !app.host().events_named("workflow:prompt").empty(); });
        EXPECT_TRUE(run.sender().try_send(std::string(150, 'x')).ok());
    });
    ASSERT_TRUE(execute(prompt("p", "answer")).ok());
    answer.join();
    EXPECT_EQ(context::value_to_text(run.ctx, "answer"), std::string(150, 'x'));
    EXPECT_EQ(app.host().events_named("workflow:thinking").back().payload["text"],
              json::Value("User responded: " + std::string(100, 'x') + "..."));
}

TEST_F(EngineTest, PromptEndsCancelledWhenTheChannelCloses) {
    std::thread cancel([&] {
        testing::wait_until([&] { return !app.host().events_named("workflow:prompt").empty(); });
        // Dropping the sender closes the channel, which wakes the waiting prompt without a reply.
        // The answer variable is then not set at all, not even to empty text.
        run.sender().reset();
    });
    auto outcome = execute(prompt("p", "answer"));
    cancel.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), "Prompt cancelled");
    EXPECT_FALSE(context::get_variable(run.ctx, "answer"));
}

// The flag is looked at before a node announces itself, so there is not even a node_start for the
// outer sequence.
TEST_F(EngineTest, ACancelledRunStopsBeforeItsNextNode) {
    run.ctx.cancelled->store(true);
    auto outcome = execute(sequence_node("s", "S", {message_node("m", "x")}));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), EngineError::PromptCancelled());
    EXPECT_TRUE(app.event_lines().empty());
}

// The index starts at 0. Both loop variables keep their last values after the loop, here "c" and
// 2, as ordinary variables of the run.
TEST_F(EngineTest, LoopOverItemsSetsItemAndIndex) {
    WorkflowNode loop =
        LoopNode{"l",    "Each", LoopSource::literal_items({"a", "b", "c"}),
                 "item", "idx",  Box<WorkflowNode>(message_node("m", "{{idx}}={{item}}"))};
    ASSERT_TRUE(execute(loop).ok());
    Lines messages;
    for (const auto& e : app.host().events_named("workflow:message"))
        messages.push_back(*e.payload["message"].as_string());
    EXPECT_EQ(messages, (Lines{"0=a", "1=b", "2=c"}));
    EXPECT_EQ(*context::get_variable(run.ctx, "item"), json::Value("c"));
    EXPECT_EQ(*context::get_variable(run.ctx, "idx"), json::Value(2));
    EXPECT_EQ(app.event_lines()[1], "thinking Each");
    EXPECT_EQ(app.event_lines()[2], "thinking Iterating over 3 items");
    // Three passes of the message plus the loop itself.
    EXPECT_EQ(run.ctx.completed_nodes, 4u);
}

// The list arrives as JSON text in a string and is parsed once, before the first pass. The body
// overwrites "rows" with an empty list in pass 0, yet the second pass still runs with its own row.
TEST_F(EngineTest, LoopOverAListVariableUsesTheListAsItWasAtTheStart) {
    context::set_variable(run.ctx, "rows", json::Value(R"([{"n":1},{"n":2}])"));
    WorkflowNode loop = LoopNode{
        "l",
        "Rows",
        LoopSource::list_variable("rows"),
        "row",
        std::nullopt,
        Box<WorkflowNode>(sequence_node(
            "b", "Body",
            {set_variable_node("v", "rows", "[]", "Clear"), message_node("m", "{{row}}")}))};
    ASSERT_TRUE(execute(loop).ok());
    EXPECT_EQ(app.host().events_named("workflow:message").size(), 2u);
    EXPECT_EQ(*context::get_variable(run.ctx, "row"), json::Value(json::Object{{"n", 2}}));
    EXPECT_EQ(app.host().events_named("workflow:thinking")[1].payload["text"],
              json::Value("Iterating over 2 items from 'rows'"));

    // Text that does not parse as an array is an error, not a loop with one item or none.
    context::set_variable(run.ctx, "rows", json::Value("not a list"));
    auto bad = execute(loop);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(),
              "Loop error: Variable 'rows' is a string but not a JSON array");
}

TEST_F(EngineTest, LoopOverACount) {
    base::log::ScopedCapture logs;
    // The count may be a number in text form; "3" gives passes 0, 1 and 2, so the variable ends at
    // 2.
    context::set_variable(run.ctx, "n", json::Value("3"));
    WorkflowNode loop = LoopNode{"l", "Count",      LoopSource::count_variable("n"),
                                 "i", std::nullopt, Box<WorkflowNode>(message_node("m", "{{i}}"))};
    ASSERT_TRUE(execute(loop).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "i"), json::Value(2));
    EXPECT_TRUE(logs.contains("[Loop Range] count_variable='n' raw_value=Some(String(\"3\"))"));
    EXPECT_TRUE(logs.contains("[Loop Range] Resolved count=3, will loop 0..3"));
    EXPECT_TRUE(logs.contains("[Loop Range] Iteration 2/3"));

    // Zero passes is a success. The 4 completed nodes before it are the three messages and the
    // loop from the first run.
    context::set_variable(run.ctx, "n", json::Value(0));
    app.host().clear_records();
    ASSERT_TRUE(execute(loop).ok());
    EXPECT_EQ(app.event_lines(),
              (Lines{"node_start l | Count | 4/10", "thinking Count", "thinking Looping 0 times",
                     "node_complete l | Count | 5/10"}));

    // A missing count variable is an error and is not taken as zero. The log line with None is
    // written before the loop gives up.
    WorkflowNode missing = LoopNode{"l", "Count",      LoopSource::count_variable("absent"),
                                    "i", std::nullopt, Box<WorkflowNode>(message_node("m", "x"))};
    auto bad = execute(missing);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "Loop error: Variable 'absent' not found");
    EXPECT_TRUE(logs.contains("[Loop Range] count_variable='absent' raw_value=None"));
}

// Pass 0 takes the else branch and completes. In pass 1 the index equals "1", so the failing
// action runs and ends the loop with i still at 1; pass 2 never starts. The comparison matches the
// number 1 with the text "1".
TEST_F(EngineTest, ALoopStopsAtTheFirstFailingPassAndAtACancel) {
    context::set_variable(run.ctx, "n", json::Value(3));
    WorkflowNode loop = LoopNode{
        "l",
        "Count",
        LoopSource::count_variable("n"),
        "i",
        std::nullopt,
        Box<WorkflowNode>(condition_node("c", "Second?", Condition::equals("i", "1"), failing("f"),
                                         set_variable_node("s", "seen", "{{i}}", "Seen")))};
    auto outcome = execute(loop);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "i"), json::Value(1));
    // The two completions are the set-variable node and the condition around it.
    EXPECT_EQ(app.host().events_named("workflow:node_complete").size(), 2u);  // pass 0 only

    // A cancel after the first pass: no further pass gets an answer.
    app.host().clear_records();
    WorkflowNode prompting =
        LoopNode{"l",    "Ask",        LoopSource::literal_items({"a", "b", "c"}),
                 "item", std::nullopt, Box<WorkflowNode>(prompt("p", "ans"))};
    // One queued reply answers the first prompt at once. Nothing is queued for the second, so it
    // can only end through the cancel.
    ASSERT_TRUE(run.sender().try_send("first").ok());
    std::thread cancel([&] {
        testing::wait_until(
            [&] { return app.host().events_named("workflow:node_complete").size() >= 1; });
        // What a cancel does: the flag, then the channel closes.
        run.ctx.cancelled->store(true);
        // The order matters: with the flag set first, a loop that is between two nodes stops at
        // the flag, and one already waiting in a prompt is woken by the closed channel.
        run.sender().reset();
    });
    auto stopped = execute(prompting);
    cancel.join();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), EngineError::PromptCancelled());
    EXPECT_EQ(context::value_to_text(run.ctx, "ans"), "first");
    // The upper bound allows for both timings. The cancel may come before the second prompt is
    // asked, or while it is waiting; a third prompt is impossible in either case.
    EXPECT_LE(app.host().events_named("workflow:prompt").size(), 2u);
}

// Only spaces become underscores; a tab and a dot stay as they are. Lowercasing reaches beyond
// ASCII, turning Ä into ä.
TEST_F(EngineTest, ActionNodeIdsComeFromTheDescription) {
    EXPECT_EQ(action_node_id("Click OK Button"), "step_click_ok_button");
    EXPECT_EQ(action_node_id("Open Perio Chart.Add"), "step_open_perio_chart.add");
    EXPECT_EQ(action_node_id("Tab\tStays \xC3\x84"), "step_tab\tstays_\xC3\xA4");
}

// ---- sub-workflows ----

Workflow with_root(std::string id, WorkflowNode root) {
    // The name is derived from the id, so the workflow "sub" shows up in the events as "Sub sub".
    Workflow w;
    w.id = std::move(id);
    w.name = "Sub " + w.id;
    w.root = std::move(root);
    return w;
}

// The sub-workflow runs on variables of its own. Only the pairs listed cross over, "patient" going
// in as "name" and "result" coming out as "outcome", so the caller's own "result" survives
// although the sub-workflow sets one. Pairs whose source does not exist are skipped without an
// error and create no variable.
TEST_F(EngineTest, SubWorkflowMapsVariablesInAndOut) {
    ScopedSystemWorkflowsForTest list(
        {with_root("sub", sequence_node("sub-root", "Sub root",
                                        {message_node("m", "name={{name}}"),
                                         set_variable_node("r", "result", "done", "Result"),
                                         set_variable_node("t", "temp", "1", "Temp")}))});
    context::set_variable(run.ctx, "patient", json::Value("Smith"));
    context::set_variable(run.ctx, "result", json::Value("caller's own"));
    WorkflowNode call = SubWorkflowNode{"call",
                                        "Calling",
                                        "sub",
                                        {{"patient", "name"}, {"nope", "x"}},
                                        {{"result", "outcome"}, {"absent", "y"}}};
    ASSERT_TRUE(execute(call).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "outcome"), json::Value("done"));
    EXPECT_EQ(*context::get_variable(run.ctx, "result"), json::Value("caller's own"));
    EXPECT_FALSE(context::get_variable(run.ctx, "temp"));
    EXPECT_FALSE(context::get_variable(run.ctx, "name"));
    EXPECT_FALSE(context::get_variable(run.ctx, "x"));
    EXPECT_FALSE(context::get_variable(run.ctx, "y"));
    const auto lines = app.event_lines();
    EXPECT_EQ(lines[0], "node_start call | Calling | 0/10");
    EXPECT_EQ(lines[1], "thinking Running sub-workflow: sub");
    EXPECT_EQ(lines[2], "thinking Executing sub-workflow: Sub sub");
    EXPECT_EQ(app.host().events_named("workflow:message")[0].payload["message"],
              json::Value("name=Smith"));
    // Progress is shared with the caller: three children, their sequence and the call itself make
    // 5.
    EXPECT_EQ(lines.back(), "node_complete call | Calling | 5/10");
}

TEST_F(EngineTest, SubWorkflowFailuresAndLimits) {
    ScopedSystemWorkflowsForTest list(
        {with_root("asks", prompt("p", "ans")),
         with_root("sets-then-fails",
                   sequence_node("r", "R",
                                 {set_variable_node("v", "left", "behind", "Set"), failing("f")})),
         with_root("loops", SubWorkflowNode{"again", "Again", "loops", {}, {}})});
    auto unknown = execute(SubWorkflowNode{"c", "Call", "missing", {}, {}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().to_string(), "Sub-workflow error: Sub-workflow not found: missing");

    // Closes the channel for the rest of this test, so the prompt in "asks" ends at once as
    // cancelled. That error passes through the call as it is, without being wrapped as a
    // sub-workflow error.
    run.sender().reset();
    auto cancelled = execute(SubWorkflowNode{"c", "Call", "asks", {}, {}});
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), EngineError::PromptCancelled());

    auto failed = execute(SubWorkflowNode{"c", "Call", "sets-then-fails", {}, {}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), EngineError::Kind::StepFailed);
    // The caller's variables are put back only after a success. When the sub-workflow fails, what
    // it had set so far remains in the context.
    EXPECT_EQ(*context::get_variable(run.ctx, "left"), json::Value("behind"));

    // A workflow that calls itself ends at the depth limit instead of exhausting the stack.
    auto deep = execute(SubWorkflowNode{"c", "Call", "loops", {}, {}});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().to_string(),
              "Sub-workflow error: Sub-workflow nesting deeper than 8 levels: loops");
    // The depth counter is lowered on the failing path too. Otherwise later sub-workflow calls in
    // the same run would reach the limit too early.
    EXPECT_EQ(run.ctx.subworkflow_depth, 0u);
}

// ---- LLM nodes ----

WorkflowNode llm(LlmOutputFormat format, std::vector<std::string> images = {}) {
    // The prompt refers to {{notes}} and the reply goes to "answer"; tests vary only the output
    // format and the images.
    LlmNode n;
    n.id = "ask-ai";
    n.description = "Asking";
    n.prompt = "Summarise {{notes}}";
    n.output_variable = "answer";
    n.image_variables = std::move(images);
    n.format = format;
    return n;
}

TEST_F(EngineTest, LlmNodeStoresTheReplyAndCountsTheCall) {
    auto provider = std::make_shared<StandInProvider>("anthropic", "claude-sonnet-4-6");
    UseStandIn use(provider);
    run.ctx.appointment_id = "appt-9";
    context::set_variable(run.ctx, "notes", json::Value("the notes"));
    // The replies are used up in the order they are pushed, one for each execute call below. This
    // one has two spaces on either side of "Hello", which makes the 9 characters in the log line,
    // while the stored text is trimmed.
    provider->push({std::string("  Hello  "), 100, 20, 0.25});
    provider->push({std::string("```json\n{\"a\": 1}\n```"), 1, 2, 0.5});
    provider->push_text("just prose");
    provider->push_text("42");
    provider->push_text("  # Title  ");

    base::log::ScopedCapture logs;
    ASSERT_TRUE(execute(llm(LlmOutputFormat::PlainText)).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value("Hello"));
    // The reply may repeat the patient's data from the prompt: its size only.
    EXPECT_TRUE(logs.contains("[LLM node=ask-ai] Raw response (9 chars)"));
    for (const auto& m : logs.messages()) {
        EXPECT_EQ(m.find("Hello"), std::string::npos) << m;
        EXPECT_EQ(m.find("the notes"), std::string::npos) << m;  // the prompt
    }
    ASSERT_TRUE(execute(llm(LlmOutputFormat::Json)).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value(json::Object{{"a", 1}}));
    // Prose where JSON was asked for does not fail the node. The text is stored as a string and
    // the problem is logged as an error.
    ASSERT_TRUE(execute(llm(LlmOutputFormat::Json)).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value("just prose"));
    EXPECT_FALSE(logs.messages(base::log::Level::Error).empty());
    ASSERT_TRUE(execute(llm(LlmOutputFormat::Json)).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value(42));
    ASSERT_TRUE(execute(llm(LlmOutputFormat::Markdown)).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value("# Title"));

    // All five calls count, including the one whose reply was not JSON. The first two bring their
    // own figures; the three text replies add 10 input tokens each and 0.003 in cost together, so
    // the input sum is 131.
    EXPECT_EQ(run.ctx.usage.llm_calls, 5u);
    EXPECT_EQ(run.ctx.usage.llm_input_tokens, 100u + 1 + 10 + 10 + 10);
    EXPECT_DOUBLE_EQ(run.ctx.usage.llm_cost_usd, 0.25 + 0.5 + 0.003);

    const auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].prompt, "Summarise the notes");
    EXPECT_EQ(requests[0].max_tokens, 32768u);
    EXPECT_FALSE(requests[0].generation_config);
    EXPECT_TRUE(requests[0].images.empty());

    const auto costs = app.host().events_named("cost:event");
    ASSERT_EQ(costs.size(), 5u);
    EXPECT_EQ(costs[0].payload["provider"], json::Value("anthropic"));
    EXPECT_EQ(costs[0].payload["appointmentId"], json::Value("appt-9"));
    EXPECT_EQ(costs[0].payload["metadata"],
              json::Value(json::Object{
                  {"execution_id", "exec-1"}, {"node_id", "ask-ai"}, {"workflow_id", "wf-test"}}));
    const auto lines = app.event_lines();
    EXPECT_EQ(lines[0], "node_start ask-ai | Thinking with AI... | 0/10");
    EXPECT_EQ(lines[2], "thinking Analysis complete, stored as 'answer'");
}

TEST_F(EngineTest, LlmNodeImagesSchemaAndFailures) {
    auto provider = std::make_shared<StandInProvider>();
    UseStandIn use(provider);
    context::set_variable(run.ctx, "shot", json::Value("QUJD"));
    context::set_variable(run.ctx, "num", json::Value(7));
    provider->push_text("one");
    provider->push_text("two");
    provider->push_text("three");
    ASSERT_TRUE(execute(llm(LlmOutputFormat::PlainText, {"shot"})).ok());
    ASSERT_TRUE(execute(llm(LlmOutputFormat::PlainText, {"shot", "num"})).ok());
    // Takes a copy of the node out of the variant so that the schema can be set on it.
    LlmNode with_schema = *llm(LlmOutputFormat::PlainText).as<LlmNode>();
    with_schema.response_schema = json::Value(json::Object{{"type", "object"}});
    ASSERT_TRUE(execute(with_schema).ok());
    EXPECT_EQ(*context::get_variable(run.ctx, "answer"), json::Value("three"));
    const auto requests = provider->requests();
    // A single image gets the smaller token limit, while two images get the same 32768 as the
    // text-only call in the test above.
    EXPECT_EQ(requests[0].max_tokens, 8192u);
    EXPECT_EQ(requests[0].images, (std::vector<std::string>{"QUJD"}));
    EXPECT_EQ(requests[1].max_tokens, 32768u);
    // Image variables are turned into text, so the number 7 is sent as "7" and not refused.
    EXPECT_EQ(requests[1].images, (std::vector<std::string>{"QUJD", "7"}));
    // A response schema asks for JSON from the provider, but the node's own format still decides
    // how the reply is stored; here that is plain text.
    EXPECT_EQ(compact_json(*requests[2].generation_config),
              R"({"responseJsonSchema":{"type":"object"},"responseMimeType":"application/json"})");
    EXPECT_EQ(app.event_lines()[0],
              "node_start ask-ai | Analyzing screenshot(s) with AI... | 0/10");
    EXPECT_EQ(app.event_lines()[2],
              "thinking Sending 1 screenshot(s) to AI for visual analysis...");

    const auto calls_before = provider->requests().size();
    auto missing = execute(llm(LlmOutputFormat::PlainText, {"never_captured"}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(),
              "Variable error: Image variable 'never_captured' not found in context");
    // The images are gathered before the request is made, so a missing one costs no call.
    EXPECT_EQ(provider->requests().size(), calls_before);

    provider->push({err(std::string("API error: 500"))});
    auto failed = execute(llm(LlmOutputFormat::PlainText));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string(), "LLM call failed: API error: 500");
    // A call that fails adds nothing to the usage and sends no cost event; both stay at the three
    // that succeeded.
    EXPECT_EQ(run.ctx.usage.llm_calls, 3u);
    EXPECT_EQ(app.host().events_named("cost:event").size(), 3u);

    llm::ScopedProviderFactoryForTest no_provider(
        [] { return llm::ProviderResult(err(std::string("Unsupported LLM_PROVIDER: openai"))); });
    auto refused = execute(llm(LlmOutputFormat::PlainText));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "LLM call failed: Unsupported LLM_PROVIDER: openai");
}

TEST(ParseLlmJson, ByFormat) {
    EXPECT_EQ(parse_llm_json("  hi  ", LlmOutputFormat::PlainText), json::Value("hi"));
    // Plain text is only trimmed. Even valid JSON stays a string in this format.
    EXPECT_EQ(parse_llm_json(" {\"a\":1} ", LlmOutputFormat::PlainText), json::Value("{\"a\":1}"));
    // The JSON may sit inside prose: the array is cut out and the words around it are dropped.
    EXPECT_EQ(parse_llm_json("Sure: [1, 2] done", LlmOutputFormat::Json),
              json::Value(json::Array{1, 2}));
    // The word null parses as JSON null, so the result is not the text "null". Broken JSON, by
    // contrast, falls back to the trimmed text.
    EXPECT_EQ(parse_llm_json("null", LlmOutputFormat::Json), json::Value());
    EXPECT_EQ(parse_llm_json(" {broken ", LlmOutputFormat::Json), json::Value("{broken"));
    // One object in an array comes alone; two or more stay the array.
    EXPECT_EQ(parse_llm_json("[{\"a\":1}]", LlmOutputFormat::Json),
              json::Value(json::Object{{"a", 1}}));
    EXPECT_EQ(parse_llm_json("[{\"a\":1}, {\"b\":2}]", LlmOutputFormat::Json),
              json::Value(json::Array{json::Object{{"a", 1}}, json::Object{{"b", 2}}}));
}

}  // namespace
}  // namespace kelm::workflow::engine
