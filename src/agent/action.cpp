/*
 * Turns the model's JSON into typed actions and scroll directions, and turns an action back into
 * one line of text. Reading relies on the describe_json tables in the headers, so no JSON key is
 * spelled here, and a decoding failure comes back as plain text. Writing visits the held
 * alternative with Formatter, which passes nested targets to format_element_target and free text
 * to quote. Both action_target overloads share one template that reaches the target inside the
 * action. No state is kept between calls.
 */
#include "agent/action.hpp"

#include <fmt/format.h>

#include "agent/text_form.hpp"

namespace kelm::agent {

using text_form::quote;

Result<AgentAction, std::string> parse_agent_action(const base::json::Value& value) {
    auto r = base::json::from_value<AgentAction>(value);
    if (!r)
        return err(r.error().to_string());
    // Moved out so the action's strings change hands instead of being copied; r is not read
    // afterwards.
    return std::move(*r);
}

Result<ScrollDirection, std::string> parse_scroll_direction(const base::json::Value& value) {
    auto r = base::json::from_value<ScrollDirection>(value);
    if (!r)
        return err(r.error().to_string());
    return *r;
}

// Capitalised names for the text form. The JSON names in describe_json are lower case, so the two
// sets are not interchangeable.
std::string_view scroll_direction_name(ScrollDirection direction) {
    switch (direction) {
        case ScrollDirection::Up:
            return "Up";
        case ScrollDirection::Down:
            return "Down";
        case ScrollDirection::Left:
            return "Left";
        case ScrollDirection::Right:
            return "Right";
    }
    // Reached only when the enum holds a value outside the four above, for instance after a cast.
    return "Up";
}

namespace {

// Keeps an absent value apart from an empty one: no value gives None, an empty string gives
// Some("").
std::string optional_text(const std::optional<std::string>& t) {
    return t ? fmt::format("Some({})", quote(*t)) : std::string("None");
}

// One overload per alternative; std::visit does not compile if a new action lacks one. Doubled
// braces print as single ones, so a click on the name Save reads: Click { target: ByName { name:
// "Save" } }.
struct Formatter {
    std::string operator()(const action::Click& a) const {
        return fmt::format("Click {{ target: {} }}", format_element_target(a.target));
    }
    std::string operator()(const action::DoubleClick& a) const {
        return fmt::format("DoubleClick {{ target: {} }}", format_element_target(a.target));
    }
    std::string operator()(const action::RightClick& a) const {
        return fmt::format("RightClick {{ target: {} }}", format_element_target(a.target));
    }
    std::string operator()(const action::Type& a) const {
        return fmt::format("Type {{ target: {}, text: {}, clear_first: {} }}",
                           format_element_target(a.target), quote(a.text), a.clear_first);
    }
    std::string operator()(const action::KeyCombo& a) const {
        return fmt::format("KeyCombo {{ keys: {} }}", quote(a.keys));
    }
    std::string operator()(const action::Scroll& a) const {
        return fmt::format("Scroll {{ target: {}, direction: {}, amount: {} }}",
                           format_element_target(a.target), scroll_direction_name(a.direction),
                           a.amount);
    }
    std::string operator()(const action::Wait& a) const {
        return fmt::format("Wait {{ milliseconds: {} }}", a.milliseconds);
    }
    std::string operator()(const action::LaunchApp& a) const {
        return fmt::format("LaunchApp {{ app_name: {}, executable: {}, arguments: {} }}",
                           quote(a.app_name), optional_text(a.executable),
                           optional_text(a.arguments));
    }
    std::string operator()(const action::FocusWindow& a) const {
        return fmt::format("FocusWindow {{ window_title_contains: {} }}",
                           quote(a.window_title_contains));
    }
    std::string operator()(const action::Done& a) const {
        return fmt::format("Done {{ result: {} }}", quote(a.result));
    }
    std::string operator()(const action::Error& a) const {
        return fmt::format("Error {{ message: {}, recoverable: {} }}", quote(a.message),
                           a.recoverable);
    }
    std::string operator()(const action::AskUser& a) const {
        return fmt::format("AskUser {{ question: {} }}", quote(a.question));
    }
};

// A is deduced together with its constness, so Ptr becomes const ElementTarget* for a const action
// and ElementTarget* for a mutable one.
template <typename A>
auto* target_of(A& action) {
    using Ptr = decltype(&std::get<action::Click>(action).target);
    // The lambda spells out its return type because std::visit needs the same type from each
    // alternative, and a bare nullptr would deduce a different one. The member test picks up a new
    // action with a target by itself.
    return std::visit(
        [](auto& a) -> Ptr {
            if constexpr (requires { a.target; })
                return &a.target;
            else
                return nullptr;
        },
        action);
}

}  // namespace

std::string format_agent_action(const AgentAction& action) {
    return std::visit(Formatter{}, action);
}

const ElementTarget* action_target(const AgentAction& action) {
    return target_of(action);
}
ElementTarget* action_target(AgentAction& action) {
    return target_of(action);
}

}  // namespace kelm::agent
