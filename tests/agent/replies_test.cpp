/*
 * Checks how free-text model replies become typed step decisions, task analyses and element boxes,
 * and which error text a malformed reply yields. Small helpers splice a JSON fragment into a
 * surrounding reply, so a case shows little more than the part it is about. The two large failure
 * tables share one case type and run through parameterized suites, which compare the decoder's
 * message after its position has been cut off. The formatting tests pin the one-line text of
 * actions and targets, and the tests of accepted forms use that text to compare whole actions at
 * once.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/replies.hpp"

namespace kelm::agent::vision {
namespace {

// The decoder's message without the " at line L column C" that the reader appends.
std::string message_of(const AppError& e) {
    std::string t = e.detail();
    // The search runs from the end, so the same words inside a quoted value earlier in the message
    // stay in place. A text without the marker comes back whole.
    const auto at = t.rfind(" at line ");
    if (at != std::string::npos)
        t.resize(at);
    return t;
}

// `action` is pasted in as raw JSON, so a string must bring its own quotes: `"click"` with quotes
// gives `"action": "click"`. Reasoning and confidence stand before it and are valid, so the first
// thing the decoder can object to is the action itself.
std::string step_with_action(std::string_view action) {
    return std::string(R"({"reasoning": "r", "confidence": 0.9, "action": )")
        .append(action)
        .append("}");
}

// The order of the names is part of the expected message, since the text is compared as a whole
// after "unknown variant ..., expected ".
constexpr std::string_view kTwelve =
    "one of `click`, `double_click`, `right_click`, `type`, `key_combo`, `scroll`, `wait`, "
    "`launch_app`, `focus_window`, `done`, `error`, `ask_user`";
// Here the order matters beyond the message: a target's tag may also be a number that counts
// through this list. 0 reads as `by_name`, and 5 is the first number out of range.
constexpr std::string_view kFiveTargets =
    "one of `by_name`, `by_automation_id`, `by_coordinates`, `by_description`, `by_index`";

// The cut only looks for the two outer braces and does not check that the text between them
// balances or parses. Judging that is left to the decoder.
TEST(ExtractJsonObject, CutsFromFirstOpeningToLastClosingBrace) {
    EXPECT_EQ(extract_json_object("Sure: {\"a\": 1} hope it helps"), "{\"a\": 1}");
    // The code fence falls away without special handling, because it lies outside the braces. The
    // nested object shows why the last closing brace counts and not the first.
    EXPECT_EQ(extract_json_object("```json\n{\"a\": {}}\n```"), "{\"a\": {}}");
    EXPECT_EQ(extract_json_object("no braces"), std::nullopt);
    EXPECT_EQ(extract_json_object("only { open"), std::nullopt);
    // Both braces are present, but the last closing one comes before the first opening one, so
    // there is no span to cut.
    EXPECT_EQ(extract_json_object("} then {"), std::nullopt);
}

// The action carries a `confidence` of 0.3 that is an unknown key at that level and must not
// replace the record's own value of 1. Its `type` comes last, so `result` is met before the
// decoder knows which action it belongs to.
TEST(ParseVlmResponse, ReadsADecisionWithExtraKeysAndAnIntegerConfidence) {
    auto r = parse_vlm_response(
        R"(Here: {"extra": [1, {"x": 2}], "reasoning": "done now", "confidence": 1,
           "action": {"result": "ok", "confidence": 0.3, "type": "done"}} bye)");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->reasoning, "done now");
    EXPECT_EQ(r->confidence, 1.0f);
    // The reply has no `next_expected_state`. The field is optional, so its absence gives an empty
    // value and no error.
    EXPECT_FALSE(r->next_expected_state);
    // A fatal check, because `std::get` on the next line throws when another alternative is held.
    ASSERT_TRUE(std::holds_alternative<action::Done>(r->action));
    EXPECT_EQ(std::get<action::Done>(r->action).result, "ok");
}

TEST(ParseVlmResponse, NoObjectAndTrailingTextFailWithTheirTexts) {
    // Without braces the reply fails before any decoding starts, so the message has neither the
    // parse prefix nor a position.
    auto none = parse_vlm_response("I cannot see anything");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "VLM API error: No JSON found in response");

    // The cut runs from the first opening to the last closing brace and so takes in both objects
    // and the word between them. The first object is complete, with its action in array form, and
    // what follows it is refused as trailing characters.
    auto two = parse_vlm_response(
        R"({"reasoning": "a", "action": ["done", "x"], "confidence": 1} and {"b": 1})");
    ASSERT_FALSE(two);
    // `rfind(text, 0)` can match only at position 0, which makes it a prefix test: 0 on a match,
    // `npos` otherwise. The column number after the prefix is left open.
    EXPECT_EQ(two.error().detail().rfind(
                  "Failed to parse VLM response: trailing characters at line 1 column ", 0),
              0u)
        << two.error().detail();
}

// `reply` is the complete text given to the parser. `message` is the decoder's part alone, without
// the parser's own prefix and without the position. `name` only labels the output when a check
// fails. Both failure suites use this type, and each adds the prefix of its own parser.
struct DecodeCase {
    const char* name;
    std::string reply;
    std::string message;
};

class StepDecisionFailures : public ::testing::TestWithParam<DecodeCase> {};

// The expected messages also fix which fault wins. The decoder reports the first fault it reaches,
// so `{"reasoning": null}` complains about the null and not about the absent action. An absent
// field can only be noticed at the end of its object, so a wrong value or a duplicate key is
// reported ahead of it.
TEST_P(StepDecisionFailures, FailWithTheDecoderText) {
    const auto& c = GetParam();
    auto r = parse_vlm_response(c.reply);
    ASSERT_FALSE(r) << c.name;
    // The kind is checked apart from the text, because `detail()` starts with the parse prefix and
    // does not show the kind.
    EXPECT_EQ(r.error().kind(), AppError::Kind::VlmApi);
    EXPECT_EQ(r.error().detail().rfind("Failed to parse VLM response: ", 0), 0u);
    EXPECT_EQ(message_of(r.error()), "Failed to parse VLM response: " + c.message) << c.name;
    // `message_of` also accepts a text without a position, so the comparison above would not
    // notice a lost one. This check requires it.
    EXPECT_NE(r.error().detail().find(" at line "), std::string::npos) << c.name;
}

// Array forms count their fields without the tag: `["scroll", [0, "a"]]` has length 1 where 3 are
// needed, and `["done", "a", "b"]` has length 2 where 1 is. A whole number outside the field's
// range is an invalid value, as with 2147483648, one above the largest 32-bit signed number, while
// 3.0 is an invalid type even though it has no fraction. Keys and tags are case-sensitive:
// `Reasoning` is skipped as an unknown key, so `reasoning` counts as missing. An unknown target
// tag is reported even when an earlier field has the wrong type.
const DecodeCase kStepCases[] = {
    // the record
    {"empty object", "{}", "missing field `reasoning`"},
    {"no action", R"({"reasoning": "r", "confidence": 1})", "missing field `action`"},
    {"capital key",
     R"({"Reasoning": "r", "action": {"type": "done", "result": ""}, "confidence": 1})",
     "missing field `reasoning`"},
    {"reasoning twice", R"({"reasoning": "r", "reasoning": "r"})", "duplicate field `reasoning`"},
    {"reasoning null", R"({"reasoning": null})", "invalid type: null, expected a string"},
    {"confidence string", R"({"reasoning": "r", "confidence": "0.9"})",
     "invalid type: string \"0.9\", expected f32"},
    {"next state number",
     R"({"reasoning": "r", "action": {"type": "done", "result": ""}, "confidence": 1, "next_expected_state": 3})",
     "invalid type: integer `3`, expected a string"},
    // actions
    {"action string", step_with_action(R"("click")"),
     "invalid type: string \"click\", expected internally tagged enum AgentAction"},
    {"action null", step_with_action("null"),
     "invalid type: null, expected internally tagged enum AgentAction"},
    {"tag Click", step_with_action(R"({"type": "Click"})"),
     "unknown variant `Click`, expected " + std::string(kTwelve)},
    {"tag number", step_with_action(R"({"type": 5})"),
     "invalid type: integer `5`, expected variant identifier"},
    {"tag twice", step_with_action(R"({"type": "done", "type": "done"})"),
     "duplicate field `type`"},
    {"no tag", step_with_action(R"({"result": "x"})"), "missing field `type`"},
    {"empty array", step_with_action("[]"), "missing field `type`"},
    {"click without target", step_with_action(R"({"type": "click"})"), "missing field `target`"},
    {"type without clear_first",
     step_with_action(
         R"({"type": "type", "target": {"type": "by_name", "name": "a"}, "text": "x"})"),
     "missing field `clear_first`"},
    {"error without recoverable", step_with_action(R"({"type": "error", "message": "m"})"),
     "missing field `recoverable`"},
    {"scroll missing two", step_with_action(R"({"type": "scroll", "target": [0, "a"]})"),
     "missing field `direction`"},
    {"arguments array",
     step_with_action(R"({"type": "launch_app", "app_name": "N", "arguments": []})"),
     "invalid type: sequence, expected a string"},
    {"result twice", step_with_action(R"({"type": "done", "result": "a", "result": "a"})"),
     "duplicate field `result`"},
    {"amount float",
     step_with_action(
         R"({"type": "scroll", "target": [0, "a"], "direction": "up", "amount": 3.0})"),
     "invalid type: floating point `3.0`, expected i32"},
    {"amount too large",
     step_with_action(
         R"({"type": "scroll", "target": [0, "a"], "direction": "up", "amount": 2147483648})"),
     "invalid value: integer `2147483648`, expected i32"},
    {"milliseconds negative", step_with_action(R"({"type": "wait", "milliseconds": -1})"),
     "invalid value: integer `-1`, expected u32"},
    {"clear_first string",
     step_with_action(R"({"type": "type", "target": [0, "a"], "text": "", "clear_first": "true"})"),
     "invalid type: string \"true\", expected a boolean"},
    {"clear_first null",
     step_with_action(R"({"type": "type", "target": [0, "a"], "text": "", "clear_first": null})"),
     "invalid type: null, expected a boolean"},
    {"direction upper case",
     step_with_action(
         R"({"type": "scroll", "target": [0, "a"], "direction": "DOWN", "amount": 1})"),
     "unknown variant `DOWN`, expected one of `up`, `down`, `left`, `right`"},
    {"direction two keys",
     step_with_action(
         R"({"type": "scroll", "target": [0, "a"], "direction": {"up": null, "down": null}, "amount": 1})"),
     "invalid value: map, expected map with a single key"},
    {"direction number",
     step_with_action(R"({"type": "scroll", "target": [0, "a"], "direction": 1, "amount": 1})"),
     "invalid type: integer `1`, expected string or map"},
    {"direction unit value",
     step_with_action(
         R"({"type": "scroll", "target": [0, "a"], "direction": {"up": 1}, "amount": 1})"),
     "invalid type: integer `1`, expected unit"},
    {"array too short", step_with_action(R"(["scroll", [0, "a"]])"),
     "invalid length 1, expected struct variant AgentAction::Scroll with 3 elements"},
    {"array too long", step_with_action(R"(["done", "a", "b"])"),
     "invalid length 2, expected 1 element in sequence"},
    // targets
    {"target string", step_with_action(R"({"type": "click", "target": "Save"})"),
     "invalid type: string \"Save\", expected internally tagged enum ElementTarget"},
    {"target tag ByName",
     step_with_action(R"({"type": "click", "target": {"name": 5, "type": "ByName"}})"),
     "unknown variant `ByName`, expected " + std::string(kFiveTargets)},
    {"target tag 5", step_with_action(R"({"type": "click", "target": {"type": 5}})"),
     "invalid value: integer `5`, expected variant index 0 <= i < 5"},
    {"target tag -1", step_with_action(R"({"type": "click", "target": {"type": -1}})"),
     "invalid type: integer `-1`, expected variant identifier"},
    {"target tag 1.0", step_with_action(R"({"type": "click", "target": {"type": 1.0}})"),
     "invalid type: floating point `1.0`, expected variant identifier"},
    {"target Name",
     step_with_action(R"({"type": "click", "target": {"type": "by_name", "Name": "S"}})"),
     "missing field `name`"},
    {"target by_index", step_with_action(R"({"type": "click", "target": {"type": "by_index"}})"),
     "missing field `control_type`"},
    {"target y only",
     step_with_action(R"({"type": "click", "target": {"type": "by_coordinates", "y": 5}})"),
     "missing field `x`"},
    {"target name twice",
     step_with_action(
         R"({"type": "click", "target": {"type": "by_name", "name": "a", "name": "a"}})"),
     "duplicate field `name`"},
    {"target name null",
     step_with_action(R"({"type": "click", "target": {"type": "by_name", "name": null}})"),
     "invalid type: null, expected a string"},
    {"target x too large",
     step_with_action(
         R"({"type": "click", "target": {"type": "by_coordinates", "x": 2147483648, "y": 0}})"),
     "invalid value: integer `2147483648`, expected i32"},
    {"target index negative",
     step_with_action(
         R"({"type": "click", "target": {"type": "by_index", "control_type": "B", "index": -1}})"),
     "invalid value: integer `-1`, expected u64"},
    {"target index string",
     step_with_action(
         R"({"type": "click", "target": {"type": "by_index", "control_type": "B", "index": "1"}})"),
     "invalid type: string \"1\", expected u64"},
    {"target array short", step_with_action(R"({"type": "click", "target": ["by_name"]})"),
     "invalid length 0, expected struct variant ElementTarget::ByName with 1 element"},
    {"target array long",
     step_with_action(R"({"type": "click", "target": ["by_coordinates", 1, 2, 3]})"),
     "invalid length 3, expected 2 elements in sequence"},
    {"target empty array", step_with_action(R"({"type": "click", "target": []})"),
     "missing field `type`"},
    {"target tag twice",
     step_with_action(
         R"({"type": "click", "target": {"type": "by_name", "type": "by_name", "name": "a"}})"),
     "duplicate field `type`"},
    {"target tag boolean", step_with_action(R"({"type": "click", "target": {"type": true}})"),
     "invalid type: boolean `true`, expected variant identifier"},
    {"target x float",
     step_with_action(
         R"({"type": "click", "target": {"type": "by_coordinates", "x": 100.0, "y": 0}})"),
     "invalid type: floating point `100.0`, expected i32"},
    {"target array one-text long",
     step_with_action(R"({"type": "click", "target": ["by_name", "a", "b"]})"),
     "invalid length 2, expected 1 element in sequence"},
    // more of the action and record forms
    {"action array two-field long", step_with_action(R"(["error", "m", true, 3])"),
     "invalid length 3, expected 2 elements in sequence"},
    {"milliseconds fraction", step_with_action(R"({"type": "wait", "milliseconds": 1.5})"),
     "invalid type: floating point `1.5`, expected u32"},
    {"direction empty map",
     step_with_action(R"({"type": "scroll", "target": [0, "a"], "direction": {}, "amount": 1})"),
     "invalid value: map, expected map with a single key"},
    {"direction unknown key",
     step_with_action(
         R"({"type": "scroll", "target": [0, "a"], "direction": {"sideways": null}, "amount": 1})"),
     "unknown variant `sideways`, expected one of `up`, `down`, `left`, `right`"},
    {"unclosed object", R"({"reasoning": "r", "x": {})", "EOF while parsing an object"},
    {"missing colon", R"({"reasoning" "r"})", "expected `:`"},
    {"nested too deep",
     R"({"extra": )" + std::string(130, '[') + std::string(130, ']') + R"(, "reasoning": "r"})",
     "recursion limit exceeded"},
};

// GoogleTest numbers the generated tests by their place in the table, so a case inserted in the
// middle shifts the number of those after it. The case name in the failure output stays the same.
INSTANTIATE_TEST_SUITE_P(All, StepDecisionFailures, ::testing::ValuesIn(kStepCases));

// Actions with several fields are compared through their formatted text, which covers the kind and
// the fields in one check. Where a single field counts, it is read from the variant directly.
TEST(ParseVlmResponse, ReadsTheAcceptedActionForms) {
    // An optional text may be null or left out, with the same result: `arguments` is null here,
    // `executable` is not given, and both come out as `None`.
    auto launch = parse_vlm_response(
        step_with_action(R"({"type": "launch_app", "app_name": "Notepad", "arguments": null})"));
    ASSERT_TRUE(launch) << launch.error().to_string();
    EXPECT_EQ(format_agent_action(launch->action),
              "LaunchApp { app_name: \"Notepad\", executable: None, arguments: None }");

    // The tag comes last, so the fields before it must be kept until the kind is known. The
    // direction is a one-key map whose value is an empty object, which counts as no value, unlike
    // the 1 in `{"up": 1}` that the failure table refuses. The target is positional: tag, control
    // type, index. The amount is signed, so -3 is kept.
    auto scroll = parse_vlm_response(step_with_action(
        R"({"amount": -3, "direction": {"down": {}}, "target": ["by_index", "Button", 1], "type": "scroll"})"));
    ASSERT_TRUE(scroll) << scroll.error().to_string();
    EXPECT_EQ(format_agent_action(scroll->action),
              "Scroll { target: ByIndex { control_type: \"Button\", index: 1 }, direction: Down, "
              "amount: -3 }");

    // Tag 0 selects the first target kind, `by_name`. `automation_id` is a field of another kind,
    // so it is skipped here like any unknown key.
    auto tagged_by_number = parse_vlm_response(step_with_action(
        R"({"type": "click", "target": {"type": 0, "name": "Save", "automation_id": "x"}})"));
    ASSERT_TRUE(tagged_by_number) << tagged_by_number.error().to_string();
    EXPECT_EQ(format_agent_action(tagged_by_number->action),
              "Click { target: ByName { name: \"Save\" } }");

    // In array form the first element is the tag and the rest fill the fields in order, so the
    // second element becomes `result`.
    auto done_array = parse_vlm_response(step_with_action(R"(["done", "all good"])"));
    ASSERT_TRUE(done_array);
    EXPECT_EQ(std::get<action::Done>(done_array->action).result, "all good");

    // 4294967295 is 2^32 - 1, the largest number a 32-bit unsigned field can hold. It must arrive
    // unchanged, while the -1 in the failure table is out of range.
    auto wait_max =
        parse_vlm_response(step_with_action(R"({"type": "wait", "milliseconds": 4294967295})"));
    ASSERT_TRUE(wait_max);
    EXPECT_EQ(std::get<action::Wait>(wait_max->action).milliseconds, 4294967295u);
}

// Texts are quoted and escaped, numbers and booleans stand bare, and an optional text shows as
// `Some("...")` or `None`. A target is written inside its action in the same form that it has on
// its own.
TEST(FormatAgentAction, QuotesAndEscapesTexts) {
    AgentAction a = action::Type{ByAutomationId{"txtPatientName"}, "John Doe", true};
    EXPECT_EQ(format_agent_action(a),
              "Type { target: ByAutomationId { automation_id: \"txtPatientName\" }, text: \"John "
              "Doe\", clear_first: true }");
    EXPECT_EQ(format_agent_action(
                  action::Type{ByCoordinates{-20, 300}, "a\"b\nc\xC3\xA9 e\xCC\x81", false}),
              "Type { target: ByCoordinates { x: -20, y: 300 }, text: \"a\\\"b\\nc\xC3\xA9 "
              "e\\u{301}\", clear_first: false }");
    EXPECT_EQ(format_agent_action(action::KeyCombo{"ctrl+s"}), "KeyCombo { keys: \"ctrl+s\" }");
    EXPECT_EQ(format_agent_action(action::Wait{500}), "Wait { milliseconds: 500 }");
    // One optional text is set and the other is not, so a single line shows both notations.
    EXPECT_EQ(
        format_agent_action(action::LaunchApp{"Notepad", "notepad.exe", std::nullopt}),
        "LaunchApp { app_name: \"Notepad\", executable: Some(\"notepad.exe\"), arguments: None }");
    EXPECT_EQ(format_agent_action(action::FocusWindow{"Chrome"}),
              "FocusWindow { window_title_contains: \"Chrome\" }");
    EXPECT_EQ(format_agent_action(action::Error{"m", true}),
              "Error { message: \"m\", recoverable: true }");
    EXPECT_EQ(format_element_target(ByDescription{"Save button"}),
              "ByDescription { description: \"Save button\" }");
}

// ---- task analysis ---------------------------------------------------------------------------

std::string analysis(std::string_view app, std::string_view rest) {
    // Both parts are raw JSON. `rest` must begin with its own comma, as in `, "confidence": 1.5`,
    // and the closing brace is added here.
    return std::string(R"({"target_application": )").append(app).append(rest).append("}");
}
// Completes a valid record after the application. The confidence of 1.5 lies above 1 and is
// expected back as it is: decoding neither clamps nor refuses it.
constexpr std::string_view kRest =
    R"(, "task_summary": "s", "requires_app_launch": true, "initial_steps": [], "confidence": 1.5)";

TEST(ParseTaskAnalysis, ReadsTheRecordWithOptionalTextsAbsentOrEmpty) {
    // `executable` is left out while `window_title_hint` is an empty text, and the two must stay
    // distinct: the first gives no value, the second a value that happens to be empty.
    auto r = parse_task_analysis(analysis(
        R"({"name": "Notepad", "app_type": "text_editor", "window_title_hint": ""})", kRest));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->target_application.name, "Notepad");
    EXPECT_FALSE(r->target_application.executable);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(r->target_application.window_title_hint);
    EXPECT_EQ(*r->target_application.window_title_hint, "");
    EXPECT_EQ(r->target_application.app_type, AppType::TextEditor);
    // 1.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(r->confidence, 1.5f);
    EXPECT_TRUE(r->initial_steps.empty());

    // The positional form has no tag, unlike an action or a target: it starts with the name and
    // ends with the type. The two optional texts between them cannot be left out, so null holds
    // their places.
    auto arr = parse_task_analysis(analysis(R"(["Word", null, null, "office"])", kRest));
    ASSERT_TRUE(arr) << arr.error().to_string();
    EXPECT_EQ(arr->target_application.app_type, AppType::Office);

    // The type may also be a one-key map with a null value, which means the same as the plain text
    // `"custom"`.
    auto unit =
        parse_task_analysis(analysis(R"({"name": "X", "app_type": {"custom": null}})", kRest));
    ASSERT_TRUE(unit) << unit.error().to_string();
    EXPECT_EQ(unit->target_application.app_type, AppType::Custom);
}

class TaskAnalysisFailures : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TaskAnalysisFailures, FailWithTheDecoderText) {
    const auto& c = GetParam();
    auto r = parse_task_analysis(c.reply);
    ASSERT_FALSE(r) << c.name;
    // Here the position is cut off if present but not required, and the error kind is not
    // compared.
    EXPECT_EQ(message_of(r.error()), "Failed to parse task analysis: " + c.message) << c.name;
}

// Must stay above the table. Both are built at startup in the order they stand in the file, and
// the table's entries read this string.
const std::string kApp = R"({"name": "N", "app_type": "office"})";
// With both summary and confidence absent, the summary is the one named. A wrong type is reported
// although other fields are still missing: `"confidence": "0.9"` fails on the string and not on
// the absent summary. Two messages differ from those of the step decision. An empty object as
// `app_type` gives `expected value`, where a direction asks for a map with a single key. An
// application array with a fifth element fails with `trailing characters`, where a long action
// array reports its length.
const DecodeCase kAnalysisCases[] = {
    {"summary and confidence missing",
     analysis(kApp, R"(, "requires_app_launch": true, "initial_steps": [])"),
     "missing field `task_summary`"},
    {"confidence missing",
     analysis(kApp, R"(, "task_summary": "s", "requires_app_launch": true, "initial_steps": [])"),
     "missing field `confidence`"},
    {"confidence string", analysis(kApp, R"(, "confidence": "0.9")"),
     "invalid type: string \"0.9\", expected f32"},
    {"launch string", analysis(kApp, R"(, "requires_app_launch": "true")"),
     "invalid type: string \"true\", expected a boolean"},
    {"steps null", analysis(kApp, R"(, "initial_steps": null)"),
     "invalid type: null, expected a sequence"},
    {"step number", analysis(kApp, R"(, "initial_steps": [1])"),
     "invalid type: integer `1`, expected a string"},
    {"name capital", analysis(R"({"Name": "N", "app_type": "office"})", kRest),
     "missing field `name`"},
    {"name twice", analysis(R"({"name": "N", "name": "N"})", kRest), "duplicate field `name`"},
    {"app_type missing", analysis(R"({"name": "N"})", kRest), "missing field `app_type`"},
    {"app_type Browser", analysis(R"({"name": "N", "app_type": "Browser"})", kRest),
     "unknown variant `Browser`, expected one of `browser`, `text_editor`, `file_explorer`, "
     "`office`, `custom`"},
    {"app_type null", analysis(R"({"name": "N", "app_type": null})", kRest), "expected value"},
    {"app_type unit value", analysis(R"({"name": "N", "app_type": {"custom": 1}})", kRest),
     "invalid type: integer `1`, expected unit"},
    {"application string", analysis(R"("Notepad")", kRest),
     "invalid type: string \"Notepad\", expected struct TargetApplication"},
    {"application array short", analysis(R"(["N"])", kRest),
     "invalid length 1, expected struct TargetApplication with 4 elements"},
    {"application array long", analysis(R"(["N", null, null, "office", 5])", kRest),
     "trailing characters"},
    {"executable number",
     analysis(R"({"name": "N", "executable": 1, "app_type": "office"})", kRest),
     "invalid type: integer `1`, expected a string"},
    {"app_type empty object", analysis(R"({"name": "N", "app_type": {}})", kRest),
     "expected value"},
    {"application array trailing comma", analysis(R"(["N", null, null, "office",])", kRest),
     "trailing comma"},
    {"missing colon", R"({"target_application" {}})", "expected `:`"},
    {"unclosed", R"({"task_summary": "s", "x": {})", "EOF while parsing an object"},
};

INSTANTIATE_TEST_SUITE_P(All, TaskAnalysisFailures, ::testing::ValuesIn(kAnalysisCases));

// ---- element location ------------------------------------------------------------------------

TEST(ParseElementLocation, ReadsAndRejectsBoxes) {
    // The unknown key `more` is skipped, and the width comes back as sent.
    auto ok = parse_element_location(
        R"({"x": 100, "y": 200, "width": 101, "height": 31, "confidence": 0.9, "description": "d", "more": 1})");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->width, 101);

    // A bad value again wins over missing fields: `{"x": 2147483648}` reports the range and not
    // the absent `y`. The number fields differ in what they take: `confidence` accepts the whole
    // number 0 or 1, but `x` refuses the fraction in 100.5.
    struct Case {
        std::string reply;
        std::string message;
    } cases[] = {
        {R"({"x": 100.5, "y": 0, "width": 0, "height": 0, "confidence": 0, "description": ""})",
         "invalid type: floating point `100.5`, expected i32"},
        {R"({"x": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"y": 0, "width": 0, "confidence": 0, "description": ""})", "missing field `x`"},
        {R"({"x": 0, "y": 0, "width": 0, "height": 0, "confidence": 0})",
         "missing field `description`"},
        {R"({"x": "100"})", "invalid type: string \"100\", expected i32"},
        {R"({"x": 0, "y": 0, "width": 0, "height": 0, "confidence": null})",
         "invalid type: null, expected f32"},
        {R"({"x": 0, "y": 0, "width": 0, "height": 0, "confidence": 1, "description": 5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"x": 0, "x": 0})", "duplicate field `x`"},
    };
    for (const auto& c : cases) {
        auto r = parse_element_location(c.reply);
        // These cases have no name, so the reply itself is printed to identify a failing one.
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(message_of(r.error()), "Failed to parse element location: " + c.message);
    }
}

}  // namespace
}  // namespace kelm::agent::vision
