/*
 * Decodes an element target from JSON and renders one as text, using the describe_json table for
 * reading and a visitor for writing. The rendered form is nested inside the action's own line.
 */
#include "agent/target.hpp"

#include <fmt/format.h>

#include "agent/text_form.hpp"

namespace kelm::agent {

Result<ElementTarget, std::string> parse_element_target(const base::json::Value& value) {
    auto r = base::json::from_value<ElementTarget>(value);
    if (!r)
        return err(r.error().to_string());
    // The strings inside the target are moved, not copied.
    return std::move(*r);
}

std::string format_element_target(const ElementTarget& target) {
    using text_form::quote;
    // Needs one overload per targeting method, or the visit does not compile. Strings are quoted
    // and numbers are not: ByIndex { control_type: "Button", index: 1 }.
    struct Visitor {
        std::string operator()(const ByName& t) const {
            return fmt::format("ByName {{ name: {} }}", quote(t.name));
        }
        std::string operator()(const ByAutomationId& t) const {
            return fmt::format("ByAutomationId {{ automation_id: {} }}", quote(t.automation_id));
        }
        std::string operator()(const ByCoordinates& t) const {
            return fmt::format("ByCoordinates {{ x: {}, y: {} }}", t.x, t.y);
        }
        std::string operator()(const ByDescription& t) const {
            return fmt::format("ByDescription {{ description: {} }}", quote(t.description));
        }
        std::string operator()(const ByIndex& t) const {
            return fmt::format("ByIndex {{ control_type: {}, index: {} }}", quote(t.control_type),
                               t.index);
        }
    };
    return std::visit(Visitor{}, target);
}

}  // namespace kelm::agent
