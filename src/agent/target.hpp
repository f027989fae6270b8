// The ways the model names the element an action aims at, read from its JSON and shown as one
// line of text inside the action's text form.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/json/decode.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace kelm::agent {

struct ByName {
    std::string name;
};
struct ByAutomationId {
    std::string automation_id;
};
struct ByCoordinates {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct ByDescription {
    std::string description;
};
struct ByIndex {
    std::string control_type;
    std::uint64_t index = 0;
};

using ElementTarget = std::variant<ByName, ByAutomationId, ByCoordinates, ByDescription, ByIndex>;

constexpr auto describe_json(base::json::For<ElementTarget>) {
    namespace j = base::json;
    return j::tagged<ElementTarget>(
        "ElementTarget", "type",
        j::variant<ByName>("ByName", "by_name", j::field("name", &ByName::name)),
        j::variant<ByAutomationId>("ByAutomationId", "by_automation_id",
                                   j::field("automation_id", &ByAutomationId::automation_id)),
        j::variant<ByCoordinates>("ByCoordinates", "by_coordinates",
                                  j::field("x", &ByCoordinates::x),
                                  j::field("y", &ByCoordinates::y)),
        j::variant<ByDescription>("ByDescription", "by_description",
                                  j::field("description", &ByDescription::description)),
        j::variant<ByIndex>("ByIndex", "by_index", j::field("control_type", &ByIndex::control_type),
                            j::field("index", &ByIndex::index)));
}

// From an already parsed value (no position in the error text).
Result<ElementTarget, std::string> parse_element_target(const base::json::Value& value);

std::string format_element_target(const ElementTarget& target);

}  // namespace kelm::agent
