/*
 * Pins the JSON schema that perio_response_schema() returns. One test compares its entire written
 * text, put together from the innermost object outwards: the tooth entry goes into the section,
 * then section and mobility go into the whole. The other test changes one returned value and
 * checks that the next call is unaffected.
 */
#include "workflow/perio/schema.hpp"

#include <gtest/gtest.h>

#include "base/json/decode.hpp"

namespace kelm::workflow::perio_schema {
namespace {

TEST(PerioSchema, WrittenFormHasSortedKeysAndIntegerBounds) {
    // The keys of an object are expected in alphabetical order, while a `required` array keeps its
    // own: tooth, values, bleeding, suppuration. Because text is compared, a bound written as 48.0
    // in place of 48 would fail.
    const std::string tooth_entry =
        R"({"properties":{"bleeding":{"items":{"type":"string"},"type":"array"},)"
        R"("suppuration":{"items":{"type":"string"},"type":"array"},)"
        R"("tooth":{"description":"FDI tooth number","maximum":48,"minimum":11,"type":"integer"},)"
        R"("values":{"description":"Mesial, mid, distal probing values; null = unmeasured",)"
        R"("items":{"nullable":true,"type":"integer"},"maxItems":3,"minItems":3,"type":"array"}},)"
        R"("required":["tooth","values","bleeding","suppuration"],"type":"object"})";
    // The property named "type" with poc and rec is a field of the section; the "type" at the end
    // is the schema keyword.
    const std::string section =
        R"({"properties":{"jaw":{"enum":["upper","lower"],"type":"string"},)"
        R"("location":{"enum":["buccal","palatal","lingual"],"type":"string"},)"
        R"("measurements":{"description":"One entry per charted tooth in this section; omit )"
        R"(missing teeth entirely","items":)" +
        tooth_entry +
        R"(,"type":"array"},"type":{"enum":["poc","rec"],"type":"string"}},)"
        R"("required":["jaw","type","location","measurements"],"type":"object"})";
    // Here the tooth has no description, unlike the one in tooth_entry.
    const std::string mobility =
        R"({"properties":{"jaw":{"enum":["upper","lower"],"type":"string"},)"
        R"("measurements":{"items":{"properties":{"grade":{"description":"Mobility grade for )"
        R"(this tooth","maximum":3,"minimum":0,"type":"integer"},)"
        R"("tooth":{"maximum":48,"minimum":11,"type":"integer"}},)"
        R"("required":["tooth","grade"],"type":"object"},"type":"array"}},)"
        R"("required":["jaw","measurements"],"type":"object"})";
    const std::string expected =
        R"({"properties":{"missing_teeth":{"items":{"maximum":48,"minimum":11,"type":"integer"},)"
        R"("type":"array"},"mobility":{"items":)" +
        mobility + R"(,"type":"array"},"sections":{"items":)" + section +
        R"(,"type":"array"},"warnings":{"items":{"type":"string"},"type":"array"}},)"
        R"("required":["sections","mobility","missing_teeth","warnings"],"type":"object"})";
    EXPECT_EQ(base::json::to_text(perio_response_schema()), expected);
}

TEST(PerioSchema, BuiltAfreshEachCall) {
    base::json::Value first = perio_response_schema();
    // This change would show in the second call if the two values shared their content.
    first["type"] = "changed";
    EXPECT_EQ(perio_response_schema()["type"], base::json::Value("object"));
}

}  // namespace
}  // namespace kelm::workflow::perio_schema
