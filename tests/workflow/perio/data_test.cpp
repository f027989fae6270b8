/*
 * Checks how read_perio_data turns a JSON value, or text holding JSON, into a chart. The results
 * are kept apart: success with an empty optional for no chart, success with a chart, and an error
 * whose prefix tells text that is not JSON from JSON that does not fit the chart. Most tests go in
 * through read_text, which hands over a string Value; those that pass a parsed Value cover the
 * other way in. Expected charts are built with the fixture helpers and compared whole, so a lost
 * or misplaced reading fails the comparison.
 */
#include "workflow/perio/data.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "workflow/perio/fixtures.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;
using base::json::Value;

// Wraps the text in a string Value, so the reader has to parse the JSON itself. The Value lives
// only for this call, so the chart returned must own everything it holds.
Result<std::optional<PerioLLMResponse>, std::string> read_text(std::string_view text) {
    const Value v{std::string(text)};
    return read_perio_data(&v);
}

// For literals known to be valid JSON: the parse result is unwrapped without a look at its error.
Value json(std::string_view text) {
    return std::move(base::json::parse(text)).value();
}

// The reading error of a chart written as JSON text, or "" when it reads.
std::string error_of(std::string_view chart) {
    // An empty optional is a success too, so input that holds no chart also gives "" here.
    auto r = read_text(chart);
    return r.ok() ? std::string() : r.error();
}

TEST(PerioData, NoChart) {
    // A null pointer, a null Value, blank text, the word null and an envelope around null must all
    // succeed with an empty optional, so a caller can tell "nothing dictated" from a failed read.
    EXPECT_FALSE(read_perio_data(nullptr).value().has_value());
    const Value null;
    EXPECT_FALSE(read_perio_data(&null).value().has_value());
    for (const char* text : {"", "  \n\t ", "\u3000", "null", " null ",
                             R"({"type":"perio","schemaVersion":"1","data":null})"})
        EXPECT_FALSE(read_text(text).value().has_value()) << text;
    // The same envelope as an already parsed Value, here without schemaVersion: the reader must
    // still look inside it.
    const Value envelope = json(R"({"type":"perio","data":null})");
    EXPECT_FALSE(read_perio_data(&envelope).value().has_value());
}

TEST(PerioData, ChartFromValueTextOrEnvelope) {
    // One chart is handed over as text, as padded text, as a parsed Value and in an envelope of
    // either form, and each must give the same result. A null reading becomes NA while 0 stays a
    // reading. The key `confidence` has nothing set for it in the expected chart, so the
    // comparison also shows that it neither stops nor changes the read.
    const std::string chart =
        R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":)"
        R"([{"tooth":18,"values":[3,null,0],"bleeding":["mesiobuccal"]}]}],)"
        R"("mobility":[{"jaw":"lower","measurements":[{"tooth":46,"grade":2}]}],)"
        R"("missing_teeth":[28],"warnings":["w"],"confidence":0.9})";
    PerioLLMResponse expected;
    expected.sections = {
        section("upper", "poc", "buccal", {tooth(18, 3, NA, 0, {"mesiobuccal"}, {})})};
    expected.mobility = {mobility("lower", {{46, 2}})};
    expected.missing_teeth = {28};
    expected.warnings = {"w"};

    EXPECT_EQ(read_text(chart).value(), expected);
    EXPECT_EQ(read_text("\n  " + chart + "  \n").value(), expected);
    const Value value = json(chart);
    EXPECT_EQ(read_perio_data(&value).value(), expected);
    const std::string envelope =
        R"({"type":"perio","schemaVersion":"1","model":"m","createdAt":"t","data":)" + chart + "}";
    EXPECT_EQ(read_text(envelope).value(), expected);
    const Value envelope_value = json(envelope);
    EXPECT_EQ(read_perio_data(&envelope_value).value(), expected);
}

// Every reader of the chart (summary, typing, read-back, end text) sees one entry per tooth of a
// section, holding all that was dictated for it, and one grade per tooth of a mobility block.
TEST(PerioData, AToothGivenTwiceIsReadAsOneEntry) {
    // Tooth 16 comes three times in the Poc section: [3,null,null], then [null,2,4], then all
    // null. Each null leaves the earlier reading alone, so the merged row is 3, 2, 4.
    // "DistoBuccal" and "distobuccal" become one lower-case marker. The merge stays within a
    // section, so the Rec entry of 16 is untouched.
    const std::string chart =
        R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[)"
        R"({"tooth":16,"values":[3,null,null]},{"tooth":15,"values":[1,1,1]},)"
        R"({"tooth":16,"values":[null,2,4],"bleeding":["DistoBuccal"]},)"
        R"({"tooth":16,"values":[null,null,null],"bleeding":["distobuccal"]}]},)"
        R"({"jaw":"upper","type":"rec","location":"buccal","measurements":[)"
        R"({"tooth":16,"values":[1,null,1]}]}],)"
        R"("mobility":[{"jaw":"upper","measurements":[{"tooth":16,"grade":1},)"
        R"({"tooth":26,"grade":2},{"tooth":16,"grade":3}]}]})";
    PerioLLMResponse expected;
    expected.sections = {section("upper", "poc", "buccal",
                                 {tooth(16, 3, 2, 4, {"distobuccal"}), tooth(15, 1, 1, 1)}),
                         section("upper", "rec", "buccal", {tooth(16, 1, NA, 1)})};
    // The later grade of 16 (3) replaces the first (1), but the entry keeps the place of its first
    // mention, ahead of 26. The same holds for 16 ahead of 15 above.
    expected.mobility = {mobility("upper", {{16, 3}, {26, 2}})};
    const auto read = read_text(chart).value();
    // The lines below dereference the optional, so the test has to stop here when no chart was
    // read.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->sections[0].measurements.size(), 2u);
    EXPECT_EQ(read->mobility[0].measurements.size(), 2u);
    EXPECT_EQ(read, expected);
}

// The reader checks shape and storage, not dental sense. Tooth 0, grade 7, a reading of -12 and
// the words "Upper", "POC" and "facial" all pass, while 200 as a reading and 256 or 300 as a tooth
// do not fit their 8-bit types and fail. Whether a reading can be entered in EXACT is decided
// later, in the workflow.
TEST(PerioData, ReadingRules) {
    struct Case {
        const char* chart;
        const char* error;  // a part of the error text; nullptr when the chart reads
    };
    // A section or a whole chart may also be an array of its fields in order, but a tooth entry of
    // a section may not. Trailing chart fields can be left out, so [[]] reads as a chart with
    // empty sections, while [] lacks the required first field. An object with `data` but no `type`
    // is taken as a chart, not as an envelope, hence the missing `sections`; and `data` that is
    // itself JSON text is not parsed a second time.
    const Case cases[] = {
        {R"({"sections":[]})", nullptr},
        {R"({})", "missing field `sections`"},
        {R"({"sections":[],"mobility":null})", "invalid type: null"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11,"values":[1,2,3]}]}]})",
         nullptr},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11}]}]})",
         "missing field `values`"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"values":[1,2,3]}]}]})",
         "missing field `tooth`"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"bleeding":[]}]}]})",
         "missing field `tooth`"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11,"values":[1,2]}]}]})",
         "invalid length 2"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11,"values":[1,2,3,4]}]}]})",
         "invalid length"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11,"values":[3.0,2,3]}]}]})",
         "invalid type: floating point"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11,"values":[200,2,3]}]}]})",
         "invalid value: integer `200`"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11,"values":[-12,2,3]}]}]})",
         nullptr},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":300,"values":[1,2,3]}]}]})",
         "invalid value: integer `300`"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":-1,"values":[1,2,3]}]}]})",
         "invalid value: integer `-1`"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":11.0,"values":[1,2,3]}]}]})",
         "invalid type: floating point"},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[{"tooth":0,"values":[1,2,3],"x":1}]}]})",
         nullptr},
        {R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[[11,[1,2,3]]]}]})",
         "invalid type: sequence"},
        {R"({"sections":[["upper","poc","buccal",[]]]})", nullptr},
        {R"({"sections":[["upper","poc","buccal"]]})", "invalid length 3"},
        {R"([[]])", nullptr},
        {R"([[],[],[],[],[]])", "invalid length"},
        {R"({"sections":[],"missing_teeth":[256]})", "invalid value: integer `256`"},
        {R"({"sections":[],"mobility":[{"jaw":"upper","measurements":[{"tooth":11,"grade":7}]}]})",
         nullptr},
        {R"({"sections":[],"mobility":[{"jaw":"upper"}]})", "missing field `measurements`"},
        {R"({"sections":[{"jaw":"Upper","type":"POC","location":"facial","measurements":[]}]})",
         nullptr},
        {R"({"data":{"sections":[]}})", "missing field `sections`"},
        {R"({"type":"perio","data":"{\"sections\":[]}"})", "invalid type: string"},
        {R"([])", "invalid length 0"},
    };
    for (const auto& c : cases) {
        const std::string e = error_of(c.chart);
        if (!c.error) {
            EXPECT_EQ(e, "") << c.chart;
            continue;
        }
        // All these inputs are valid JSON, so a refusal must carry the decoding prefix and not the
        // one for text that failed to parse.
        EXPECT_TRUE(e.starts_with("Failed to deserialize perio_data: ")) << e;
        EXPECT_NE(e.find(c.error), std::string::npos) << c.chart << "\n  gave: " << e;
    }
}

// A model may write a tooth number or grade as a string of its digits; that is the number. Any
// other string is refused, naming the field, and so is the whole chart.
TEST(PerioData, NumbersGivenAsDigitStrings) {
    // Each field in a chart of its own; `%` stands for the value given.
    struct Field {
        // The name the error text must give for the field; "tooth" appears twice because sections
        // and mobility blocks each have one.
        const char* key;
        std::string_view chart;
        // Picks the number under test out of the chart read, widened to int so that it compares
        // directly with the expected value.
        int (*read)(const PerioLLMResponse&);
    };
    const Field fields[] = {
        {"tooth",
         R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[)"
         R"({"tooth":%,"values":[1,2,3]}]}]})",
         [](const PerioLLMResponse& c) -> int { return c.sections[0].measurements[0].tooth; }},
        {"tooth",
         R"({"sections":[],"mobility":[{"jaw":"upper","measurements":[{"tooth":%,"grade":1}]}]})",
         [](const PerioLLMResponse& c) -> int { return c.mobility[0].measurements[0].tooth; }},
        {"grade",
         R"({"sections":[],"mobility":[{"jaw":"upper","measurements":[{"tooth":16,"grade":%}]}]})",
         [](const PerioLLMResponse& c) -> int { return c.mobility[0].measurements[0].grade; }},
        {"missing_teeth", R"({"sections":[],"missing_teeth":[18,%]})",
         [](const PerioLLMResponse& c) -> int { return c.missing_teeth.at(1); }},
    };
    // The number read, or the value as the refusal quotes it.
    struct Case {
        // Raw JSON put into the chart as it stands, so a string case carries its own quotes.
        const char* given;
        std::optional<int> read;
        const char* found = nullptr;
    };
    // Only plain ASCII digits within 0 to 255 count: leading zeros are fine ("016" is 16), but a
    // sign, a space, a decimal point, an exponent or an empty string is refused. The last row is a
    // bare number that is too large; the error then quotes it as an integer rather than a string.
    const Case cases[] = {
        {R"("16")", 16},
        {R"("0")", 0},
        {R"("255")", 255},
        {R"("016")", 16},
        {"16", 16},
        {R"("sixteen")", std::nullopt, R"(string "sixteen")"},
        {R"("16a")", std::nullopt, R"(string "16a")"},
        {R"("")", std::nullopt, R"(string "")"},
        {R"("300")", std::nullopt, R"(string "300")"},
        {R"("256")", std::nullopt, R"(string "256")"},
        {R"("99999999999999999999999")", std::nullopt, R"(string "99999999999999999999999")"},
        {R"(" 16")", std::nullopt, R"(string " 16")"},
        {R"("16 ")", std::nullopt, R"(string "16 ")"},
        {R"("+16")", std::nullopt, R"(string "+16")"},
        {R"("-1")", std::nullopt, R"(string "-1")"},
        {R"("16.0")", std::nullopt, R"(string "16.0")"},
        {R"("1e1")", std::nullopt, R"(string "1e1")"},
        {"\"\xEF\xBC\x91\xEF\xBC\x96\"", std::nullopt, "string \"\xEF\xBC\x91\xEF\xBC\x96\""},
        {"300", std::nullopt, "integer `300`"},
    };
    for (const auto& [key, pattern, number] : fields) {
        for (const auto& c : cases) {
            std::string chart(pattern);
            // Replaces the first `%` only, so each pattern holds exactly one.
            chart.replace(chart.find('%'), 1, c.given);
            const auto r = read_text(chart);
            if (c.read) {
                ASSERT_TRUE(r.ok()) << chart << "\n  gave: " << r.error();
                // The first dereference unwraps the result, the second the optional chart.
                EXPECT_EQ(number(**r), *c.read) << chart;
                continue;
            }
            ASSERT_FALSE(r.ok()) << chart;
            // The whole text is compared, not a part of it, so both the quoted value and the field
            // name are fixed. For "16a" as a tooth it ends in: string "16a", expected u8 or a
            // string of digits for `tooth`.
            EXPECT_EQ(r.error(), fmt::format("Failed to deserialize perio_data: invalid value: {}, "
                                             "expected u8 or a string of digits for `{}`",
                                             c.found, key))
                << chart;
        }
        // Not a number nor a string: the wrong type, the field named likewise.
        std::string chart(pattern);
        chart.replace(chart.find('%'), 1, "true");
        EXPECT_EQ(error_of(chart), fmt::format("Failed to deserialize perio_data: invalid type: "
                                               "boolean `true`, expected u8 or a string of digits "
                                               "for `{}`",
                                               key));
    }
    // A whole chart so written, the array forms too.
    PerioLLMResponse expected;
    expected.sections = {section("upper", "poc", "buccal", {tooth(16, 3, 2, 4)})};
    // Unlike the tooth entries of a section, a mobility block and its grades may be arrays:
    // ["26","2"] is tooth 26 with grade 2.
    expected.mobility = {mobility("upper", {{26, 2}})};
    expected.missing_teeth = {18};
    EXPECT_EQ(read_text(R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal",)"
                        R"("measurements":[{"tooth":"16","values":[3,2,4]}]}],)"
                        R"("mobility":[["upper",[["26","2"]]]],"missing_teeth":["18"]})")
                  .value(),
              expected);
}

TEST(PerioData, ValuesReadAsGiven) {
    // Null must stay distinct from 0, since one is an unmeasured site and the other a reading.
    // -128 and 127 are the ends of the signed 8-bit type, and the reader must neither clamp nor
    // refuse them.
    const auto chart =
        read_text(R"({"sections":[{"jaw":"upper","type":"poc","location":"buccal","measurements":[)"
                  R"({"tooth":11,"values":[null,2,null]},{"tooth":12,"values":[0,0,0]},)"
                  R"({"tooth":13,"values":[-128,127,-12]}]}]})");
    const auto& m = chart.value()->sections[0].measurements;
    EXPECT_EQ(m[0], tooth(11, NA, 2, NA));
    EXPECT_EQ(m[1], tooth(12, 0, 0, 0));
    EXPECT_EQ(m[2], tooth(13, -128, 127, -12));
}

TEST(PerioData, TextThatIsNoJson) {
    // The unquoted key makes this invalid JSON although it starts like an object; the message has
    // to carry the parser's position.
    const std::string e = error_of("{sections: []}");
    EXPECT_TRUE(e.starts_with("perio_data string is not valid JSON: ")) << e;
    EXPECT_NE(e.find("line 1 column"), std::string::npos) << e;
    EXPECT_TRUE(error_of("not json").starts_with("perio_data string is not valid JSON: "));
}

TEST(PerioData, ScalarsAreNoChart) {
    // Only null and blank text mean "no chart". Any other value of the wrong shape, even an empty
    // array, is an error.
    for (const Value& v : {Value(true), Value(3), Value(base::json::Array{})}) {
        const auto r = read_perio_data(&v);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("Failed to deserialize perio_data: ")) << r.error();
    }
}

}  // namespace
}  // namespace kelm::workflow::perio
