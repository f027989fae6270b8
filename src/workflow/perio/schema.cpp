/*
 * Builds the JSON Schema of a chart reply as a tree of base::json values. Small helpers make the
 * recurring pieces (an enum, an array, a list of required keys, a tooth number), and
 * perio_response_schema nests them from the inside out: tooth entries go into a section, graded
 * teeth into a mobility block, and both kinds of block into the root object. No state is kept
 * between calls.
 */
#include "workflow/perio/schema.hpp"

#include <initializer_list>
#include <string_view>

namespace kelm::workflow::perio_schema {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

Value enum_of(std::initializer_list<const char*> texts) {
    Array values;
    for (const char* t : texts)
        values.emplace_back(t);
    return Object{{"enum", Value(std::move(values))}, {"type", "string"}};
}

// Sets no minItems, so an empty list satisfies the schema.
Value array_of(Value items) {
    return Object{{"items", std::move(items)}, {"type", "array"}};
}

Value required(std::initializer_list<const char*> keys) {
    Array names;
    for (const char* k : keys)
        names.emplace_back(k);
    return names;
}

// A plain range, not a list of teeth: 11 and 48 are the lowest and highest FDI numbers of
// permanent teeth, and numbers between them that name no tooth, such as 19 or 30, pass as well.
Value tooth_number() {
    return Object{{"maximum", 48}, {"minimum", 11}, {"type", "integer"}};
}

}  // namespace

Value perio_response_schema() {
    Value tooth_described = tooth_number();
    (*tooth_described.as_object())["description"] = "FDI tooth number";
    // The site is told by position alone, so exactly three values are demanded: with only the
    // middle site measured at 4, the reply has to be [null, 4, null], not [4].
    const Value tooth_entry = Object{
        {"properties",
         Object{
             {"bleeding", array_of(Object{{"type", "string"}})},
             {"suppuration", array_of(Object{{"type", "string"}})},
             {"tooth", std::move(tooth_described)},
             {"values",
              Object{{"description", "Mesial, mid, distal probing values; null = unmeasured"},
                     {"items", Object{{"nullable", true}, {"type", "integer"}}},
                     {"maxItems", 3},
                     {"minItems", 3},
                     {"type", "array"}}},
         }},
        {"required", required({"tooth", "values", "bleeding", "suppuration"})},
        {"type", "object"},
    };

    // The three surfaces are offered for both jaws, so "upper" with "lingual" passes here;
    // normalize_chart_words later turns it into "palatal".
    const Value section = Object{
        {"properties",
         Object{
             {"jaw", enum_of({"upper", "lower"})},
             {"location", enum_of({"buccal", "palatal", "lingual"})},
             {"measurements",
              Object{{"description",
                      "One entry per charted tooth in this section; omit missing teeth entirely"},
                     {"items", tooth_entry},
                     {"type", "array"}}},
             {"type", enum_of({"poc", "rec"})},
         }},
        {"required", required({"jaw", "type", "location", "measurements"})},
        {"type", "object"},
    };

    const Value mobility_tooth = Object{
        {"properties",
         Object{
             {"grade", Object{{"description", "Mobility grade for this tooth"},
                              {"maximum", 3},
                              {"minimum", 0},
                              {"type", "integer"}}},
             {"tooth", tooth_number()},
         }},
        {"required", required({"tooth", "grade"})},
        {"type", "object"},
    };

    const Value mobility_block = Object{
        {"properties",
         Object{
             {"jaw", enum_of({"upper", "lower"})},
             {"measurements", array_of(mobility_tooth)},
         }},
        {"required", required({"jaw", "measurements"})},
        {"type", "object"},
    };

    // All four lists are required, so a reply with nothing to report has to write an empty list
    // rather than leave the key out.
    return Object{
        {"properties",
         Object{
             {"missing_teeth", array_of(tooth_number())},
             {"mobility", array_of(mobility_block)},
             {"sections", array_of(section)},
             {"warnings", array_of(Object{{"type", "string"}})},
         }},
        {"required", required({"sections", "mobility", "missing_teeth", "warnings"})},
        {"type", "object"},
    };
}

}  // namespace kelm::workflow::perio_schema
