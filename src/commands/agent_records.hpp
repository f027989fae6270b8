// The agent's records on the wire: its status report and its progress events (`agent_thought`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/describe.hpp"
#include "base/json/value.hpp"
#include "base/json/written.hpp"
#include "shell/app_handle.hpp"

namespace kelm::commands::agent {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::commands::agent";
inline constexpr std::string_view AGENT_THOUGHT_EVENT = "agent_thought";

// A copy of the session's state at one moment, filled by get_agent_status under the session lock.
struct AgentStatusResponse {
    std::string session_id;
    // The text from format_agent_status: a bare word such as "Paused", or "Completed(...)" and
    // "Failed(...)" with the quoted result or error inside.
    std::string status;
    // Empty until a window is set. It holds the stored title only, and execute_task stores the
    // app's name as that title.
    std::optional<std::string> target_window;
    std::optional<std::string> current_task;
    // The length of the session's action history, so a fresh session starts the count again.
    std::uint64_t action_count = 0;
};
constexpr auto describe_json(base::json::For<AgentStatusResponse>) {
    namespace json = base::json;
    using R = AgentStatusResponse;
    return json::record<R>("AgentStatusResponse", json::field("session_id", &R::session_id),
                           json::field("status", &R::status),
                           json::field("target_window", &R::target_window),
                           json::field("current_task", &R::current_task),
                           json::field("action_count", &R::action_count));
}
base::json::Written to_json(const AgentStatusResponse& response);

// ---- progress events -------------------------------------------------------------------------

namespace event {
struct Thinking {
    std::string message;
};
struct AppIdentified {
    std::string app_name;
    // False does not rule out a launch: when no window matches the search, execute_task still
    // sends LaunchingApp and starts the app.
    bool needs_launch = false;
};
struct LaunchingApp {
    std::string app_name;
};
struct WindowFocused {
    // execute_task puts the text it searched for here, which can differ from the full title of the
    // window it found.
    std::string title;
};
struct Planning {
    std::string summary;
};
struct Executing {
    std::string action;
    std::string reasoning;
};
// Has its own type, as each event does, because the variant's alternative decides the tag on the
// wire.
struct ActionComplete {
    std::string action;
    bool success = false;
};
struct TaskComplete {
    std::string result;
};
struct Error {
    std::string message;
};
struct NeedInput {
    std::string question;
};
}  // namespace event

using AgentEvent =
    std::variant<event::Thinking, event::AppIdentified, event::LaunchingApp, event::WindowFocused,
                 event::Planning, event::Executing, event::ActionComplete, event::TaskComplete,
                 event::Error, event::NeedInput>;

// The flat wire object: "type" with the tag, then the fields.
std::string agent_event_to_text(const AgentEvent& event);
base::json::Value agent_event_to_value(const AgentEvent& event);

// To every window; a failed emit is dropped.
void emit_agent_thought(const shell::AppHandle& app, AgentEvent event);

}  // namespace kelm::commands::agent
