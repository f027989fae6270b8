/*
 * Pins the exact text the writer produces, first for numbers and strings, then for whole values
 * and for the fixture records. Records keep the order of their descriptions, while objects held as
 * a Value come out in key order, so the two cannot be compared as text. The round trip joins
 * writer and decoder through one description. The debug form at the end is a separate output with
 * its own escapes.
 */
#include "base/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/debug.hpp"
#include "base/json/decode.hpp"
#include "base/json/fixtures.hpp"

namespace kelm::base::json {
namespace {

// Fixed notation keeps a fraction, so 1.0 does not read back as an integer. Exponents take over
// from 1e16 upwards and below 0.00001: 1e15 is spelled out in full, while 0.000001 becomes 1e-6.
// NaN and the infinities have no JSON form and become null.
TEST(JsonWriter, ShortestFloatsInTheProjectStyle) {
    const struct {
        double d;
        std::string_view text;
    } doubles[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5, "1.5"},
        {123456.789, "123456.789"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-1e-7, "-1e-7"},
        {1e20, "1e20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : doubles)
        EXPECT_EQ(format_double(c.d), c.text) << c.text;

    const struct {
        float f;
        std::string_view text;
    } floats[] = {
        {0.8f, "0.8"},
        {0.7f, "0.7"},
        {1e10f, "10000000000.0"},
        {0.1f, "0.1"},
        {3.4028235e38f, "3.4028235e38"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : floats)
        EXPECT_EQ(format_float(c.f), c.text) << c.text;
    EXPECT_EQ(to_text(Value(0.8f)), "0.8");
    EXPECT_EQ(to_text(Value(static_cast<double>(0.8f))), "0.800000011920929");
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonNeeds) {
    EXPECT_EQ(to_text(Value("q\" b\\ \n\r\t\b\f \x01\x1f\x7f / \xc3\xa9 \xf0\x9f\x98\x80")),
              "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f\x7f / \xc3\xa9 \xf0\x9f\x98\x80\"");
    // Invalid UTF-8 is replaced, never written through.
    EXPECT_EQ(to_text(Value("a\xff"
                            "b\xed\xa0\x80")),
              "\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
    // What is written reads back unchanged.
    const std::string tricky = "\x01 \" \\ \xe2\x80\xa8 \x7f";
    EXPECT_EQ(*parse(to_text(Value(tricky))), Value(tricky));
}

TEST(JsonWriter, ValuesCompactAndPretty) {
    const Value v = Object{{"type", "object"},
                           {"required", Array{"b", "a"}},
                           {"empty", Object{}},
                           {"none", Array{}},
                           {"n", Array{1, -2, 2.5, nullptr, false}}};
    EXPECT_EQ(
        to_text(v),
        R"({"empty":{},"n":[1,-2,2.5,null,false],"none":[],"required":["b","a"],"type":"object"})");
    // Empty containers stay on one line as {} and [], with no break inside them; the others indent
    // by two spaces a level.
    EXPECT_EQ(to_pretty_text(v), R"({
  "empty": {},
  "n": [
    1,
    -2,
    2.5,
    null,
    false
  ],
  "none": [],
  "required": [
    "b",
    "a"
  ],
  "type": "object"
})");
    EXPECT_EQ(to_pretty_text(Value(7)), "7");
}

TEST(JsonWriter, RecordsInDeclaredOrderWithTheirOwnKeys) {
    using namespace fixture;
    // The appointment id and metadata start absent, so the first text has neither key. The cost is
    // 2^64 - 1, which would come out wrong if it passed through a signed integer or a double.
    CostEvent e;
    e.model = "gemini-2.5-pro";
    e.input_tokens = 12;
    e.cost_micro_usd = 18446744073709551615u;
    EXPECT_EQ(
        to_text(e),
        R"({"service":"workflow_llm","model":"gemini-2.5-pro","inputTokens":12,"costMicroUsd":18446744073709551615})");
    e.appointment_id = "a-1";
    e.metadata = Value();  // present null is written
    e.service = CostService::AgentVision;
    EXPECT_EQ(
        to_text(e),
        R"({"appointmentId":"a-1","service":"agent_vision","model":"gemini-2.5-pro","inputTokens":12,"costMicroUsd":18446744073709551615,"metadata":null})");
    // A map value is written in key order whatever the order of insertion.
    Object meta;
    meta["workflow_id"] = "system-perio-charting";
    meta["phase"] = "parse";
    e.metadata = Value(meta);
    EXPECT_NE(
        to_text(e).find(R"("metadata":{"phase":"parse","workflow_id":"system-perio-charting"})"),
        std::string::npos);

    // Absent optionals are null unless the field leaves them out; 32-bit floats stay short.
    MatchResult m;
    m.confidence = 0.8f;
    EXPECT_EQ(to_text(m), R"({"matched":false,"workflow_id":null,"confidence":0.8,"error":null})");
    // The expected confidence is given as 0.8f, since to_value keeps the 32-bit kind and the
    // double 0.8 is a different number.
    EXPECT_EQ(to_value(m), (Value(Object{{"matched", false},
                                         {"workflow_id", nullptr},
                                         {"confidence", 0.8f},
                                         {"error", nullptr}})));

    EXPECT_EQ(to_text(AgentEvent{AppIdentified{"Notepad", true}}),
              R"({"type":"app_identified","app_name":"Notepad","needs_launch":true})");
    EXPECT_EQ(to_text(AgentEvent{Thinking{""}}), R"({"type":"thinking","message":""})");
    EXPECT_EQ(to_text(Part{InlinePart{{"image/png", "AAAA"}}}),
              R"({"inlineData":{"mimeType":"image/png","data":"AAAA"}})");
    EXPECT_EQ(to_pretty_text(Thinking{"x"}.message), R"("x")");
}

TEST(JsonWriter, RecordsRoundTrip) {
    using namespace fixture;
    PerioLLMResponse chart;
    // One section with one measurement: tooth 18, three readings with the middle one absent, one
    // bleeding site and an empty suppuration list. This takes the flattened row and the gap in the
    // array through both directions.
    chart.sections.push_back(
        {"upper", "poc", "buccal", {{18, {{3, std::nullopt, -2}, {"distobuccal"}, {}}}}});
    chart.missing_teeth = {28, 38};
    chart.warnings = {"tooth \"19\"?"};
    // The records have no writer of their own in the program; the shared descriptions give one.
    auto back = from_text<PerioLLMResponse>(to_text(chart));
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(to_text(*back), to_text(chart));
    // Building the value directly and parsing the written text have to agree, which ties to_value
    // to to_text.
    EXPECT_EQ(to_value(*back), *parse(to_text(chart)));
}

TEST(JsonDebugForm, EveryKind) {
    const Value v =
        Object{{"k", Array{nullptr, true, 5, -1, 1.5, "a\"b\\\n\t\x01\x7f\xc2\x85\xc3\xa9"}},
               {"e", Object{}},
               {"z", Array{}}};
    EXPECT_EQ(
        debug_form(v),
        "Object {\"e\": Object {}, \"k\": Array [Null, Bool(true), Number(5), Number(-1), "
        "Number(1.5), String(\"a\\\"b\\\\\\n\\t\\u{1}\\u{7f}\\u{85}\xc3\xa9\")], \"z\": Array []}");
    EXPECT_EQ(debug_form(Value(1e20)), "Number(1e20)");
    EXPECT_EQ(debug_form(Value(3.0)), "Number(3.0)");
    // The length is passed because a plain literal would end at the zero byte and lose the b.
    EXPECT_EQ(debug_form(Value(std::string("a\0b", 3))), "String(\"a\\0b\")");
}

}  // namespace
}  // namespace kelm::base::json
