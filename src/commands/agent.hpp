// The agent's session, its commands, its progress events, target resolution and the UI action
// executor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/action.hpp"
#include "agent/vision.hpp"
#include "base/json/describe.hpp"
#include "base/json/value.hpp"
#include "base/json/written.hpp"
#include "base/runtime/watch.hpp"
#include "error.hpp"
#include "platform/types.hpp"
#include "shell/app_handle.hpp"
#include "uia/tree.hpp"
#include "workflow/exact_keyboard.hpp"

namespace kelm::commands::agent {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::commands::agent";
inline constexpr std::string_view AGENT_THOUGHT_EVENT = "agent_thought";
inline constexpr std::string_view TASK_STOPPED = "Task stopped by user";

// ---- session ---------------------------------------------------------------------------------

namespace status {
struct Idle {};
struct Running {};
struct Paused {};
struct Completed {
    std::string result;
};
struct Failed {
    std::string error;
};
}  // namespace status
using AgentStatus =
    std::variant<status::Idle, status::Running, status::Paused, status::Completed, status::Failed>;

// "Idle", "Running", "Paused", Completed("...") or Failed("...") with the text escaped.
std::string format_agent_status(const AgentStatus& status);

struct TargetWindow {
    std::string title;
    std::string app_name;
    std::int64_t hwnd = 0;
};

struct CurrentTask {
    std::string task;
};

struct ActionRecord {
    kelm::agent::AgentAction action;
    std::string result;
};

struct AgentSession {
    std::string session_id;
    AgentStatus status = status::Idle{};
    std::optional<TargetWindow> target_window;
    std::optional<CurrentTask> current_task;
    std::vector<ActionRecord> action_history;
    std::chrono::system_clock::time_point created_at;
    std::chrono::system_clock::time_point updated_at;

    static AgentSession create();
};

struct SessionCell {
    std::mutex mutex;
    AgentSession session;
};

struct FlagReceiverCell {
    explicit FlagReceiverCell(base::runtime::WatchReceiver<bool> r) : receiver(std::move(r)) {}
    std::mutex mutex;
    base::runtime::WatchReceiver<bool> receiver;
};

inline constexpr std::uint64_t PAUSE_POLL_MS = 50;

// What a running task watches: the stop flag and whether the session is paused.
struct TaskControl {
    base::runtime::WatchReceiver<bool> stop;
    base::runtime::WatchReceiver<bool> paused;

    // Holds the calling thread (through the clock) while paused and not stopped; answers
    // whether a stop was requested, and tells `held` whether it held at all.
    bool stop_requested(bool* held = nullptr) const;
};

// The agent tasks that live now, each with its own stop flag: a stop ends every task live when
// it is sent, and a task started later has a fresh flag of its own.
struct LiveTask {
    std::string task;  // the task's words, to name it
    std::shared_ptr<base::runtime::WatchSender<bool>> stop;
    bool stopped = false;  // stopped and ending
};
struct LiveTasks {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, LiveTask> tasks;
    std::uint64_t next = 0;
};

// A new task waits as long for a stopped one to end as a chart start does.
using kelm::workflow::STOPPING_TASK_WAIT;

// One per process. The stop flag and the paused flag are single-value channels; their
// receivers live here for the whole process so that every send takes effect. The paused flag
// mirrors the status: it is true exactly while the status is Paused.
class AgentManager {
  public:
    static constexpr std::string_view STATE_TYPE_PATH = "kelm_lib::commands::agent::AgentManager";

    AgentManager();

    std::shared_ptr<SessionCell> session;
    std::shared_ptr<base::runtime::WatchSender<bool>> stop_tx;
    std::shared_ptr<FlagReceiverCell> stop_rx;
    std::shared_ptr<base::runtime::WatchSender<bool>> pause_tx;
    std::shared_ptr<FlagReceiverCell> pause_rx;

    std::shared_ptr<LiveTasks> live_tasks;

    base::runtime::WatchReceiver<bool> clone_stop_receiver() const;
    TaskControl clone_task_control() const;
    // A task's own control (its stop flag, the session's paused flag), live until end_task.
    // One task acts at a time: refused, with a text naming it, while another task runs or is
    // paused; a task that was stopped and is ending is waited for (STOPPING_TASK_WAIT at most).
    Result<std::pair<std::uint64_t, TaskControl>, std::string> begin_task(std::string task) const;
    void end_task(std::uint64_t id) const;
    // Stops every live task.
    void stop_live_tasks() const;
    // Replaces the status and the paused flag with it; the caller holds the session lock.
    void set_status_locked(AgentStatus status);
};

struct AgentStatusResponse {
    std::string session_id;
    std::string status;
    std::optional<std::string> target_window;
    std::optional<std::string> current_task;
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

void initialize_agent(AgentManager& manager);
void set_target_window(AgentManager& manager, std::int64_t hwnd, std::string title,
                       std::string app_name);
void stop_agent(AgentManager& manager);
void pause_agent(AgentManager& manager);
void resume_agent(AgentManager& manager);
AgentStatusResponse get_agent_status(AgentManager& manager);

// ---- progress events -------------------------------------------------------------------------

namespace event {
struct Thinking {
    std::string message;
};
struct AppIdentified {
    std::string app_name;
    bool needs_launch = false;
};
struct LaunchingApp {
    std::string app_name;
};
struct WindowFocused {
    std::string title;
};
struct Planning {
    std::string summary;
};
struct Executing {
    std::string action;
    std::string reasoning;
};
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

// ---- acting on the target window -------------------------------------------------------------

std::string app_error_to_string(AppError error);

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The centre of an element, truncated toward zero and clamped to the 32-bit range.
ScreenPoint element_point(const uia::tree::UiElement& element);

Result<ScreenPoint, std::string> resolve_target_point(const kelm::agent::ElementTarget& target,
                                                      const uia::tree::UiElement& root);

inline constexpr std::uint64_t TYPE_CLICK_SETTLE_MS = 50;
inline constexpr std::uint64_t TYPE_CLEAR_SETTLE_MS = 30;
// A long wait is cut into slices so that a stop request ends it early.
inline constexpr std::uint64_t WAIT_SLICE_MS = 100;

// Blocks; run it as a blocking job. With a task's control, a wait ends early on a stop (and
// reports the time it waited) and does not run on while the task is paused.
Result<std::string, std::string> execute_agent_action(const kelm::agent::AgentAction& action,
                                                      platform::Hwnd hwnd,
                                                      const TaskControl* control = nullptr);

Result<std::string, std::string> read_uia_tree_text_blocking(platform::Hwnd hwnd);

// The command: awaits the job above on the blocking pool; "Task join error: {}" when the job
// did not complete.
Result<std::string, std::string> get_uia_tree(std::int64_t hwnd);

inline constexpr std::uint32_t MAX_AGENT_STEPS = 20;
inline constexpr std::uint64_t LAUNCH_SETTLE_MS = 1000;
inline constexpr std::uint64_t FOCUS_SETTLE_MS = 200;
inline constexpr std::uint64_t ACTION_SETTLE_MS = 300;
inline constexpr std::uint64_t APP_WINDOW_WAIT_MS = 10000;
inline constexpr float MIN_LOCATOR_CONFIDENCE = 0.5f;

// Only a by_description target is changed, into the centre of the box the model found.
Result<kelm::agent::ElementTarget, std::string> resolve_visual_target(
    const kelm::agent::vision::VLMClient& client, kelm::agent::ElementTarget target,
    std::string_view screenshot_base64);

// At its stop checks a step holds while the task is paused; a step that was held before it
// acted starts again with a new screenshot and a new decision.
Result<std::string, std::string> run_agent_loop(const shell::AppHandle& app,
                                                const kelm::agent::vision::VLMClient& client,
                                                std::string_view task,
                                                const std::vector<std::string>& initial_steps,
                                                platform::Hwnd target_window, TaskControl control);

// `keyboard` (when given) is the owner of EXACT's keyboard: a task is refused while a run types
// into EXACT, and holds the keyboard itself while it runs.
Result<std::string, std::string> execute_task(
    AgentManager& manager, const shell::AppHandle& app, std::string task,
    const kelm::workflow::ExactKeyboard* keyboard = nullptr);

}  // namespace kelm::commands::agent
