/*
 * Keeps the agent's session and runs one task at a time from request to result. execute_task
 * registers the task with begin_task, claims the keyboard if there is one, asks the model which
 * app to use, focuses or launches its window and hands over to run_agent_loop. Stop and pause
 * travel as watch flags: each task has a stop flag of its own, while the pause flag is shared and
 * follows the session's status. The session, the live tasks and the flag receivers each have their
 * own mutex, and a status change needs the session's mutex held.
 */
#include "commands/agent_task.hpp"

#include <fmt/format.h>

#include "agent/text_form.hpp"
#include "base/clock.hpp"
#include "base/json/debug.hpp"
#include "base/runtime/runtime.hpp"
#include "base/uuid.hpp"
#include "commands/agent_loop.hpp"
#include "system/process.hpp"
#include "system/window.hpp"

namespace kelm::commands::agent {

// ---- session ---------------------------------------------------------------------------------

std::string format_agent_status(const AgentStatus& s) {
    // One overload for each status, so a status added to the variant without one here fails to
    // compile in std::visit.
    struct Visitor {
        std::string operator()(const status::Idle&) const { return "Idle"; }
        std::string operator()(const status::Running&) const { return "Running"; }
        std::string operator()(const status::Paused&) const { return "Paused"; }
        std::string operator()(const status::Completed& c) const {
            return fmt::format("Completed({})", kelm::agent::text_form::quote(c.result));
        }
        std::string operator()(const status::Failed& f) const {
            return fmt::format("Failed({})", kelm::agent::text_form::quote(f.error));
        }
    };
    return std::visit(Visitor{}, s);
}

AgentSession AgentSession::create() {
    AgentSession s;
    s.session_id = base::uuid::Uuid::new_v4().to_string();
    s.created_at = base::clock().wall_now();
    s.updated_at = s.created_at;
    return s;
}

// Blocks while the task is paused, then tells whether it must stop. The caller learns through held
// that time has passed, since what it saw on the screen before the hold may be out of date.
bool TaskControl::stop_requested(bool* held) const {
    bool waited = false;
    (void)base::poll_until(base::Duration::max(), std::chrono::milliseconds(PAUSE_POLL_MS), [&] {
        // A stop ends the hold even while the pause flag is still set. Not paused, the first check
        // passes and waited stays false; paused and then stopped, the result is true with held
        // true.
        if (!paused.current() || stop.current())
            return true;
        waited = true;
        return false;
    });
    if (held != nullptr)
        *held = waited;
    return stop.current();
}

// Creates both flags as false, with an Idle-ready session. Everything sits behind shared pointers,
// so copies of these pointers act on the same session, flags and task list.
AgentManager::AgentManager() {
    auto [tx, rx] = base::runtime::watch_channel<bool>(false);
    auto [ptx, prx] = base::runtime::watch_channel<bool>(false);
    session = std::make_shared<SessionCell>();
    session->session = AgentSession::create();
    stop_tx = std::make_shared<base::runtime::WatchSender<bool>>(std::move(tx));
    stop_rx = std::make_shared<FlagReceiverCell>(std::move(rx));
    pause_tx = std::make_shared<base::runtime::WatchSender<bool>>(std::move(ptx));
    pause_rx = std::make_shared<FlagReceiverCell>(std::move(prx));
    live_tasks = std::make_shared<LiveTasks>();
}

// The lock covers only the copying; the caller then reads its own receiver without it.
base::runtime::WatchReceiver<bool> AgentManager::clone_stop_receiver() const {
    std::lock_guard lock(stop_rx->mutex);
    return stop_rx->receiver;
}

// Registers a task and returns its id and controls. It refuses while another task is acting, and
// waits up to STOPPING_TASK_WAIT for stopped ones to end. On success the caller must call end_task
// with the id, or later tasks stay refused.
Result<std::pair<std::uint64_t, TaskControl>, std::string> AgentManager::begin_task(
    std::string task) const {
    // Read in its own scope before the live_tasks lock, so the two locks are not nested. The value
    // only chooses the wording of a refusal.
    const bool paused = [&] {
        std::lock_guard lock(pause_rx->mutex);
        return pause_rx->receiver.current();
    }();
    auto [tx, rx] = base::runtime::watch_channel<bool>(false);
    std::uint64_t id = 0;
    {
        std::unique_lock lock(live_tasks->mutex);
        auto& tasks = live_tasks->tasks;
        // Finds a task that has not been told to stop. A stopped task stays in the map until
        // end_task, but is waited for instead of refused at once.
        const auto acting = [&]() -> const LiveTask* {
            for (const auto& [_, t] : tasks)
                if (!t.stopped)
                    return &t;
            return nullptr;
        };
        // Two tasks at once would click and type into each other's fields.
        const auto refuse_acting = [&](const LiveTask& t) {
            return err(paused ? fmt::format("Another agent task is paused (\"{}\"); resume it or "
                                            "stop it before starting a new one",
                                            base::json::escape_controls(t.task))
                              : fmt::format("Another agent task is running (\"{}\"); stop it or "
                                            "wait for it to end before starting a new one",
                                            base::json::escape_controls(t.task)));
        };
        if (const auto* t = acting())
            return refuse_acting(*t);
        // Measured in real time: the stopped task ends on real events (an input call, a model
        // call's cancel), which a virtual clock does not bring forward.
        if (!live_tasks->ended.wait_for(lock, STOPPING_TASK_WAIT,
                                        [&] { return tasks.empty() || acting() != nullptr; }))
            return err(
                fmt::format("The agent task \"{}\" was stopped and is still stopping; "
                            "start the new task once it has ended",
                            base::json::escape_controls(tasks.begin()->second.task)));
        // The wait gives up the lock, so another caller may have registered its task meanwhile.
        // Without this second look both tasks would run.
        if (const auto* t = acting())
            return refuse_acting(*t);
        // Counted under the lock, so two callers cannot get the same id.
        id = ++live_tasks->next;
        tasks.emplace(id,
                      LiveTask{std::move(task),
                               std::make_shared<base::runtime::WatchSender<bool>>(std::move(tx))});
    }
    // The stop receiver belongs to this task alone, while the pause receiver is a copy of the
    // shared one: a pause reaches whichever task is live.
    std::lock_guard lock(pause_rx->mutex);
    return std::pair{id, TaskControl{std::move(rx), pause_rx->receiver}};
}

// Wakes the callers waiting in begin_task. The notice goes out after the lock is released, so a
// woken caller does not run straight into it.
void AgentManager::end_task(std::uint64_t id) const {
    {
        std::lock_guard lock(live_tasks->mutex);
        live_tasks->tasks.erase(id);
    }
    live_tasks->ended.notify_all();
}

// Only asks the tasks to stop. Their entries remain until each one calls end_task, which is how
// begin_task knows that a task is still winding down.
void AgentManager::stop_live_tasks() const {
    std::lock_guard lock(live_tasks->mutex);
    for (auto& [id, t] : live_tasks->tasks) {
        t.stopped = true;
        (void)t.stop->send(true);
    }
}

// Unlike begin_task, this pairs the pause flag with the manager's general stop flag and registers
// no task.
TaskControl AgentManager::clone_task_control() const {
    auto stop = clone_stop_receiver();
    std::lock_guard lock(pause_rx->mutex);
    return TaskControl{std::move(stop), pause_rx->receiver};
}

// The caller must hold the session mutex. Any status but Paused sends false and so lets a held
// task go on, which is why a stop has to be sent before the status changes.
void AgentManager::set_status_locked(AgentStatus next) {
    // Sent under the session lock, so concurrent pause and resume leave the flag matching the
    // status that won.
    const bool paused = std::holds_alternative<status::Paused>(next);
    session->session.status = std::move(next);
    (void)pause_tx->send(paused);
}

void initialize_agent(AgentManager& manager) {
    auto fresh = AgentSession::create();
    std::lock_guard lock(manager.session->mutex);
    // A running task goes on and writes its end into the new session. A paused one is ended
    // before the new session's Idle lifts the pause, so that it does not act again unasked.
    if (std::holds_alternative<status::Paused>(manager.session->session.status)) {
        // Takes the live_tasks lock inside the session lock. begin_task and end_task do not take
        // the session lock, so the reverse order does not arise there.
        manager.stop_live_tasks();
        (void)manager.stop_tx->send(true);
    }
    manager.session->session = std::move(fresh);
    manager.set_status_locked(status::Idle{});
}

void set_target_window(AgentManager& manager, std::int64_t hwnd, std::string title,
                       std::string app_name) {
    std::lock_guard lock(manager.session->mutex);
    auto& s = manager.session->session;
    s.target_window = TargetWindow{std::move(title), std::move(app_name), hwnd};
    s.updated_at = base::clock().wall_now();
}

void stop_agent(AgentManager& manager) {
    // Before the session lock, so a stop takes effect while another command holds the session.
    (void)manager.stop_tx->send(true);
    // A paused task wakes when Idle lifts the pause below; with its own flag already set it finds
    // the stop and does not act again.
    manager.stop_live_tasks();
    std::lock_guard lock(manager.session->mutex);
    manager.set_status_locked(status::Idle{});
}

// Does not interrupt an action under way. The task holds at its next call to stop_requested.
void pause_agent(AgentManager& manager) {
    std::lock_guard lock(manager.session->mutex);
    manager.set_status_locked(status::Paused{});
    manager.session->session.updated_at = base::clock().wall_now();
}

void resume_agent(AgentManager& manager) {
    std::lock_guard lock(manager.session->mutex);
    auto& s = manager.session->session;
    // In any other status a resume only refreshes updated_at, so a late one does not turn
    // Completed or Failed back into Running.
    if (std::holds_alternative<status::Paused>(s.status))
        manager.set_status_locked(status::Running{});
    s.updated_at = base::clock().wall_now();
}

AgentStatusResponse get_agent_status(AgentManager& manager) {
    std::lock_guard lock(manager.session->mutex);
    const auto& s = manager.session->session;
    AgentStatusResponse r;
    r.session_id = s.session_id;
    r.status = format_agent_status(s.status);
    if (s.target_window)
        r.target_window = s.target_window->title;
    if (s.current_task)
        r.current_task = s.current_task->task;
    r.action_count = s.action_history.size();
    return r;
}

// Runs the whole task on the calling thread and returns its final text or an error message.
// Progress goes out as events along the way, and the session's status is updated beside them.
Result<std::string, std::string> execute_task(AgentManager& manager, const shell::AppHandle& app,
                                              std::string task,
                                              const kelm::workflow::ExactKeyboard* keyboard) {
    // This task's own stop flag: a stop sent before it started does not end it, and a later
    // task never clears it.
    auto begun = manager.begin_task(task);
    if (!begun)
        return err(std::move(begun.error()));
    auto [task_id, control] = std::move(*begun);
    // Its destructor runs on every return below, so neither an early error nor a stop leaves the
    // task registered or the keyboard claimed.
    struct Ending {
        const AgentManager& manager;
        std::uint64_t task_id;
        const kelm::workflow::ExactKeyboard* keyboard;
        std::optional<std::uint64_t> claim;
        // The keyboard first, before the answer goes out: a chart start sent on the answer, or a
        // task waiting for this one's end, finds it free.
        ~Ending() {
            if (keyboard && claim)
                keyboard->release_agent_task(*claim);
            manager.end_task(task_id);
        }
    } ending{manager, task_id, keyboard, std::nullopt};
    // Refused before anything of the task is done while a chart is typed into EXACT.
    if (keyboard) {
        // A refusal returns before Running is set, so the session keeps the status it had.
        auto claimed =
            keyboard->claim_for_agent_task(task, [stop = control.stop] { return stop.current(); });
        if (!claimed.ok())
            return err(std::move(claimed).error());
        // Set only after a successful claim, so the destructor does not release a claim this task
        // never got.
        ending.claim = *claimed;
    }
    const auto stop = control.stop;
    {
        // Running also clears the shared pause flag, so a pause left from before the task does not
        // hold it.
        std::lock_guard lock(manager.session->mutex);
        manager.set_status_locked(status::Running{});
    }
    // A task that ends with an error leaves Failed behind, not Running; after a stop the status
    // stays as stop_agent set it.
    auto end_with = [&](std::string message) -> Result<std::string, std::string> {
        if (!stop.current()) {
            std::lock_guard lock(manager.session->mutex);
            manager.set_status_locked(status::Failed{message});
        }
        return err(std::move(message));
    };
    emit_agent_thought(app, event::Thinking{fmt::format("Analyzing task: {}", task)});
    auto client_r = kelm::agent::vision::create_agent_llm_client();
    if (!client_r)
        return end_with(app_error_to_string(std::move(client_r.error())));
    auto client = std::move(*client_r);
    client.app_handle = app;
    // Reads the stop flag directly and not through stop_requested, so a pause does not block
    // inside the model client.
    client.cancelled = [stop] { return stop.current(); };

    std::vector<std::string> titles;
    for (auto& w : system::window::list_window_titles())
        titles.push_back(std::move(w.title));
    emit_agent_thought(
        app, event::Thinking{fmt::format("Found {} open windows, analyzing which app to use...",
                                         titles.size())});

    auto analysis_r = kelm::agent::vision::analyze_task(client, task, titles);
    // A stop can make the analysis fail. It is then reported as a stopped task, and Failed is not
    // written over the status that the stop left.
    if (!analysis_r && stop.current()) {
        emit_agent_thought(app, event::Thinking{std::string(TASK_STOPPED)});
        return err(std::string(TASK_STOPPED));
    }
    if (!analysis_r)
        return end_with(app_error_to_string(std::move(analysis_r.error())));
    const auto analysis = std::move(*analysis_r);
    const auto& name = analysis.target_application.name;
    emit_agent_thought(app, event::AppIdentified{name, analysis.requires_app_launch});
    emit_agent_thought(app, event::Planning{analysis.task_summary});

    // An empty hint or executable counts as absent, so an empty search never matches any window.
    const auto& hint = analysis.target_application.window_title_hint;
    // With the hint "Report" the search is "Report"; with no hint or an empty one it is the
    // application's name.
    const std::string search = hint && !hint->empty() ? *hint : name;
    std::optional<std::string> exe = analysis.target_application.executable;
    if (exe && exe->empty())
        exe.reset();
    // The alias table is asked only when the model gave no executable. If it has no entry either,
    // the launch goes by name alone.
    if (!exe)
        exe = system::process::resolve_app_alias(name);

    // For failures to get a window: unlike end_with, it also sends the message as an Error event.
    auto fail = [&](std::string message) -> Result<std::string, std::string> {
        emit_agent_thought(app, event::Error{message});
        std::lock_guard lock(manager.session->mutex);
        manager.set_status_locked(status::Failed{message});
        return err(std::move(message));
    };
    auto launch = [&]() -> Result<void, std::string> {
        // The view points into exe, which outlives the launch call.
        std::optional<std::string_view> exe_view;
        if (exe)
            exe_view = *exe;
        if (auto r = system::process::launch_application(name, exe_view, std::nullopt); !r)
            return err(fmt::format("App '{}' not installed or could not be launched: {}", name,
                                   app_error_to_string(std::move(r.error()))));
        return {};
    };

    // There are three ways to a window: launch at once when the analysis asks for it, focus one
    // that is already open, or launch after the focus found nothing. Each sets hwnd or returns, so
    // the loop below does not start with the initial 0.
    platform::Hwnd hwnd = 0;
    if (analysis.requires_app_launch) {
        emit_agent_thought(app, event::LaunchingApp{name});
        if (auto r = launch(); !r)
            return fail(std::move(r.error()));
        // Waits at most 10000 ms, or ten seconds, since a started process does not have its window
        // at once.
        auto w = system::window::wait_for_window(search, APP_WINDOW_WAIT_MS);
        if (!w)
            return fail(fmt::format(
                "App '{}' launched but window did not appear. It may not be installed correctly.",
                name));
        emit_agent_thought(app, event::WindowFocused{search});
        hwnd = *w;
    } else if (auto f = system::window::focus_window_by_title(search); f) {
        emit_agent_thought(app, event::WindowFocused{search});
        hwnd = *f;
    } else {
        emit_agent_thought(app, event::Thinking{fmt::format(
                                    "Window '{}' not found, attempting to launch app...", search)});
        emit_agent_thought(app, event::LaunchingApp{name});
        if (auto r = launch(); !r)
            return fail(std::move(r.error()));
        auto w = system::window::wait_for_window(search, APP_WINDOW_WAIT_MS);
        if (!w)
            return fail(fmt::format("App '{}' not installed", name));
        emit_agent_thought(app, event::WindowFocused{search});
        hwnd = *w;
    }

    {
        std::lock_guard lock(manager.session->mutex);
        auto& s = manager.session->session;
        // The app's name serves as title too, so the status report shows that name as the target
        // window.
        s.target_window = TargetWindow{name, name, static_cast<std::int64_t>(hwnd)};
        s.updated_at = base::clock().wall_now();
    }
    auto result = run_agent_loop(app, client, task, analysis.initial_steps, hwnd, control);
    if (!result)
        return end_with(std::move(result.error()));
    {
        std::lock_guard lock(manager.session->mutex);
        // Copies the result, which is still needed for the event and the return value. The lock
        // ends with this block, before the event is sent.
        manager.set_status_locked(status::Completed{*result});
    }
    emit_agent_thought(app, event::TaskComplete{*result});
    return result;
}

}  // namespace kelm::commands::agent
