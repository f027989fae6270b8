// Which surface row EXACT's perio chart shows on top for each jaw, as the user set it. A run
// context always holds one (Buccal / Buccal unless start_workflow was given another).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/describe.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace kelm::workflow {

enum class UpperJawLocation { Buccal, Palatal };
enum class LowerJawLocation { Buccal, Lingual };

// Log names: "Buccal", "Palatal", "Lingual".
std::string_view log_name(UpperJawLocation l);
std::string_view log_name(LowerJawLocation l);

struct PerioJawLayout {
    UpperJawLocation upper_top = UpperJawLocation::Buccal;
    LowerJawLocation lower_top = LowerJawLocation::Buccal;
    friend bool operator==(const PerioJawLayout&, const PerioJawLayout&) = default;
};

constexpr auto describe_json(base::json::For<UpperJawLocation>) {
    namespace json = base::json;
    return json::names<UpperJawLocation>("UpperJawLocation",
                                         json::name(UpperJawLocation::Buccal, "buccal"),
                                         json::name(UpperJawLocation::Palatal, "palatal"));
}
constexpr auto describe_json(base::json::For<LowerJawLocation>) {
    namespace json = base::json;
    return json::names<LowerJawLocation>("LowerJawLocation",
                                         json::name(LowerJawLocation::Buccal, "buccal"),
                                         json::name(LowerJawLocation::Lingual, "lingual"));
}
constexpr auto describe_json(base::json::For<PerioJawLayout>) {
    namespace json = base::json;
    return json::record<PerioJawLayout>(
        "PerioJawLayout", json::field("upperTop", &PerioJawLayout::upper_top).or_default(),
        json::field("lowerTop", &PerioJawLayout::lower_top).or_default());
}

// Reads the optional `perioLayout` argument of start_workflow: absent or null gives no layout;
// an object with the optional keys "upperTop"/"lowerTop" (missing means buccal, other keys
// ignored) or an array of up to two values gives a layout; anything else is an error text. A
// dispatcher that still has the argument's text reads it with json::from_text instead, which also
// refuses a repeated key.
Result<std::optional<PerioJawLayout>, std::string> decode_perio_layout_argument(
    const base::json::Value* argument);

}  // namespace kelm::workflow
