/*
 * Turns the agent's status report and its progress events into JSON and sends the events to the
 * app's windows. The descriptions tie each wire name to a struct member, and the json library
 * builds the text, the value or the written form from that one description. Code that runs a task
 * builds an event and hands it to emit_agent_thought, which writes it out and emits it under one
 * event name.
 */
#include "commands/agent_records.hpp"

#include "base/json/decode.hpp"

namespace kelm::commands::agent {

namespace json = base::json;

json::Written to_json(const AgentStatusResponse& r) {
    return json::to_written(r);
}

// ---- progress events -------------------------------------------------------------------------

namespace event {
// AgentEvent is an alias of a std::variant, so argument-dependent lookup reaches namespace event
// through the alternatives and does not look in the enclosing agent namespace. Moved out of event,
// this overload would no longer be found that way.
constexpr auto describe_json(json::For<AgentEvent>) {
    namespace e = event;
    // Thinking with the message "hi" becomes an object with type "thinking" and message "hi".
    return json::tagged<AgentEvent>(
        "AgentEvent", "type",
        json::variant<e::Thinking>("Thinking", "thinking",
                                   json::field("message", &e::Thinking::message)),
        json::variant<e::AppIdentified>(
            "AppIdentified", "app_identified", json::field("app_name", &e::AppIdentified::app_name),
            json::field("needs_launch", &e::AppIdentified::needs_launch)),
        json::variant<e::LaunchingApp>("LaunchingApp", "launching_app",
                                       json::field("app_name", &e::LaunchingApp::app_name)),
        json::variant<e::WindowFocused>("WindowFocused", "window_focused",
                                        json::field("title", &e::WindowFocused::title)),
        json::variant<e::Planning>("Planning", "planning",
                                   json::field("summary", &e::Planning::summary)),
        json::variant<e::Executing>("Executing", "executing",
                                    json::field("action", &e::Executing::action),
                                    json::field("reasoning", &e::Executing::reasoning)),
        json::variant<e::ActionComplete>("ActionComplete", "action_complete",
                                         json::field("action", &e::ActionComplete::action),
                                         json::field("success", &e::ActionComplete::success)),
        json::variant<e::TaskComplete>("TaskComplete", "task_complete",
                                       json::field("result", &e::TaskComplete::result)),
        json::variant<e::Error>("Error", "error", json::field("message", &e::Error::message)),
        json::variant<e::NeedInput>("NeedInput", "need_input",
                                    json::field("question", &e::NeedInput::question)));
}
}  // namespace event

std::string agent_event_to_text(const AgentEvent& ev) {
    return json::to_text(ev);
}
json::Value agent_event_to_value(const AgentEvent& ev) {
    return json::to_value(ev);
}

void emit_agent_thought(const shell::AppHandle& app, AgentEvent ev) {
    // With an invalid handle nothing is sent, so callers report progress without checking the
    // handle first.
    if (!app.valid())
        return;
    (void)app.emit(AGENT_THOUGHT_EVENT, json::to_written(ev));
}

}  // namespace kelm::commands::agent
