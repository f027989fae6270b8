/*
 * Carries an agent task from its text to its end: a model names the application, its window is
 * focused or launched, and then screenshot, UI tree, model decision and action repeat until the
 * model finishes, an error ends the task or a stop arrives. execute_task frames this,
 * run_agent_loop takes the steps, and execute_agent_action sends the input. AgentManager holds
 * what the commands and the task share: the session behind its mutex, one pause flag, a
 * manager-wide stop flag, and the table of live tasks with a stop flag for each. Status changes go
 * through set_status_locked with the session mutex held, which keeps the pause flag in step with
 * the status. Stop and pause work through these flags, so the commands return without waiting for
 * the task to notice.
 */
#include "commands/agent.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent/text_form.hpp"
#include "base/clock.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/saturating.hpp"
#include "base/text/lower_case.hpp"
#include "base/uuid.hpp"
#include "capture/screenshot.hpp"
#include "input/input.hpp"
#include "system/process.hpp"
#include "system/window.hpp"
#include "uia/actions.hpp"

namespace kelm::commands::agent {

namespace json = base::json;
namespace act = kelm::agent::action;
using kelm::agent::ElementTarget;

// ---- session ---------------------------------------------------------------------------------

std::string format_agent_status(const AgentStatus& s) {
    // There is one overload for each status and no catch-all, so a status added to the variant
    // without an overload here fails to compile.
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
    // Both times come from one clock reading, so they are equal until something updates the
    // session.
    s.updated_at = s.created_at;
    return s;
}

// Answers whether the task must stop, and blocks while it is paused, checking at intervals of
// PAUSE_POLL_MS without a time limit. A stop ends the wait even if the pause is still on. `held`
// may be null; otherwise it is written on each call, true when at least one check found the task
// paused and not stopped, which tells the caller that the screen it last looked at may be out of
// date.
bool TaskControl::stop_requested(bool* held) const {
    bool waited = false;
    (void)base::poll_until(base::Duration::max(), std::chrono::milliseconds(PAUSE_POLL_MS), [&] {
        if (!paused.current() || stop.current())
            return true;
        waited = true;
        return false;
    });
    if (held != nullptr)
        *held = waited;
    return stop.current();
}

AgentManager::AgentManager() {
    // Both flags start false, neither stopped nor paused. The senders and receivers are put behind
    // shared_ptr, and the receivers get a mutex of their own because they are copied out by
    // methods that do not hold the session lock.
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

base::runtime::WatchReceiver<bool> AgentManager::clone_stop_receiver() const {
    std::lock_guard lock(stop_rx->mutex);
    return stop_rx->receiver;
}

// Admits one task at a time. A live task that was not stopped refuses the new one at once; one
// that was stopped but has not ended is waited for, up to STOPPING_TASK_WAIT. A success must be
// matched by end_task with the returned id, or the entry stays in the table and keeps later tasks
// out.
Result<std::pair<std::uint64_t, TaskControl>, std::string> AgentManager::begin_task(
    std::string task) const {
    // Decides only how a refusal is worded. The lambda lets go of the pause lock before the task
    // table is locked, so the two are not held together.
    const bool paused = [&] {
        std::lock_guard lock(pause_rx->mutex);
        return pause_rx->receiver.current();
    }();
    auto [tx, rx] = base::runtime::watch_channel<bool>(false);
    std::uint64_t id = 0;
    {
        std::unique_lock lock(live_tasks->mutex);
        auto& tasks = live_tasks->tasks;
        // Finds a task that has not been told to stop. A stopped one still in the table is not
        // counted, as it is on its way out and worth waiting for.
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
                                            t.task)
                              : fmt::format("Another agent task is running (\"{}\"); stop it or "
                                            "wait for it to end before starting a new one",
                                            t.task));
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
                            tasks.begin()->second.task));
        // Asked again because the wait lets go of the mutex: of several callers waiting for the
        // same stopped task, the first to wake registers its own, and the others must find it here
        // and be refused.
        if (const auto* t = acting())
            return refuse_acting(*t);
        // Counted up under the table's mutex, so a new task does not reuse the id of an earlier
        // one, and end_task for an old id cannot remove a newer entry.
        id = ++live_tasks->next;
        tasks.emplace(id,
                      LiveTask{std::move(task),
                               std::make_shared<base::runtime::WatchSender<bool>>(std::move(tx))});
    }
    // The stop receiver belongs to this task alone, while the pause receiver is a copy of the
    // shared one: a stop is aimed at a task, a pause holds whichever task is live.
    std::lock_guard lock(pause_rx->mutex);
    return std::pair{id, TaskControl{std::move(rx), pause_rx->receiver}};
}

void AgentManager::end_task(std::uint64_t id) const {
    {
        std::lock_guard lock(live_tasks->mutex);
        live_tasks->tasks.erase(id);
    }
    // Wakes callers waiting in begin_task, after the mutex is released so that they can take it
    // straight away.
    live_tasks->ended.notify_all();
}

// Marks the entries but leaves them in the table; a task's entry goes when the task itself calls
// end_task. The mark makes begin_task wait for the task instead of refusing, and the sent flag is
// what the task sees.
void AgentManager::stop_live_tasks() const {
    std::lock_guard lock(live_tasks->mutex);
    for (auto& [id, t] : live_tasks->tasks) {
        t.stopped = true;
        (void)t.stop->send(true);
    }
}

// Pairs the manager-wide stop flag with the shared pause flag, unlike begin_task, whose control
// carries a stop flag made for that one task.
TaskControl AgentManager::clone_task_control() const {
    auto stop = clone_stop_receiver();
    std::lock_guard lock(pause_rx->mutex);
    return TaskControl{std::move(stop), pause_rx->receiver};
}

// The caller must already hold the session mutex; it is not taken here. Any status other than
// Paused lowers the pause flag, so setting Idle, Running, Completed or Failed also releases a task
// that is blocked in stop_requested.
void AgentManager::set_status_locked(AgentStatus next) {
    // Sent under the session lock, so concurrent pause and resume leave the flag matching the
    // status that won.
    const bool paused = std::holds_alternative<status::Paused>(next);
    session->session.status = std::move(next);
    (void)pause_tx->send(paused);
}

json::Written to_json(const AgentStatusResponse& r) {
    return json::to_written(r);
}

void initialize_agent(AgentManager& manager) {
    auto fresh = AgentSession::create();
    std::lock_guard lock(manager.session->mutex);
    // A running task goes on and writes its end into the new session. A paused one is ended
    // before the new session's Idle lifts the pause, so that it does not act again unasked.
    if (std::holds_alternative<status::Paused>(manager.session->session.status)) {
        manager.stop_live_tasks();
        (void)manager.stop_tx->send(true);
    }
    // The whole session is replaced, so the old target window, current task and history go with
    // it. Idle is then set through set_status_locked, because the assignment alone would leave the
    // pause flag as it was.
    manager.session->session = std::move(fresh);
    manager.set_status_locked(status::Idle{});
}

// Records the window for status reports. execute_task does not read it: it picks a window from its
// own analysis of the task and then overwrites this one.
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
    // Does not wait for the tasks to end; a later begin_task does that.
    manager.stop_live_tasks();
    std::lock_guard lock(manager.session->mutex);
    // Idle also lowers the pause flag. A paused task wakes up from that, and finds its stop flag
    // already set because the stop was sent above.
    manager.set_status_locked(status::Idle{});
}

// Takes hold when the task next calls stop_requested, which run_agent_loop does between its
// stages. A click or text already being sent is not held, since execute_agent_action asks about a
// stop there and not about a pause.
void pause_agent(AgentManager& manager) {
    std::lock_guard lock(manager.session->mutex);
    manager.set_status_locked(status::Paused{});
    manager.session->session.updated_at = base::clock().wall_now();
}

void resume_agent(AgentManager& manager) {
    std::lock_guard lock(manager.session->mutex);
    auto& s = manager.session->session;
    // Only Paused turns into Running, so a resume that comes after the task was stopped or has
    // ended does not show it as running again.
    if (std::holds_alternative<status::Paused>(s.status))
        manager.set_status_locked(status::Running{});
    s.updated_at = base::clock().wall_now();
}

AgentStatusResponse get_agent_status(AgentManager& manager) {
    // All fields are copied under one lock, so the answer shows the session at a single moment,
    // not a new status beside an old task.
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

// ---- progress events -------------------------------------------------------------------------

namespace event {
// Gives each event its text tag and field names, with "type" as the key of the tag. The text,
// value and emitted forms below all use this one description, so a renamed tag or field changes
// what every receiver of the events sees.
constexpr auto describe_json(json::For<AgentEvent>) {
    namespace e = event;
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

// Progress is best effort: without a valid handle the event is dropped, and the outcome of the
// emit is ignored, so a failed report does not fail the task.
void emit_agent_thought(const shell::AppHandle& app, AgentEvent ev) {
    if (!app.valid())
        return;
    (void)app.emit(AGENT_THOUGHT_EVENT, json::to_written(ev));
}

// ---- target resolution -----------------------------------------------------------------------

std::string app_error_to_string(AppError error) {
    return error.to_string();
}

// The middle of the element's box: x = 100 with width 50 gives 125, and y = 40 with height 20
// gives 50. Bounds too large for 32 bits saturate instead of overflowing in the conversion.
ScreenPoint element_point(const uia::tree::UiElement& e) {
    return {base::saturating_i32(e.bounds.x + e.bounds.width * 0.5),
            base::saturating_i32(e.bounds.y + e.bounds.height * 0.5)};
}

namespace {

// The names are what EXACT shows (a patient's name in its list): for debug logs only.
ScreenPoint found(const uia::tree::UiElement& e, std::string_view how, std::string_view text) {
    const auto p = element_point(e);
    base::log::info(LOG_TARGET, "Found element by {} at ({}, {})", how, p.x, p.y);
    base::log::debug(LOG_TARGET, "Found element by {} '{}' at ({}, {})", how, text, p.x, p.y);
    return p;
}

}  // namespace

// Turns a target into a screen point, with the loosest match tried last. For names the order is
// exact, then ignoring case, then containing: with elements "Save As" and "save", the name "Save"
// fails the first pass and takes "save" in the second, before "Save As" could match in the third.
// Coordinates are passed through without a look at the tree.
Result<ScreenPoint, std::string> resolve_target_point(const ElementTarget& target,
                                                      const uia::tree::UiElement& root) {
    using namespace kelm::agent;
    if (const auto* t = std::get_if<ByName>(&target)) {
        if (const auto* e = root.find_by_name(t->name))
            return found(*e, "exact name", t->name);
        const auto lower = base::text::to_lowercase(t->name);
        if (const auto* e = root.find_by_name_ci(lower))
            return found(*e, "fuzzy name", t->name);
        if (const auto* e = root.find_by_name_containing(lower)) {
            const auto p = element_point(*e);
            base::log::info(LOG_TARGET, "Found element containing the name at ({}, {})", p.x, p.y);
            base::log::debug(LOG_TARGET, "Found element containing '{}' at ({}, {})", t->name, p.x,
                             p.y);
            return p;
        }
        return err(fmt::format(
            "Element not found by name: '{}'. Check the UI tree for available elements.", t->name));
    }
    if (const auto* t = std::get_if<ByAutomationId>(&target)) {
        if (const auto* e = root.find_by_automation_id(t->automation_id))
            return found(*e, "automation ID", t->automation_id);
        // Automation IDs stop at the match that ignores case. There is no containing pass as for
        // names, so part of an ID finds nothing.
        const auto lower = base::text::to_lowercase(t->automation_id);
        if (const auto* e = root.find_by_automation_id_ci(lower))
            return found(*e, "fuzzy automation ID", t->automation_id);
        return err(fmt::format(
            "Element not found by automation ID: '{}'. Check the UI tree for available IDs.",
            t->automation_id));
    }
    if (const auto* t = std::get_if<ByCoordinates>(&target)) {
        base::log::info(LOG_TARGET, "Using direct coordinates ({}, {})", t->x, t->y);
        return ScreenPoint{t->x, t->y};
    }
    // A description can be resolved only with a screenshot and a model, which this function does
    // not have. resolve_visual_target must have turned it into coordinates first, as
    // run_agent_loop does.
    if (const auto* t = std::get_if<ByDescription>(&target)) {
        return err(fmt::format(
            "Visual target '{}' was not pre-resolved. This is a bug - please report it.",
            t->description));
    }
    // The other four kinds have returned by now. A new kind of target needs its own branch above,
    // since std::get throws when the variant holds something else.
    const auto& t = std::get<ByIndex>(target);
    const auto all = root.find_all_by_control_type(t.control_type);
    // The index counts from 0: with three matching elements 0 to 2 are valid, and 3 is answered
    // with "found 3 total".
    if (t.index < all.size()) {
        const auto p = element_point(*all[static_cast<std::size_t>(t.index)]);
        base::log::info(LOG_TARGET, "Found {} at index {} at ({}, {})", t.control_type, t.index,
                        p.x, p.y);
        return p;
    }
    return err(
        fmt::format("No {} at index {} (found {} total)", t.control_type, t.index, all.size()));
}

// ---- the UI action executor ------------------------------------------------------------------

namespace {

Result<std::string, std::string> input_result(Result<void, AppError> r, std::string ok) {
    if (!r)
        return err(app_error_to_string(std::move(r.error())));
    return ok;
}

// Answers the time waited.
std::uint64_t wait_ms(std::uint64_t ms, const TaskControl* control) {
    if (control == nullptr) {
        base::clock().sleep_ms(ms);
        return ms;
    }
    // Time spent paused does not count towards the wait.
    std::uint64_t waited = 0;
    // stop_requested blocks during a pause, and that time is not added to `waited`. Sleeping in
    // slices lets a stop end the wait at the next slice; were the slice 100, a wait of 250 would
    // sleep 100, 100 and 50.
    while (waited < ms && !control->stop_requested()) {
        const auto slice = std::min(ms - waited, WAIT_SLICE_MS);
        base::clock().sleep_ms(slice);
        waited += slice;
    }
    return waited;
}

}  // namespace

// Carries out one action that touches the window. The tree is read anew on each call, so targets
// are found in the window as it is now and not in the tree the model was shown; a window whose
// tree cannot be read fails the action, even one without a target. With a null `control` nothing
// can stop the action. It blocks, so run_agent_loop runs it on a worker.
Result<std::string, std::string> execute_agent_action(const kelm::agent::AgentAction& action,
                                                      platform::Hwnd hwnd,
                                                      const TaskControl* control) {
    auto actions = uia::actions::UiaActions::create();
    if (!actions)
        return err(app_error_to_string(std::move(actions.error())));
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader)
        return err(app_error_to_string(std::move(reader.error())));
    auto tree = reader->read_tree(hwnd);
    if (!tree)
        return err(app_error_to_string(std::move(tree.error())));
    const auto& root = tree->root;

    auto point = [&](const ElementTarget& t) { return resolve_target_point(t, root); };

    // A stop ends the action between its input calls: what was sent stays sent, nothing more
    // goes, so a stopped task never types into what another task or the user has moved to.
    const input::StopQuestion stopped = [control] {
        // Reads the flag directly instead of calling stop_requested, which would block during a
        // pause and leave a gesture half sent.
        return control != nullptr && control->stop.current();
    };
    // For input calls that ask `stopped` themselves while sending. A call cut short is answered as
    // an error, so its success text is not reported.
    const auto sent = [](Result<input::Sent, AppError> r,
                         std::string ok) -> Result<std::string, std::string> {
        if (!r)
            return err(app_error_to_string(std::move(r.error())));
        if (*r == input::Sent::Stopped)
            return err(std::string(TASK_STOPPED));
        return ok;
    };
    // For input calls that take no stop question: the flag is looked at once before the call, and
    // after that the gesture runs to its end.
    const auto stop_before = [&](auto&& send_gesture,
                                 std::string ok) -> Result<std::string, std::string> {
        if (stopped())
            return err(std::string(TASK_STOPPED));
        return input_result(send_gesture(), std::move(ok));
    };

    if (const auto* a = std::get_if<act::Click>(&action)) {
        KELM_TRY(const auto p, point(a->target));
        return sent(input::send_click_unless_stopped(p.x, p.y, input::MouseButton::Left, stopped),
                    fmt::format("Clicked at ({}, {})", p.x, p.y));
    }
    if (const auto* a = std::get_if<act::DoubleClick>(&action)) {
        KELM_TRY(const auto p, point(a->target));
        return sent(input::send_double_click_unless_stopped(p.x, p.y, stopped),
                    fmt::format("Double clicked at ({}, {})", p.x, p.y));
    }
    if (const auto* a = std::get_if<act::RightClick>(&action)) {
        KELM_TRY(const auto p, point(a->target));
        return sent(input::send_click_unless_stopped(p.x, p.y, input::MouseButton::Right, stopped),
                    fmt::format("Right clicked at ({}, {})", p.x, p.y));
    }
    if (const auto* a = std::get_if<act::Type>(&action)) {
        KELM_TRY(const auto p, point(a->target));
        // The click gives the field the keyboard focus. If it fails or is stopped the function
        // returns here, so no text goes to whatever had the focus before.
        KELM_TRY_VOID(sent(
            input::send_click_unless_stopped(p.x, p.y, input::MouseButton::Left, stopped), ""));
        base::clock().sleep_ms(TYPE_CLICK_SETTLE_MS);
        // Ctrl+A selects what the field holds, so that the typed text replaces it instead of being
        // added to it.
        if (a->clear_first) {
            KELM_TRY_VOID(stop_before([] { return input::send_key_combo("ctrl+a"); }, ""));
            base::clock().sleep_ms(TYPE_CLEAR_SETTLE_MS);
        }
        return sent(input::type_text_unless_stopped(a->text, stopped),
                    fmt::format("Typed: {}", a->text));
    }
    if (const auto* a = std::get_if<act::KeyCombo>(&action)) {
        // Whole once begun: half a combination would be another key.
        return stop_before([&] { return input::send_key_combo(a->keys); },
                           fmt::format("Pressed: {}", a->keys));
    }
    if (const auto* a = std::get_if<act::Scroll>(&action)) {
        KELM_TRY(const auto p, point(a->target));
        using kelm::agent::ScrollDirection;
        // Down and Left turn their wheel the negative way; negating the smallest amount
        // saturates.
        const bool negative =
            a->direction == ScrollDirection::Down || a->direction == ScrollDirection::Left;
        // Down by 3 is sent as -3 on the vertical wheel and Left by 3 as -3 on the horizontal one.
        // An amount of -2147483648 has no positive twin in 32 bits and becomes 2147483647.
        const std::int32_t amount = negative ? base::saturating_sub(0, a->amount) : a->amount;
        const bool horizontal =
            a->direction == ScrollDirection::Left || a->direction == ScrollDirection::Right;
        return stop_before(
            [&] {
                return horizontal ? input::send_horizontal_scroll(p.x, p.y, amount)
                                  : input::send_scroll(p.x, p.y, amount);
            },
            fmt::format("Scrolled {}", scroll_direction_name(a->direction)));
    }
    if (const auto* a = std::get_if<act::Wait>(&action)) {
        // A wait cut short by a stop still answers with success and the shorter time;
        // run_agent_loop then meets the stop when it begins the next step.
        return fmt::format("Waited {}ms", wait_ms(a->milliseconds, control));
    }
    // Reached by actions without a branch above, such as launching an application or finishing the
    // task. run_agent_loop deals with those itself before it would call this function.
    return std::string("Action handled");
}

// Blocks while the tree is read, so both callers here run it through spawn_blocking instead of on
// their own thread.
Result<std::string, std::string> read_uia_tree_text_blocking(platform::Hwnd hwnd) {
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader)
        return err(app_error_to_string(std::move(reader.error())));
    auto tree = reader->read_tree(hwnd);
    if (!tree)
        return err(app_error_to_string(std::move(tree.error())));
    std::string text;
    tree->root.format_tree(0, text);
    return text;
}

Result<std::string, std::string> get_uia_tree(std::int64_t hwnd) {
    const auto handle = static_cast<platform::Hwnd>(hwnd);
    auto joined = base::runtime::spawn_blocking([handle] {
                      return read_uia_tree_text_blocking(handle);
                  }).join();
    // A failed join means the job itself did not finish. A tree that could not be read comes back
    // as an error inside the joined value and is passed on as it is.
    if (!joined.ok())
        return err(fmt::format("Task join error: {}", joined.error()));
    return std::move(joined).value();
}

namespace {

// Percent of a confidence, rounded half to even as the texts show it.
std::string percent(float confidence) {
    const float p = confidence * 100.0f;
    // In the default rounding mode nearbyint takes ties to the even number: 0.625 gives 62.5 and
    // shows as 62, 0.375 gives 37.5 and shows as 38.
    return fmt::format("{:.0f}", std::nearbyint(p));
}

template <typename T>
Result<T, std::string> join_app_job(base::runtime::JoinHandle<Result<T, AppError>> handle) {
    // Two failures are folded into one text: the job not finishing, and the job finishing with an
    // AppError.
    auto joined = handle.join();
    if (!joined)
        return err(std::move(joined.error()));
    if (!*joined)
        return err(app_error_to_string(std::move(joined->error())));
    return std::move(joined->value());
}

}  // namespace

// Replaces a described target by coordinates that the model finds in the screenshot; the other
// kinds come back unchanged and cost no model call. The screenshot should be the one the action
// was decided on.
Result<kelm::agent::ElementTarget, std::string> resolve_visual_target(
    const kelm::agent::vision::VLMClient& client, kelm::agent::ElementTarget target,
    std::string_view screenshot_base64) {
    const auto* described = std::get_if<kelm::agent::ByDescription>(&target);
    if (described == nullptr)
        return target;
    // The info log gets only the length, since a description can repeat text shown on the screen;
    // the words themselves go to the debug log.
    base::log::info(LOG_TARGET, "Using VLM to visually identify a described element ({} chars)",
                    described->description.size());
    base::log::debug(LOG_TARGET, "Using VLM to visually identify: {}", described->description);
    auto loc =
        kelm::agent::vision::identify_element(client, screenshot_base64, described->description);
    if (!loc)
        return err(fmt::format("VLM element identification failed: {}",
                               app_error_to_string(std::move(loc.error()))));
    // A doubtful answer is refused, as the point is about to be clicked or typed into. A
    // confidence equal to the minimum is accepted.
    if (loc->confidence < MIN_LOCATOR_CONFIDENCE)
        return err(fmt::format("Could not reliably locate '{}' (confidence: {}%): {}",
                               described->description, percent(loc->confidence), loc->description));
    // Saturating, so a model-given box far outside the screen cannot overflow.
    const auto x = base::saturating_add(loc->x, loc->width / 2);
    // The middle of the box, as for an element: y = 100 with height 30 gives 115.
    const auto y = base::saturating_add(loc->y, loc->height / 2);
    base::log::info(LOG_TARGET, "Visually identified the element at ({}, {}) with {}% confidence",
                    x, y, percent(loc->confidence));
    base::log::debug(LOG_TARGET, "Visually identified '{}' at ({}, {}) with {}% confidence",
                     described->description, x, y, percent(loc->confidence));
    // The point is later used as a screen position without conversion, so the model's box has to
    // be in screen pixels.
    return kelm::agent::ElementTarget{kelm::agent::ByCoordinates{x, y}};
}

// Takes steps until the model answers Done, whose result is returned. A stop, a failed capture, a
// failed model call or a failed launch ends the loop with an error, but a failed UI action does
// not: it is reported, and the next step looks at the screen again. `control` is asked at the
// start of a step and again after each model call, because those calls take long enough for a
// pause or stop to arrive.
Result<std::string, std::string> run_agent_loop(const shell::AppHandle& app,
                                                const kelm::agent::vision::VLMClient& client,
                                                std::string_view task,
                                                const std::vector<std::string>& /*initial_steps*/,
                                                platform::Hwnd target_window, TaskControl control) {
    std::uint32_t step = 0;
    for (;;) {
        if (control.stop_requested()) {
            emit_agent_thought(app, event::Thinking{std::string(TASK_STOPPED)});
            return err(std::string(TASK_STOPPED));
        }
        ++step;
        // The count goes up before the test, so MAX_AGENT_STEPS full steps can run. A step
        // repeated after a pause takes its count back and does not use up the limit.
        if (step > MAX_AGENT_STEPS)
            return err("Max iterations exceeded");
        emit_agent_thought(app, event::Thinking{fmt::format("Step {}: Analyzing screen...", step)});

        KELM_TRY(const auto image, join_app_job(base::runtime::spawn_blocking(
                                       [] { return capture::screenshot::capture_screen(); })));
        // Kept for the whole step: the model decides on this picture, and a described target is
        // located in the same one. A failed encoding does not end the task here.
        const auto screenshot = capture::screenshot::image_to_base64_png_infallible(image);
        auto tree_job = base::runtime::spawn_blocking(
            [target_window] { return read_uia_tree_text_blocking(target_window); });
        auto tree_joined = tree_job.join();
        if (!tree_joined)
            return err(std::move(tree_joined.error()));
        if (!*tree_joined)
            return err(std::move(tree_joined->error()));
        const std::string tree_text = std::move(tree_joined->value());

        emit_agent_thought(app, event::Thinking{"Deciding next action..."});
        auto decision = kelm::agent::vision::analyze_screen(client, screenshot, tree_text, task);
        // A stop abandons the model call; the task ends as for a stop when the decision arrives.
        if (!decision && control.stop.current())
            return err(std::string(TASK_STOPPED));
        // A failure after a stop was answered above as a stopped task, since the cancelled call
        // fails too. What is left here is an error of the model call itself.
        if (!decision)
            return err(app_error_to_string(std::move(decision.error())));
        bool held = false;
        if (control.stop_requested(&held))
            return err(std::string(TASK_STOPPED));
        // The screen may have changed while the task was paused: this step's decision is
        // dropped and the step is taken again.
        if (held) {
            --step;
            continue;
        }

        // Launching, focusing, finishing, giving up and asking are handled in the loop, as they
        // need no element of the target window. The remaining actions go to execute_agent_action.
        auto chosen = std::move(decision->action);
        emit_agent_thought(
            app, event::Executing{kelm::agent::format_agent_action(chosen), decision->reasoning});

        if (auto* a = std::get_if<act::LaunchApp>(&chosen)) {
            emit_agent_thought(app, event::LaunchingApp{a->app_name});
            // An empty executable counts as absent, as in the task analysis.
            std::optional<std::string> exe = a->executable;
            if (exe && exe->empty())
                exe.reset();
            if (!exe)
                exe = system::process::resolve_app_alias(a->app_name);
            // A view into `exe`, which must stay alive and unchanged until the launch call
            // returns.
            std::optional<std::string_view> exe_view;
            if (exe)
                exe_view = *exe;
            // The model's text becomes separate arguments, never a command line of its own.
            const auto args = system::process::split_argument_text(a->arguments.value_or(""));
            if (auto r =
                    system::process::launch_application_with_arguments(a->app_name, exe_view, args);
                !r)
                return err(app_error_to_string(std::move(r.error())));
            emit_agent_thought(
                app, event::ActionComplete{fmt::format("Launched {}", a->app_name), true});
            // Gives the application time to show something before the next screenshot is taken.
            base::clock().sleep_ms(LAUNCH_SETTLE_MS);
            continue;
        }
        if (auto* a = std::get_if<act::FocusWindow>(&chosen)) {
            if (auto r = system::window::focus_window_by_title(a->window_title_contains); !r)
                return err(app_error_to_string(std::move(r.error())));
            emit_agent_thought(app, event::WindowFocused{a->window_title_contains});
            emit_agent_thought(
                app, event::ActionComplete{
                         fmt::format("Focused window: {}", a->window_title_contains), true});
            base::clock().sleep_ms(FOCUS_SETTLE_MS);
            continue;
        }
        if (auto* a = std::get_if<act::Done>(&chosen)) {
            emit_agent_thought(app, event::ActionComplete{"Task completed", true});
            return a->result;
        }
        if (auto* a = std::get_if<act::Error>(&chosen)) {
            emit_agent_thought(app, event::Error{a->message});
            return err(a->message);
        }
        // The loop does not wait for an answer. The question goes out as an event, and the task
        // ends with an error that repeats it.
        if (auto* a = std::get_if<act::AskUser>(&chosen)) {
            emit_agent_thought(app, event::NeedInput{a->question});
            return err(fmt::format("Need user input: {}", a->question));
        }
        // The pointer leads into `chosen`, so writing the resolved target through it changes the
        // action that is executed below. It is null for actions without a target, such as a key
        // combination.
        if (auto* target = kelm::agent::action_target(chosen)) {
            auto resolved = resolve_visual_target(client, std::move(*target), screenshot);
            if (!resolved && control.stop.current())
                return err(std::string(TASK_STOPPED));
            if (!resolved)
                return err(std::move(resolved.error()));
            *target = std::move(*resolved);
            // Locating took a model call, during which the task may have been paused.
            if (control.stop_requested(&held))
                return err(std::string(TASK_STOPPED));
            // The point was located in a screenshot from before the pause and may no longer hold
            // the element, so the step starts over with a new picture.
            if (held) {
                --step;
                continue;
            }
        }
        // The job gets copies of the action and the control. &control points to the copy inside
        // the lambda, which lives as long as the job does.
        auto job = base::runtime::spawn_blocking([chosen, target_window, control] {
            return execute_agent_action(chosen, target_window, &control);
        });
        auto joined = job.join();
        if (!joined)
            return err(std::move(joined.error()));
        // Cut short by a stop: the task ends at once, without the action's settle pause.
        if (!*joined && control.stop.current()) {
            emit_agent_thought(app, event::Thinking{std::string(TASK_STOPPED)});
            return err(std::string(TASK_STOPPED));
        }
        // Success or failure, the loop goes on: a failed action is reported with its error text,
        // and the model is asked again with a new screenshot and tree.
        if (*joined)
            emit_agent_thought(app, event::ActionComplete{std::move(joined->value()), true});
        else
            emit_agent_thought(app, event::ActionComplete{std::move(joined->error()), false});
        // Lets the window react before the next screenshot, so the model sees the effect of the
        // action.
        base::clock().sleep_ms(ACTION_SETTLE_MS);
    }
}

// Runs one task from admission to its final status. The order is fixed: the task is registered,
// the keyboard claimed, Running set, the task analysed, a window found, and only then does the
// loop start. `keyboard` may be null, in which case no claim is made.
Result<std::string, std::string> execute_task(AgentManager& manager, const shell::AppHandle& app,
                                              std::string task,
                                              const kelm::workflow::ExactKeyboard* keyboard) {
    // This task's own stop flag: a stop sent before it started does not end it, and a later
    // task never clears it.
    auto begun = manager.begin_task(task);
    if (!begun)
        return err(std::move(begun.error()));
    auto [task_id, control] = std::move(*begun);
    // Its destructor runs on every return below, so no path has to give back the claim or the
    // table entry itself. `claim` is empty until the keyboard agrees; a refusal therefore releases
    // nothing and only ends the task.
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
        auto claimed =
            keyboard->claim_for_agent_task(task, [stop = control.stop] { return stop.current(); });
        // Running has not been set yet, so a refusal leaves the session's status as it was.
        if (!claimed.ok())
            return err(std::move(claimed).error());
        ending.claim = *claimed;
    }
    const auto stop = control.stop;
    {
        std::lock_guard lock(manager.session->mutex);
        // Also lowers the pause flag, so a pause left over from before does not hold this task at
        // its first step.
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
    // Lets a model call notice the stop while it is under way. run_agent_loop is given the same
    // client, so this covers its calls as well as the analysis.
    client.cancelled = [stop] { return stop.current(); };

    std::vector<std::string> titles;
    for (auto& w : system::window::list_window_titles())
        titles.push_back(std::move(w.title));
    emit_agent_thought(
        app, event::Thinking{fmt::format("Found {} open windows, analyzing which app to use...",
                                         titles.size())});

    auto analysis_r = kelm::agent::vision::analyze_task(client, task, titles);
    if (!analysis_r && stop.current()) {
        emit_agent_thought(app, event::Thinking{std::string(TASK_STOPPED)});
        return err(std::string(TASK_STOPPED));
    }
    if (!analysis_r)
        return end_with(app_error_to_string(std::move(analysis_r.error())));
    const auto analysis = std::move(*analysis_r);
    // `name` and `hint` are references into `analysis`, which is const and lives until the
    // function returns; the lambdas below rely on that.
    const auto& name = analysis.target_application.name;
    emit_agent_thought(app, event::AppIdentified{name, analysis.requires_app_launch});
    emit_agent_thought(app, event::Planning{analysis.task_summary});

    // An empty hint or executable counts as absent, so an empty search never matches any window.
    const auto& hint = analysis.target_application.window_title_hint;
    const std::string search = hint && !hint->empty() ? *hint : name;
    std::optional<std::string> exe = analysis.target_application.executable;
    if (exe && exe->empty())
        exe.reset();
    // The alias may be unknown too. `exe` then stays empty, and the launch has only the
    // application's name to go by.
    if (!exe)
        exe = system::process::resolve_app_alias(name);

    // For failures on the way to a window: besides setting Failed, it sends an Error event, which
    // end_with does not.
    auto fail = [&](std::string message) -> Result<std::string, std::string> {
        emit_agent_thought(app, event::Error{message});
        std::lock_guard lock(manager.session->mutex);
        manager.set_status_locked(status::Failed{message});
        return err(std::move(message));
    };
    auto launch = [&]() -> Result<void, std::string> {
        std::optional<std::string_view> exe_view;
        if (exe)
            exe_view = *exe;
        if (auto r = system::process::launch_application(name, exe_view, std::nullopt); !r)
            return err(fmt::format("App '{}' not installed or could not be launched: {}", name,
                                   app_error_to_string(std::move(r.error()))));
        return {};
    };

    // There are three ways to a window: launch because the analysis asks for it, focus one that is
    // open, or launch after none was found. Launching yields no window handle, so both launch
    // paths look for the window by the same `search` text for up to APP_WINDOW_WAIT_MS.
    platform::Hwnd hwnd = 0;
    if (analysis.requires_app_launch) {
        emit_agent_thought(app, event::LaunchingApp{name});
        if (auto r = launch(); !r)
            return fail(std::move(r.error()));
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
        // The application's name serves as the title as well, so get_agent_status reports that
        // name and not the window's real title.
        s.target_window = TargetWindow{name, name, static_cast<std::int64_t>(hwnd)};
        s.updated_at = base::clock().wall_now();
    }
    auto result = run_agent_loop(app, client, task, analysis.initial_steps, hwnd, control);
    if (!result)
        return end_with(std::move(result.error()));
    {
        std::lock_guard lock(manager.session->mutex);
        manager.set_status_locked(status::Completed{*result});
    }
    // Sent after the status is set and the lock released, so a listener that asks for the status
    // on this event can take the lock and does not find the task still Running.
    emit_agent_thought(app, event::TaskComplete{*result});
    return result;
}

}  // namespace kelm::commands::agent
