/*
 * JSON is decoded into the fixture types by two routes, straight from text with from_text and from
 * an already parsed Value with from_value, and the exact error wording is compared. Small helpers
 * turn a result into "ok" or its error text, so most tests are tables of input and expected
 * outcome. Errors from text end with a line and column, while errors from a Value have none. The
 * tables therefore fix both the order in which problems are noticed and the place they are
 * reported at. The last parts add a record type of their own for quoted numbers and pass decode
 * errors on through a function returning a string error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "base/json/fixtures.hpp"

namespace kelm::base::json::fixture {
namespace {

// Reduces a decode to one comparable string. The error text includes " at line L column C", so
// expectations used with this helper must count columns, starting from 1.
template <typename T>
std::string text_outcome(std::string_view text) {
    auto r = from_text<T>(text);
    return r.ok() ? std::string("ok") : r.error().to_string();
}

// Parses first and decodes afterwards, so the two kinds of failure can be told apart. A syntax
// error in the input comes back with the "bad fixture" prefix and cannot pass for a decoding error
// that a table expects.
template <typename T>
std::string value_outcome(std::string_view text) {
    auto v = parse(text);
    if (!v.ok())
        return "bad fixture: " + v.error().to_string();
    auto r = from_value<T>(*v);
    return r.ok() ? std::string("ok") : r.error().to_string();
}

// Both views point into string literals, which live for the whole program. A case built from a
// temporary std::string would dangle.
struct Case {
    std::string_view input;
    std::string_view expected;
};

// Checks the decoded values as well as success. The input leaves out suppuration and warnings,
// which become empty lists, and carries an unknown member, extra, which is ignored. The readings
// sit beside tooth in the JSON but land in the nested row member.
TEST(JsonDecode, PerioChartFromValue) {
    // The parse result is dereferenced without a check, so the literal must be valid JSON; only
    // the decoding step is under test.
    auto r = from_value<PerioLLMResponse>(*parse(R"({"sections":[{"jaw":"Upper","type":"poc",
        "location":"buccal","measurements":[{"tooth":18,"values":[3,null,-12],
        "bleeding":["mesiobuccal"],"confidence":1}]}],"mobility":[{"jaw":"upper",
        "measurements":[{"tooth":11,"grade":2}]}],"missing_teeth":[28],"extra":{"a":[1]}})"));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Stops the test on a wrong size, because the next lines index the first section directly.
    ASSERT_EQ(r->sections.size(), 1u);
    EXPECT_EQ(r->sections[0].jaw, "Upper");
    const auto& e = r->sections[0].measurements.at(0);
    EXPECT_EQ(e.tooth, 18);
    // A null reading becomes an empty optional in its own position, so [3,null,-12] keeps three
    // slots and -12 stays at index 2.
    EXPECT_EQ(e.row.values[0], std::optional<std::int8_t>(3));
    EXPECT_EQ(e.row.values[1], std::nullopt);
    EXPECT_EQ(e.row.values[2], std::optional<std::int8_t>(-12));
    EXPECT_EQ(e.row.bleeding, std::vector<std::string>{"mesiobuccal"});
    EXPECT_TRUE(e.row.suppuration.empty());
    EXPECT_EQ(r->mobility.at(0).measurements.at(0).grade, 2);
    EXPECT_EQ(r->missing_teeth, std::vector<std::uint8_t>{28});
    EXPECT_TRUE(r->warnings.empty());
}

TEST(JsonDecode, PerioChartRules) {
    // Opens the chart, its section list, one section and the measurement list. The loop adds one
    // entry and then "]}]}", which closes those four in reverse order, so a case contains nothing
    // but the entry itself.
    const std::string_view entry_prefix =
        R"({"sections":[{"jaw":"u","type":"p","location":"b","measurements":[)";
    // A list that is too short and one that is too long give different messages: two readings are
    // "expected an array of length 3", four are "expected 3 elements in sequence". A number of the
    // wrong kind, such as 3.0, is an invalid type, while an integer that does not fit, such as 200
    // for i8 or 300 for u8, is an invalid value. Tooth 0 passes, so no check on real tooth numbers
    // happens here.
    const Case entries[] = {
        {R"({"tooth":0,"values":[0,0,0]})", "ok"},
        {R"({"tooth":1})", "missing field `values`"},
        // The entry's own field is reported before those of the readings beside it.
        {R"({"bleeding":[]})", "missing field `tooth`"},
        {R"({"tooth":1,"values":[1,2]})", "invalid length 2, expected an array of length 3"},
        {R"({"tooth":1,"values":[1,2,3,4]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"tooth":1,"values":[1,3.0,3]})", "invalid type: floating point `3.0`, expected i8"},
        {R"({"tooth":1,"values":[1,200,3]})", "invalid value: integer `200`, expected i8"},
        {R"({"tooth":1,"values":[1,"2",3]})", "invalid type: string \"2\", expected i8"},
        {R"({"tooth":300,"values":[1,2,3]})", "invalid value: integer `300`, expected u8"},
        {R"({"tooth":-1,"values":[1,2,3]})", "invalid value: integer `-1`, expected u8"},
        {R"({"tooth":11.0,"values":[1,2,3]})", "invalid type: floating point `11.0`, expected u8"},
        {R"({"tooth":1,"values":[1,2,3],"bleeding":null})",
         "invalid type: null, expected a sequence"},
        {R"([1,[1,2,3]])", "invalid type: sequence, expected struct ToothMeasurementEntry"},
    };
    for (const auto& c : entries) {
        const std::string text = std::string(entry_prefix) + std::string(c.input) + "]}]}";
        EXPECT_EQ(value_outcome<PerioLLMResponse>(text), c.expected) << c.input;
    }
    // Records may also be written as arrays in field order. [[]] is enough for a chart because the
    // fields after sections have defaults, whereas [] lacks the required one. A section of three
    // elements fails for the same reason, as measurements is required. The entries in the previous
    // table refuse the array form altogether.
    const Case charts[] = {
        {R"({"sections":[]})", "ok"},
        {R"({})", "missing field `sections`"},
        {R"({"sections":[],"mobility":null})", "invalid type: null, expected a sequence"},
        {R"({"sections":[],"missing_teeth":[256]})", "invalid value: integer `256`, expected u8"},
        {R"({"sections":[["upper","poc","buccal",[]]]})", "ok"},
        {R"({"sections":[["upper","poc","buccal"]]})",
         "invalid length 3, expected struct PerioSectionData with 4 elements"},
        {R"([[]])", "ok"},
        {R"([])", "invalid length 0, expected struct PerioLLMResponse with 4 elements"},
        {R"([[],[],[],[],[]])", "invalid length 5, expected 4 elements in sequence"},
        {R"("chart")", "invalid type: string \"chart\", expected struct PerioLLMResponse"},
    };
    for (const auto& c : charts)
        EXPECT_EQ(value_outcome<PerioLLMResponse>(c.input), c.expected) << c.input;
}

TEST(JsonDecode, JawLayoutAndEnumerations) {
    // An enumeration value may be a plain string or an object with a single key whose value is
    // null. Names match by exact case, and each side has its own set: lingual is valid for
    // lowerTop but refused for upperTop. Here both fields may be left out, so [] is accepted too.
    const Case cases[] = {
        {R"({"upperTop":"palatal"})", "ok"},
        {R"({"lowerTop":"lingual","x":1})", "ok"},
        {R"([])", "ok"},
        {R"(["palatal","lingual"])", "ok"},
        {R"({"upperTop":{"palatal":null}})", "ok"},
        {R"({"upperTop":"Palatal"})", "unknown variant `Palatal`, expected `buccal` or `palatal`"},
        {R"({"upperTop":"lingual"})", "unknown variant `lingual`, expected `buccal` or `palatal`"},
        {R"({"upperTop":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"upperTop":{}})", "invalid value: map, expected map with a single key"},
        {R"({"upperTop":{"palatal":1}})", "invalid type: integer `1`, expected unit"},
        {R"(["palatal","lingual",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(5)", "invalid type: integer `5`, expected struct PerioJawLayout"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_outcome<PerioJawLayout>(c.input), c.expected) << c.input;
    // Only upperTop is given, so lower_top shows its default, Buccal.
    auto layout = from_value<PerioJawLayout>(*parse(R"({"upperTop":"palatal"})"));
    EXPECT_EQ(layout->upper_top, UpperJawLocation::Palatal);
    EXPECT_EQ(layout->lower_top, LowerJawLocation::Buccal);
    // A default-constructed Value is null, which decodes successfully to an empty optional. The
    // arrow reaches through the result to that optional, so this checks the optional and not the
    // success of the decode.
    EXPECT_EQ(from_value<std::optional<PerioJawLayout>>(Value())->has_value(), false);
}

TEST(JsonDecode, AgentActionFromText) {
    // The type member selects the variant and may come after the fields it governs, so fields are
    // set aside until it is known. This explains the columns. Problems with the tag itself are
    // reported where they are met: the second "type" key ends at column 22. Problems in the
    // set-aside fields are reported at the end of the action: -1 for milliseconds stands in
    // columns 31 and 32, yet the error names 33, the closing brace. The number 5 is refused as a
    // tag here, although the targets inside accept an index.
    const Case cases[] = {
        {R"({"type":"click","target":{"type":"by_name","name":"Save"}})", "ok"},
        {R"({"target":{"name":"Save","type":"by_name"},"type":"click"})", "ok"},
        {R"({"type":"launch_app","app_name":"Notepad","arguments":null})", "ok"},
        {R"({"type":"done","result":"x","confidence":0.9,"description":{"a":[]}})", "ok"},
        {R"({"type":"wait","milliseconds":4294967295})", "ok"},
        {R"(["done","finished"])", "ok"},
        {R"({"type":"Click"})",
         "unknown variant `Click`, expected one of `click`, `type`, `scroll`, `wait`, "
         "`launch_app`, "
         "`done` at line 1 column 15"},
        {R"({"type":5})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":"click","type":"click"})", "duplicate field `type` at line 1 column 22"},
        {R"({})", "missing field `type` at line 1 column 2"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"({"type":"click"})", "missing field `target` at line 1 column 16"},
        {R"({"type":"type","target":{"type":0,"name":"x"},"text":"a"})",
         "missing field `clear_first` at line 1 column 57"},
        {R"({"type":"scroll","target":{"type":4,"control_type":"B","index":1}})",
         "missing field `direction` at line 1 column 66"},
        {R"({"type":"launch_app","app_name":"N","arguments":["a"]})",
         "invalid type: sequence, expected a string at line 1 column 54"},
        {R"({"type":"done","result":"x","result":"y"})",
         "duplicate field `result` at line 1 column 41"},
        {R"({"type":"wait","milliseconds":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 33"},
        {R"({"type":"wait","milliseconds":true})",
         "invalid type: boolean `true`, expected u32 at line 1 column 35"},
        {R"(["scroll",{"type":"by_name","name":"a"}])",
         "invalid length 1, expected struct variant AgentAction::Scroll with 3 elements at line 1 "
         "column 40"},
        {R"(["done","a","b"])",
         "invalid length 2, expected 1 element in sequence at line 1 column 16"},
        {R"(["done","a",])", "trailing comma at line 1 column 13"},
        {R"("click")",
         "invalid type: string \"click\", expected internally tagged enum AgentAction at line 1 "
         "column 7"},
        // Syntax inside a set-aside member is checked on the first pass.
        {R"({"result":[1,],"type":"done"})", "trailing comma at line 1 column 14"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_outcome<AgentAction>(c.input), c.expected) << c.input;

    // The tag comes last and two optional fields are missing. In object form they simply become
    // empty; the array form, by contrast, needs a null in their places.
    auto a = from_text<AgentAction>(R"({"app_name":"Notepad","type":"launch_app"})");
    ASSERT_TRUE(a.ok());
    const auto& launch = std::get<LaunchApp>(*a);
    EXPECT_EQ(launch.app_name, "Notepad");
    EXPECT_FALSE(launch.executable.has_value());
    EXPECT_FALSE(launch.arguments.has_value());
}

// The same tagged record in array form, read from its text and from its parsed value: one
// outcome (errors from a value carry no position).
TEST(JsonDecode, TaggedArrayFormReadsAlikeFromTextAndFromValue) {
    // In array form the tag comes first and is not counted in the lengths.
    // ["launch_app","N",null,null,1] has five elements but is reported as length 4 against 3
    // fields. Optional fields cannot be dropped from the end: ["launch_app","Notepad"] is length 1
    // and fails. For too long a list the full count is given, so three extra strings after "done"
    // report 3 and not 2.
    const Case cases[] = {
        {R"(["done","finished"])", "ok"},
        {R"(["wait",4294967295])", "ok"},
        {R"(["click",{"type":"by_name","name":"Save"}])", "ok"},
        {R"(["launch_app","Notepad",null,"a b"])", "ok"},
        {R"(["launch_app","Notepad"])",
         "invalid length 1, expected struct variant AgentAction::LaunchApp with 3 elements"},
        {R"(["done","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["done","a","b","c"])", "invalid length 3, expected 1 element in sequence"},
        {R"(["launch_app","N",null,null,1])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["scroll",{"type":"by_name","name":"a"}])",
         "invalid length 1, expected struct variant AgentAction::Scroll with 3 elements"},
        {R"(["done"])",
         "invalid length 0, expected struct variant AgentAction::Done with 1 element"},
        {R"([])", "missing field `type`"},
        {R"(["wait",-1])", "invalid value: integer `-1`, expected u32"},
        {R"(["halt"])",
         "unknown variant `halt`, expected one of `click`, `type`, `scroll`, `wait`, "
         "`launch_app`, `done`"},
    };
    for (const auto& c : cases) {
        std::string text = text_outcome<AgentAction>(c.input);
        // Cuts the position off the text route's error, so one expected string serves both routes.
        // An "ok" outcome has no such part and is left as it is.
        if (const auto at = text.find(" at line "); at != std::string::npos)
            text.resize(at);
        EXPECT_EQ(text, c.expected) << "text: " << c.input;
        EXPECT_EQ(value_outcome<AgentAction>(c.input), c.expected) << "value: " << c.input;
    }
}

// A 32-bit float takes what rounds into its range; beyond that it is an invalid value, as an
// integer out of range is, and never infinity.
TEST(JsonDecode, FloatsBeyondTheirRangeAreInvalidValues) {
    // The limit is tested from both sides: 3.4028235e38 is the largest finite 32-bit float and
    // comes back unchanged, while 3.5e38 is refused. A value too small to represent is no error,
    // so 1e-50 becomes 0.0. Integers are rounded as well: 18446744073709551615 becomes the nearest
    // float, printed as 1.8446744e19.
    const Case cases[] = {
        {"0.5", "ok 0.5"},
        {"3.4028235e38", "ok 3.4028235e38"},
        {"-3.4028235e38", "ok -3.4028235e38"},
        {"1e-50", "ok 0.0"},
        {"18446744073709551615", "ok 1.8446744e19"},
        {"1e39", "invalid value: floating point `1e39`, expected f32"},
        {"-1e39", "invalid value: floating point `-1e39`, expected f32"},
        {"3.5e38", "invalid value: floating point `3.5e38`, expected f32"},
        {"1e308", "invalid value: floating point `1e308`, expected f32"},
    };
    // Errors from a value carry no position; the text's is cut off to compare the two.
    const auto outcome = [](auto r) { return r.ok() ? "ok " + to_text(*r) : r.error().message; };
    // Success prints the decoded number again, so a case checks the rounded value and not just
    // acceptance. Failure uses the bare message, without the position that to_string() would add.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(from_text<float>(c.input)), c.expected) << "text: " << c.input;
        EXPECT_EQ(outcome(from_value<float>(*parse(c.input))), c.expected) << "value: " << c.input;
    }
    // The position inside a list is that of the element: in "[1, 1e39]" the refused number fills
    // columns 5 to 8, and its last character is named.
    EXPECT_EQ(text_outcome<std::vector<float>>("[1, 1e39]"),
              "invalid value: floating point `1e39`, expected f32 at line 1 column 8");
    // A double has the whole range of the reader.
    EXPECT_EQ(to_text(*from_text<double>("1e39")), "1e39");
}

// -0 is an integer zero wherever an integer is read; -0.0 stays a float.
TEST(JsonDecode, MinusZeroIsAnIntegerZero) {
    // The minus sign must not push zero out of range for unsigned types, which is why both signed
    // and unsigned targets are read, by both routes.
    EXPECT_EQ(*from_text<std::int32_t>("-0"), 0);
    EXPECT_EQ(*from_text<std::uint8_t>("-0"), 0u);
    EXPECT_EQ(*from_value<std::uint64_t>(*parse("-0")), 0u);
    EXPECT_EQ(text_outcome<AgentAction>(R"({"type":"wait","milliseconds":-0})"), "ok");
    // The fraction makes it a floating-point number, refused for its type even though its value is
    // zero.
    EXPECT_EQ(text_outcome<std::int32_t>("-0.0"),
              "invalid type: floating point `-0.0`, expected i32 at line 1 column 4");
}

TEST(JsonDecode, ScrollFieldsAndElementTargets) {
    // The prefix stops right after the target key. A case supplies the target's value, then the
    // other scroll fields and the closing brace, so the inputs are not complete JSON by
    // themselves.
    const std::string_view scroll_prefix = R"({"type":"scroll","target":)";
    // Targets accept a number as their tag, counting variants from 0: 2 selects by_coordinates,
    // and 5 is refused as outside 0 <= i < 5. The tag is settled before the fields:
    // {"name":5,"type":"ByName"} reports the unknown variant, not the wrong type of name. A
    // direction given as a map may hold null or an empty object, but not a number, and must have
    // exactly one key.
    const Case cases[] = {
        {R"({"type":"by_coordinates","x":-20,"y":300},"direction":{"down":null},"amount":-3})",
         "ok"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":{"down":{}},"amount":1})", "ok"},
        {R"(["by_index","Button",1],"direction":"up","amount":1})", "ok"},
        {R"({"type":2,"x":1,"y":2},"direction":"up","amount":1})", "ok"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":"DOWN","amount":1})",
         "unknown variant `DOWN`, expected one of `up`, `down`, `left`, `right`"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":{"down":null,"up":null},"amount":1})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":1,"amount":1})",
         "invalid type: integer `1`, expected string or map"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":{"down":5},"amount":1})",
         "invalid type: integer `5`, expected unit"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":"up","amount":3.0})",
         "invalid type: floating point `3.0`, expected i32"},
        {R"({"type":"by_coordinates","x":1,"y":2},"direction":"up","amount":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"type":5,"name":"x"},"direction":"up","amount":1})",
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"type":-1,"name":"x"},"direction":"up","amount":1})",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":1.0,"name":"x"},"direction":"up","amount":1})",
         "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"name":5,"type":"ByName"},"direction":"up","amount":1})",
         "unknown variant `ByName`, expected one of `by_name`, `by_automation_id`, "
         "`by_coordinates`, `by_description`, `by_index`"},
        {R"(["by_name"],"direction":"up","amount":1})",
         "invalid length 0, expected struct variant ElementTarget::ByName with 1 element"},
        {R"(["by_coordinates",1,2,3],"direction":"up","amount":1})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"([],"direction":"up","amount":1})", "missing field `type`"},
        {R"("Save","direction":"up","amount":1})",
         "invalid type: string \"Save\", expected internally tagged enum ElementTarget"},
        {R"(null,"direction":"up","amount":1})",
         "invalid type: null, expected internally tagged enum ElementTarget"},
        {R"({"type":"by_name","Name":"Save"},"direction":"up","amount":1})",
         "missing field `name`"},
        {R"({"Type":"by_name","name":"Save"},"direction":"up","amount":1})",
         "missing field `type`"},
        {R"({"type":"by_name","type":"by_name","name":"x"},"direction":"up","amount":1})",
         "duplicate field `type`"},
        {R"({"type":"by_name","name":"x","name":"x"},"direction":"up","amount":1})",
         "duplicate field `name`"},
        {R"({"type":"by_index","control_type":"B","index":-1},"direction":"up","amount":1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"type":"by_index","control_type":"B","index":"1"},"direction":"up","amount":1})",
         "invalid type: string \"1\", expected u64"},
        {R"({"type":"by_index","index":1},"direction":"up","amount":1})",
         "missing field `control_type`"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(scroll_prefix) + std::string(c.input);
        // The text is a single line and columns count from 1, so the column of its last byte
        // equals its size. The suffix is built from that, which spares the table a column for each
        // case.
        std::string got = text_outcome<AgentAction>(text);
        // Errors found while replaying the set-aside fields name the end of the action.
        const std::string suffix = " at line 1 column " + std::to_string(text.size());
        if (got != "ok") {
            // Checks the position first and strips it afterwards, so a wrong place and a wrong
            // message show up as separate failures. As EXPECT_TRUE does not stop the test, the
            // length to cut is capped by std::min in case the error is shorter than the suffix.
            EXPECT_TRUE(got.ends_with(suffix)) << got;
            got = got.substr(0, got.size() - std::min(got.size(), suffix.size()));
        }
        EXPECT_EQ(got, c.expected) << c.input;
    }

    // Amount and direction come before the target, and the target uses the array form, so this
    // covers field order and nested array decoding together. The values are checked because a
    // table of outcomes would not notice fields being swapped.
    auto a = from_text<AgentAction>(
        R"({"type":"scroll","amount":-3,"direction":"left","target":["by_index","Button",1]})");
    ASSERT_TRUE(a.ok());
    const auto& s = std::get<Scroll>(*a);
    EXPECT_EQ(s.amount, -3);
    EXPECT_EQ(s.direction, ScrollDirection::Left);
    EXPECT_EQ(std::get<ByIndex>(s.target).control_type, "Button");
    EXPECT_EQ(std::get<ByIndex>(s.target).index, 1u);
}

// Here an action is nested inside a larger record, so positions must refer to the whole text and
// not to the part being decoded.
TEST(JsonDecode, StepDecisionWithItsPosition) {
    const auto r =
        from_text<VLMResponse>(R"({"reasoning":"r","action":{"type":"done","result":"ok"},
        "confidence":1,"next_expected_state":null,"extra":[1,{"a":null}]})");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // The JSON holds the integer 1; a float field accepts it.
    EXPECT_EQ(r->confidence, 1.0f);
    EXPECT_FALSE(r->next_expected_state.has_value());
    EXPECT_EQ(std::get<Done>(r->action).result, "ok");

    // The fields of the action are replayed once it has been read, so the refused 1.5, in columns
    // 46 to 48 of the third line, is reported at column 49, the brace that closes the action, and
    // not at the end of the document.
    EXPECT_EQ(
        text_outcome<VLMResponse>("{\n  \"reasoning\": \"r\",\n  \"action\": {\"type\": "
                                  "\"wait\", \"milliseconds\": 1.5},\n  \"confidence\": 1\n}"),
        "invalid type: floating point `1.5`, expected u32 at line 3 column 49");
    // Member names are case-sensitive, so Reasoning counts as unknown and is skipped. The missing
    // field is noticed at the closing brace, column 17. Several required fields are absent, and
    // the first one is reported.
    EXPECT_EQ(text_outcome<VLMResponse>(R"({"Reasoning":"r"})"),
              "missing field `reasoning` at line 1 column 17");
    EXPECT_EQ(text_outcome<VLMResponse>(R"({"reasoning":"r","confidence":0.5})"),
              "missing field `action` at line 1 column 34");
    // A repeated key is refused as soon as it is read: column 28 is the closing quote of the
    // second "reasoning", before its value.
    EXPECT_EQ(text_outcome<VLMResponse>(R"({"reasoning":"a","reasoning":"a"})"),
              "duplicate field `reasoning` at line 1 column 28");
    // Fields of this record are decoded in place, unlike those of the tagged action, so the column
    // is that of the value itself: the string ends at 73.
    EXPECT_EQ(text_outcome<VLMResponse>(
                  R"({"reasoning":"r","action":{"type":"done","result":"x"},"confidence":"0.9"})"),
              "invalid type: string \"0.9\", expected f32 at line 1 column 73");
    EXPECT_EQ(
        text_outcome<VLMResponse>(
            R"({"reasoning":"r","action":["done","x"],"confidence":1,"next_expected_state":2})"),
        "invalid type: integer `2`, expected a string at line 1 column 77");
    // The first object is complete and valid. The error points at column 56, the opening brace of
    // the second one, because nothing but blanks may follow the document.
    EXPECT_EQ(text_outcome<VLMResponse>(
                  R"({"reasoning":"r","action":["done","x"],"confidence":1} {"reasoning":"s"})"),
              "trailing characters at line 1 column 56");
}

TEST(JsonDecode, TaskAnalysisFromText) {
    // Completes the document after the application under test. The text in front of it is 22
    // characters long, so a column in the table is the column within the case plus 22: "Browser"
    // ends at 32 in its case and is reported at 54.
    const std::string_view rest =
        R"(,"task_summary":"s","requires_app_launch":true,"initial_steps":[],"confidence":1})";
    // Enumerations read directly from text word their errors differently from those read from a
    // Value. A null, a list or an empty map for app_type gives "expected value" here, not a
    // message about the type or the number of keys. Likewise a fifth array element is "trailing
    // characters" and not an invalid length. An extra key after "custom" is refused at the comma,
    // where the closing brace had to come.
    const Case apps[] = {
        {R"({"name":"n","app_type":"browser"})", "ok"},
        {R"({"name":"n","app_type":{"custom":null}})", "ok"},
        {R"(["n",null,null,"office"])", "ok"},
        {R"({"name":"n","app_type":"Browser"})",
         "unknown variant `Browser`, expected one of `browser`, `text_editor`, `file_explorer`, "
         "`office`, `custom` at line 1 column 54"},
        {R"({"name":"n","app_type":null})", "expected value at line 1 column 46"},
        {R"({"name":"n","app_type":[]})", "expected value at line 1 column 46"},
        {R"({"name":"n","app_type":{"custom":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 56"},
        {R"({"name":"n","app_type":{"custom":null,"x":1}})", "expected value at line 1 column 60"},
        {R"({"name":"n","app_type":{}})", "expected value at line 1 column 47"},
        {R"({"name":"n","app_type":{1:null}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 47"},
        {R"(["n"])",
         "invalid length 1, expected struct TargetApplication with 4 elements at line 1 column 27"},
        {R"(["n",null,null,"office",5])", "trailing characters at line 1 column 47"},
        {R"(["n",null,null,"office",])", "trailing comma at line 1 column 47"},
        {R"({"Name":"n","app_type":"office"})", "missing field `name` at line 1 column 54"},
        {R"({"name":"n","name":"n","app_type":"office"})",
         "duplicate field `name` at line 1 column 40"},
        {R"({"name":"n","executable":3,"app_type":"office"})",
         "invalid type: integer `3`, expected a string at line 1 column 48"},
        {R"("notepad")",
         "invalid type: string \"notepad\", expected struct TargetApplication at line 1 column 31"},
    };
    for (const auto& c : apps) {
        const std::string text =
            R"({"target_application":)" + std::string(c.input) + std::string(rest);
        EXPECT_EQ(text_outcome<TaskAnalysis>(text), c.expected) << c.input;
    }
    // A valid application filling 54 columns, so the first character of a case stands in column
    // 55.
    const std::string_view app = R"({"target_application":{"name":"n","app_type":"office"})";
    // Covers the fields after the application. When both task_summary and confidence are missing,
    // task_summary is the one reported. Syntax errors use the same positions: without the colon
    // the error names column 71, the quote that opens the value, and input that breaks off names
    // column 73, its last character.
    const Case fields[] = {
        {R"(,"task_summary":"s","requires_app_launch":"true","initial_steps":[],"confidence":1})",
         "invalid type: string \"true\", expected a boolean at line 1 column 102"},
        {R"(,"task_summary":"s","requires_app_launch":true,"initial_steps":null,"confidence":1})",
         "invalid type: null, expected a sequence at line 1 column 121"},
        {R"(,"task_summary":"s","requires_app_launch":true,"initial_steps":[1],"confidence":1})",
         "invalid type: integer `1`, expected a string at line 1 column 119"},
        {R"(,"requires_app_launch":true,"initial_steps":[]})",
         "missing field `task_summary` at line 1 column 101"},
        {R"(,"task_summary":"s","requires_app_launch":true,"initial_steps":[]})",
         "missing field `confidence` at line 1 column 120"},
        {R"(,"task_summary":"s","requires_app_launch":true,"initial_steps":[],"confidence":1} x)",
         "trailing characters at line 1 column 137"},
        {R"(,"task_summary" "s"})", "expected `:` at line 1 column 71"},
        {R"(,"task_summary":"s")", "EOF while parsing an object at line 1 column 73"},
    };
    for (const auto& c : fields) {
        const std::string text = std::string(app) + std::string(c.input);
        EXPECT_EQ(text_outcome<TaskAnalysis>(text), c.expected) << c.input;
    }
    EXPECT_EQ(text_outcome<TaskAnalysis>(R"("x")"),
              "invalid type: string \"x\", expected struct TaskAnalysis at line 1 column 3");

    // Mixes the array form with an object around it. The member reasoning is unknown to this type,
    // so it may appear twice and with different types without an error; the duplicate check
    // concerns known fields.
    auto t = from_text<TaskAnalysis>(R"({"target_application":["n",null,"",
        {"custom":null}],"task_summary":"","requires_app_launch":false,"initial_steps":["a","b"],
        "confidence":-2,"reasoning":{"x":[1]},"reasoning":1})");
    ASSERT_TRUE(t.ok()) << t.error().to_string();
    EXPECT_EQ(t->target_application.app_type, AppType::Custom);
    EXPECT_FALSE(t->target_application.executable.has_value());
    // An empty string is a present value, unlike the null given for executable, which leaves that
    // optional empty.
    EXPECT_EQ(t->target_application.window_title_hint, std::optional<std::string>(""));
    // Decoding sets no limits on confidence: -2 is accepted, so a caller that needs a certain
    // range has to check it.
    EXPECT_EQ(t->confidence, -2.0f);
    EXPECT_EQ(t->initial_steps, (std::vector<std::string>{"a", "b"}));
}

// There is no tag here: the variant follows from which one the object fits. An extra member such
// as thought does not prevent a match.
TEST(JsonDecode, UntaggedParts) {
    auto text = from_text<Part>(R"({"text":"hi","thought":true})");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::get<TextPart>(*text).text, "hi");
    auto blob = from_text<Part>(R"({"inlineData":{"mimeType":"image/png","data":"AA=="}})");
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(std::get<InlinePart>(*blob).inline_data.mime_type, "image/png");
    // The first part matches, so the error belongs to the second one and names its closing brace,
    // column 33, rather than the end of the list.
    EXPECT_EQ(text_outcome<std::vector<Part>>(R"([{"text":"a"},{"functionCall":{}}])"),
              "data did not match any variant of untagged enum GeminiPart at line 1 column 33");
    // The reason why a variant failed is not passed on: a number for text gives the general
    // message, not an invalid type.
    EXPECT_EQ(value_outcome<Part>(R"({"text":1})"),
              "data did not match any variant of untagged enum GeminiPart");
    // A syntax error is reported as itself, not as a failure to match a variant.
    EXPECT_EQ(text_outcome<Part>(R"({"text":"a",})"), "trailing comma at line 1 column 13");
}

// Covers decoding without a described record: maps, integers, floats, strings, optionals and Value
// itself. Maps differ from records in that a repeated key is no error; the later value replaces
// the earlier one.
TEST(JsonDecode, PlainTypesFromValues) {
    using Vars = std::map<std::string, std::string>;
    const Case cases[] = {
        {R"({})", "ok"},
        {R"({"a":"1","b":"2"})", "ok"},
        {R"({"a":1})", "invalid type: integer `1`, expected a string"},
        {R"(["a"])", "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_outcome<Vars>(c.input), c.expected) << c.input;

    EXPECT_EQ(*from_value<std::int64_t>(Value(-1)), -1);
    // This number is one above the largest signed 64-bit integer. The parser still holds it
    // exactly, so the refusal comes from the target type and can quote it unchanged.
    EXPECT_EQ(value_outcome<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(value_outcome<std::int64_t>("1.5"),
              "invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(value_outcome<std::uint64_t>("-5"), "invalid value: integer `-5`, expected u64");
    EXPECT_EQ(value_outcome<std::uint64_t>("\"12\""), "invalid type: string \"12\", expected u64");
    // An integer Value converts to a double, while a fraction is not accepted for an integer type.
    EXPECT_EQ(*from_value<double>(Value(3)), 3.0);
    EXPECT_EQ(value_outcome<std::string>("null"), "invalid type: null, expected a string");
    EXPECT_EQ(*from_value<std::optional<std::string>>(Value()), std::nullopt);
    EXPECT_EQ(*from_value<Value>(Value(Array{1})), Value(Array{1}));
    // Column 3 is the comma before the inner list. A refused list is thus reported where it
    // starts, while a refused number or string is reported at its last character.
    EXPECT_EQ(text_outcome<std::vector<int>>("[1,[2]]"),
              "invalid type: sequence, expected i32 at line 1 column 3");
    // The text reader itself reads into any of these.
    EXPECT_EQ(from_text<Vars>(R"({"k":"a","k":"b"})")->at("k"), "b");
    // Blanks around the document are allowed. The members are listed in a different order on the
    // two sides, so equality must not depend on the order of keys.
    EXPECT_EQ(*from_text<Value>(R"( {"b":[1,2.5],"a":null} )"),
              (Value(Object{{"a", nullptr}, {"b", Array{1, 2.5}}})));
}

// Numbers a peer may quote: a string of digits reads as the number, alike from text (with the
// place of a refusal) and from a Value, in the object and the array form, also in a list; a
// field without the mark still refuses a string.
struct Quoted {
    // Marked to accept digit strings, and required, since its description gives it no default.
    std::uint8_t tooth = 0;
    std::uint16_t count = 0;
    // The mark on a list applies to its elements, so quoted and plain numbers may be mixed. The
    // list as a whole must still be an array.
    std::vector<std::uint8_t> teeth;
    // Has no mark, and so serves as the control: a quoted number here has to be refused.
    std::uint8_t plain = 0;
};
// Ties the JSON names to the members and gives the order used by the array form, so moving a field
// changes what an array means. Fields with or_default() may be left out; tooth may not.
constexpr auto describe_json(For<Quoted>) {
    return record<Quoted>("Quoted", field("tooth", &Quoted::tooth).or_digit_string(),
                          field("count", &Quoted::count).or_digit_string().or_default(),
                          field("teeth", &Quoted::teeth).or_digit_string().or_default(),
                          field("plain", &Quoted::plain).or_default());
}

TEST(JsonDecode, DigitStringFields) {
    const auto read = from_text<Quoted>(R"({"tooth":"16","count":"65535","teeth":["18",28]})");
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    EXPECT_EQ(read->tooth, 16);
    EXPECT_EQ(read->count, 65535);
    EXPECT_EQ(read->teeth, (std::vector<std::uint8_t>{18, 28}));
    // The array form stops before plain, which has a default. Leading zeros do not matter and do
    // not mean octal: "007" reads as 7.
    EXPECT_EQ(from_value<Quoted>(*parse(R"(["0","007",[]])"))->count, 7);

    // A string must consist of digits and fit the type: "16a", the empty string and "1\n" fail,
    // and so do "256" for u8 and "65536" for u16. For marked fields the message names the field
    // and mentions the digit form, even when the input was a plain number or null. An error in a
    // list element names the list's field.
    const Case cases[] = {
        {R"({"tooth":16})", "ok"},
        {R"({"tooth":"16a"})",
         R"(invalid value: string "16a", expected u8 or a string of digits for `tooth`)"},
        {R"({"tooth":"256"})",
         R"(invalid value: string "256", expected u8 or a string of digits for `tooth`)"},
        {R"({"tooth":""})",
         R"(invalid value: string "", expected u8 or a string of digits for `tooth`)"},
        {R"({"tooth":"1\n"})",
         R"(invalid value: string "1\n", expected u8 or a string of digits for `tooth`)"},
        {R"({"tooth":256})",
         "invalid value: integer `256`, expected u8 or a string of digits for `tooth`"},
        {R"({"tooth":1.5})",
         "invalid type: floating point `1.5`, expected u8 or a string of digits for `tooth`"},
        {R"({"tooth":null})", "invalid type: null, expected u8 or a string of digits for `tooth`"},
        {R"({"tooth":1,"count":"65536"})",
         R"(invalid value: string "65536", expected u16 or a string of digits for `count`)"},
        {R"({"tooth":1,"teeth":[1,"x"]})",
         R"(invalid value: string "x", expected u8 or a string of digits for `teeth`)"},
        {R"({"tooth":1,"teeth":"18"})", R"(invalid type: string "18", expected a sequence)"},
        {R"({"tooth":1,"plain":"1"})", R"(invalid type: string "1", expected u8)"},
        {R"(["x"])", R"(invalid value: string "x", expected u8 or a string of digits for `tooth`)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_outcome<Quoted>(c.input), c.expected) << c.input;
    // From text the same refusal also carries its position: the string spans columns 12 to 20 of
    // the second line, and its last character is named.
    EXPECT_EQ(text_outcome<Quoted>("{\n  \"tooth\": \"sixteen\"\n}"),
              "invalid value: string \"sixteen\", expected u8 or a string of digits for `tooth` at "
              "line 2 column 20");
}

}  // namespace
}  // namespace kelm::base::json::fixture

namespace kelm::base::json::fixture {
namespace {

// Passes a decode error on as a string. KELM_TRY returns early when decoding fails, so the line
// after it sees a valid action. That action must be a wait, because std::get throws
// std::bad_variant_access for another variant.
Result<std::uint32_t, std::string> wait_ms(std::string_view reply) {
    KELM_TRY(AgentAction action, from_text<AgentAction>(reply));
    return std::get<Wait>(action).milliseconds;
}

TEST(JsonDecode, ErrorsFlowIntoTextResults) {
    EXPECT_EQ(*wait_ms(R"({"type":"wait","milliseconds":500})"), 500u);
    // The string error keeps the position, so the conversion from the decoder's error type loses
    // nothing that a reader of the message needs.
    EXPECT_EQ(wait_ms(R"({"type":"wait"})").error(),
              "missing field `milliseconds` at line 1 column 15");
    // The error object is handed to fmt directly, without to_string(), and must come out as the
    // same text, position included.
    EXPECT_EQ(
        fmt::format("Failed to parse VLM response: {}", from_text<TextPart>("1").error()),
        "Failed to parse VLM response: invalid type: integer `1`, expected struct Text at line "
        "1 column 1");
}

}  // namespace
}  // namespace kelm::base::json::fixture
