// The one step the model chooses per turn of the step loop, read from its JSON and shown as one
// line of text in the `executing` event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "agent/target.hpp"

namespace kelm::agent {

// Carries no numbers of its own; the JSON spelling is in describe_json below and the display
// spelling in scroll_direction_name, so a new direction has to be added in both.
enum class ScrollDirection { Up, Down, Left, Right };

constexpr auto describe_json(base::json::For<ScrollDirection>) {
    namespace j = base::json;
    // These strings are what the JSON must carry: "down" in an action's direction field becomes
    // ScrollDirection::Down.
    return j::names<ScrollDirection>("ScrollDirection", j::name(ScrollDirection::Up, "up"),
                                     j::name(ScrollDirection::Down, "down"),
                                     j::name(ScrollDirection::Left, "left"),
                                     j::name(ScrollDirection::Right, "right"));
}

namespace action {
// First alternative of AgentAction, so a default-constructed action is a Click, and its target is
// in turn a ByName with an empty name.
struct Click {
    ElementTarget target;
};
struct DoubleClick {
    ElementTarget target;
};
struct RightClick {
    ElementTarget target;
};
// The target is part of the action itself, so the model names the field and the text in one step.
struct Type {
    ElementTarget target;
    std::string text;
    // Tells whether existing content is to be removed before typing; false unless set.
    bool clear_first = false;
};
// The whole shortcut in one string, such as "ctrl+s" in the agent prompt; it is kept unsplit here.
struct KeyCombo {
    std::string keys;
};
struct Scroll {
    ElementTarget target;
    ScrollDirection direction = ScrollDirection::Up;
    // Signed, although the direction is already given by its own field; starts at zero.
    std::int32_t amount = 0;
};
struct Wait {
    std::uint32_t milliseconds = 0;
};
struct LaunchApp {
    std::string app_name;
    // Optional, as is arguments: the text form shows a missing one as None, which differs from an
    // empty string.
    std::optional<std::string> executable;
    std::optional<std::string> arguments;
};
// Holds a part of a title, not a full one; the prompt's example uses "Chrome".
struct FocusWindow {
    std::string window_title_contains;
};
struct Done {
    std::string result;
};
// Sent by the model when it cannot go on. It is an ordinary action that parsed well, not a failure
// of parsing or of the request.
struct Error {
    std::string message;
    bool recoverable = false;
};
struct AskUser {
    std::string question;
};
}  // namespace action

// Variants 0 to 6 are UI actions for the executor; 7 to 11 the loop handles itself.
using AgentAction =
    std::variant<action::Click, action::DoubleClick, action::RightClick, action::Type,
                 action::KeyCombo, action::Scroll, action::Wait, action::LaunchApp,
                 action::FocusWindow, action::Done, action::Error, action::AskUser>;

namespace action {
// Found by argument-dependent lookup through the alternatives' namespace.
constexpr auto describe_json(base::json::For<AgentAction>) {
    namespace j = base::json;
    namespace a = action;
    // The "type" key selects the alternative, and the remaining keys fill its members. For example
    // {"type":"scroll","target":{"type":"by_name","name":"List"},"direction":"down","amount":3}
    // gives a Scroll at ByName List, Down, 3. The second string of each entry must agree with the
    // action names in the agent prompt. For typing, key and value are both "type".
    return j::tagged<AgentAction>(
        "AgentAction", "type",
        j::variant<a::Click>("Click", "click", j::field("target", &a::Click::target)),
        j::variant<a::DoubleClick>("DoubleClick", "double_click",
                                   j::field("target", &a::DoubleClick::target)),
        j::variant<a::RightClick>("RightClick", "right_click",
                                  j::field("target", &a::RightClick::target)),
        j::variant<a::Type>("Type", "type", j::field("target", &a::Type::target),
                            j::field("text", &a::Type::text),
                            j::field("clear_first", &a::Type::clear_first)),
        j::variant<a::KeyCombo>("KeyCombo", "key_combo", j::field("keys", &a::KeyCombo::keys)),
        j::variant<a::Scroll>("Scroll", "scroll", j::field("target", &a::Scroll::target),
                              j::field("direction", &a::Scroll::direction),
                              j::field("amount", &a::Scroll::amount)),
        j::variant<a::Wait>("Wait", "wait", j::field("milliseconds", &a::Wait::milliseconds)),
        j::variant<a::LaunchApp>("LaunchApp", "launch_app",
                                 j::field("app_name", &a::LaunchApp::app_name),
                                 j::field("executable", &a::LaunchApp::executable),
                                 j::field("arguments", &a::LaunchApp::arguments)),
        j::variant<a::FocusWindow>(
            "FocusWindow", "focus_window",
            j::field("window_title_contains", &a::FocusWindow::window_title_contains)),
        j::variant<a::Done>("Done", "done", j::field("result", &a::Done::result)),
        j::variant<a::Error>("Error", "error", j::field("message", &a::Error::message),
                             j::field("recoverable", &a::Error::recoverable)),
        j::variant<a::AskUser>("AskUser", "ask_user", j::field("question", &a::AskUser::question)));
}
}  // namespace action

// Takes an already parsed JSON value, not text; the error is the decoder's message as a string.
Result<AgentAction, std::string> parse_agent_action(const base::json::Value& value);
Result<ScrollDirection, std::string> parse_scroll_direction(const base::json::Value& value);

std::string_view scroll_direction_name(ScrollDirection direction);
// For display: the output uses unquoted member names and Some/None, so it is not JSON and cannot
// be fed back to parse_agent_action.
std::string format_agent_action(const AgentAction& action);

// The target of a click, double click, right click, type or scroll; null for the others.
const ElementTarget* action_target(const AgentAction& action);
// Lets a caller replace the target in place. The pointer leads into the action, so it must not be
// used after the action is destroyed or given another alternative.
ElementTarget* action_target(AgentAction& action);

}  // namespace kelm::agent
