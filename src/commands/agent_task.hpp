// The agent's task control: its session and status, the stop and pause flags, the tasks that
// live now, the session commands and the task command itself.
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
#include <utility>
#include <variant>
#include <vector>

#include "agent/action.hpp"
#include "base/result.hpp"
#include "base/runtime/watch.hpp"
#include "commands/agent_records.hpp"
#include "shell/app_handle.hpp"
#include "workflow/exact_keyboard.hpp"

namespace kelm::commands::agent {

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

void initialize_agent(AgentManager& manager);
void set_target_window(AgentManager& manager, std::int64_t hwnd, std::string title,
                       std::string app_name);
void stop_agent(AgentManager& manager);
void pause_agent(AgentManager& manager);
void resume_agent(AgentManager& manager);
AgentStatusResponse get_agent_status(AgentManager& manager);

// `keyboard` (when given) is the owner of EXACT's keyboard: a task is refused while a run types
// into EXACT, and holds the keyboard itself while it runs.
Result<std::string, std::string> execute_task(
    AgentManager& manager, const shell::AppHandle& app, std::string task,
    const kelm::workflow::ExactKeyboard* keyboard = nullptr);

}  // namespace kelm::commands::agent
