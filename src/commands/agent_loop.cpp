/*
 * Drives a desktop task from a model's decisions: each turn captures the screen, reads the target
 * window's UI Automation tree as text, asks the vision model for one action and carries it out.
 * run_agent_loop handles launching, focusing and the ending actions itself, and hands clicks,
 * typing, scrolling, keys and waits to execute_agent_action on a blocking worker. A target given
 * by description has to pass through resolve_visual_target first, because resolve_target_point
 * cannot look one up. The TaskControl is asked between stages: a stop ends the task, and a pause
 * noticed after a model call makes the step start over.
 */
#include "commands/agent_loop.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/saturating.hpp"
#include "base/text/lower_case.hpp"
#include "capture/screenshot.hpp"
#include "input/input.hpp"
#include "system/process.hpp"
#include "system/window.hpp"
#include "uia/actions.hpp"

namespace kelm::commands::agent {

namespace act = kelm::agent::action;
using kelm::agent::ElementTarget;

// ---- target resolution -----------------------------------------------------------------------

std::string app_error_to_string(AppError error) {
    return error.to_string();
}

// The centre of the element's bounds, where clicks and scrolls are aimed. Bounds with x 100 and
// width 50 give 125. Values beyond the 32-bit range are clamped instead of overflowing.
ScreenPoint element_point(const uia::tree::UiElement& e) {
    return {base::saturating_i32(e.bounds.x + e.bounds.width * 0.5),
            base::saturating_i32(e.bounds.y + e.bounds.height * 0.5)};
}

namespace {

// The names are what EXACT shows (a patient's name in its list): the log gets the place only.
ScreenPoint found(const uia::tree::UiElement& e, std::string_view how) {
    const auto p = element_point(e);
    base::log::info(LOG_TARGET, "Found element by {} at ({}, {})", how, p.x, p.y);
    return p;
}

// Automation ids are the program's own names for its controls.
ScreenPoint found(const uia::tree::UiElement& e, std::string_view how,
                  std::string_view automation_id) {
    // The shorter overload writes the info line without the id, so the id itself reaches the log
    // at debug level only.
    const auto p = found(e, how);
    base::log::debug(LOG_TARGET, "Found element by {} '{}' at ({}, {})", how, automation_id, p.x,
                     p.y);
    return p;
}

}  // namespace

// Turns a target into a screen point, looking in the tree under root where the target needs it.
// Lookups go from strict to loose and the first hit wins; a miss comes back as text that repeats
// what was asked for, so the caller can report it.
Result<ScreenPoint, std::string> resolve_target_point(const ElementTarget& target,
                                                      const uia::tree::UiElement& root) {
    using namespace kelm::agent;
    if (const auto* t = std::get_if<ByName>(&target)) {
        if (const auto* e = root.find_by_name(t->name))
            return found(*e, "exact name");
        // The lowered name serves both looser lookups. Equality without case is tried before
        // containment, so a request for "Save" settles on "SAVE" even when "Save as" is also in
        // the tree.
        const auto lower = base::text::to_lowercase(t->name);
        if (const auto* e = root.find_by_name_ci(lower))
            return found(*e, "fuzzy name");
        if (const auto* e = root.find_by_name_containing(lower)) {
            const auto p = element_point(*e);
            base::log::info(LOG_TARGET, "Found element containing the name at ({}, {})", p.x, p.y);
            return p;
        }
        return err(fmt::format(
            "Element not found by name: '{}'. Check the UI tree for available elements.", t->name));
    }
    if (const auto* t = std::get_if<ByAutomationId>(&target)) {
        if (const auto* e = root.find_by_automation_id(t->automation_id))
            return found(*e, "automation ID", t->automation_id);
        // Ids get a second try without case but no containment search, so part of an id is not
        // accepted as a match.
        const auto lower = base::text::to_lowercase(t->automation_id);
        if (const auto* e = root.find_by_automation_id_ci(lower))
            return found(*e, "fuzzy automation ID", t->automation_id);
        return err(fmt::format(
            "Element not found by automation ID: '{}'. Check the UI tree for available IDs.",
            t->automation_id));
    }
    // Coordinates are passed on unchanged, without a check against the tree or the screen. Targets
    // located by the vision model arrive in this form.
    if (const auto* t = std::get_if<ByCoordinates>(&target)) {
        base::log::info(LOG_TARGET, "Using direct coordinates ({}, {})", t->x, t->y);
        return ScreenPoint{t->x, t->y};
    }
    // A description cannot be matched against the tree. run_agent_loop replaces it with
    // coordinates before the executor runs, so this branch answers a caller that skipped that
    // step.
    if (const auto* t = std::get_if<ByDescription>(&target)) {
        return err(fmt::format(
            "Visual target '{}' was not pre-resolved. This is a bug - please report it.",
            t->description));
    }
    // ByIndex is the one kind left after the branches above. A new kind of target needs its own
    // branch before this line, since std::get throws when the variant holds something else.
    const auto& t = std::get<ByIndex>(target);
    const auto all = root.find_all_by_control_type(t.control_type);
    // The index counts from zero among the elements of the given control type. With two buttons
    // found, indexes 0 and 1 resolve, and index 2 gives "No Button at index 2 (found 2 total)".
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

// For input calls that either succeed or fail as a whole. Calls that can also end early on a stop
// go through the sent helper in execute_agent_action instead.
Result<std::string, std::string> input_result(Result<void, AppError> r, std::string ok) {
    if (!r)
        return err(app_error_to_string(std::move(r.error())));
    return ok;
}

// Answers the time waited.
std::uint64_t wait_ms(std::uint64_t ms, const TaskControl* control) {
    // Without a control nothing can interrupt the wait, so it is slept in one piece and the full
    // time is answered.
    if (control == nullptr) {
        base::clock().sleep_ms(ms);
        return ms;
    }
    // Time spent paused does not count towards the wait.
    std::uint64_t waited = 0;
    while (waited < ms && !control->stop_requested()) {
        // The last slice shrinks to what is left, so waited does not pass ms and the unsigned
        // subtraction cannot wrap. If the slice were 100, a wait of 250 would sleep 100, 100 and
        // 50, asking about a stop before each.
        const auto slice = std::min(ms - waited, WAIT_SLICE_MS);
        base::clock().sleep_ms(slice);
        waited += slice;
    }
    return waited;
}

}  // namespace

// Carries out one action against the window and answers a text for the user. It blocks on UI
// Automation calls and sleeps, which is why run_agent_loop runs it on a blocking worker. A null
// control means the action cannot be stopped.
Result<std::string, std::string> execute_agent_action(const kelm::agent::AgentAction& action,
                                                      platform::Hwnd hwnd,
                                                      const TaskControl* control) {
    auto actions = uia::actions::UiaActions::create();
    if (!actions)
        return err(app_error_to_string(std::move(actions.error())));
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader)
        return err(app_error_to_string(std::move(reader.error())));
    // The tree is read afresh for the action, so names, ids and indexes are looked up in the
    // window as it is now, not in the text the model was shown earlier.
    auto tree = reader->read_tree(hwnd);
    if (!tree)
        return err(app_error_to_string(std::move(tree.error())));
    const auto& root = tree->root;

    auto point = [&](const ElementTarget& t) { return resolve_target_point(t, root); };

    // A stop ends the action between its input calls: what was sent stays sent, nothing more
    // goes, so a stopped task never types into what another task or the user has moved to.
    const input::StopQuestion stopped = [control] {
        return control != nullptr && control->stop.current();
    };
    // Sorts three outcomes: a failed call gives its error text, a call cut short gives
    // TASK_STOPPED, and a finished one gives ok. A stop is therefore an error to the caller, which
    // tells it from a real failure by asking the control again.
    const auto sent = [](Result<input::Sent, AppError> r,
                         std::string ok) -> Result<std::string, std::string> {
        if (!r)
            return err(app_error_to_string(std::move(r.error())));
        if (*r == input::Sent::Stopped)
            return err(std::string(TASK_STOPPED));
        return ok;
    };
    // For gestures without a stop check of their own: the question is asked once, just before
    // sending, and the gesture then runs to its end.
    const auto stop_before = [&](auto&& send_gesture,
                                 std::string ok) -> Result<std::string, std::string> {
        if (stopped())
            return err(std::string(TASK_STOPPED));
        return input_result(send_gesture(), std::move(ok));
    };

    if (const auto* a = std::get_if<act::Click>(&action)) {
        // A target that cannot be found returns here with its error before any input is sent.
        // run_agent_loop reports it as a failed action and goes on to the next step, unless a stop
        // is on.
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
        // The click gives the field the keyboard focus, so typing must not go on if it failed or
        // was stopped. The empty text is dropped on success; only the typing result is answered.
        KELM_TRY_VOID(sent(
            input::send_click_unless_stopped(p.x, p.y, input::MouseButton::Left, stopped), ""));
        base::clock().sleep_ms(TYPE_CLICK_SETTLE_MS);
        // Selecting the existing content makes the typed text replace it. This has to follow the
        // click and its pause, because the keys go to whatever holds the focus at that moment.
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
        // An amount of 3 becomes -3 for Down and Left and stays 3 for Up and Right. The smallest
        // 32-bit value, -2147483648, becomes 2147483647.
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
        // A wait cut short by a stop still answers as a success, with the shorter time. The loop
        // then notices the stop at the start of its next turn.
        return fmt::format("Waited {}ms", wait_ms(a->milliseconds, control));
    }
    // Launching, focusing, Done, Error and AskUser are dealt with in run_agent_loop before it
    // calls this function. One that did arrive here would send no input and count as a success.
    return std::string("Action handled");
}

// Reads the window's tree and renders it as text on the calling thread. get_uia_tree and
// run_agent_loop both call it from a blocking worker.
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
    // Two failures are possible: the job itself failing, which is worded here, and the read
    // failing inside it, which is returned below as the job's own result.
    if (!joined.ok())
        return err(fmt::format("Task join error: {}", joined.error()));
    return std::move(joined).value();
}

namespace {

// Percent of a confidence, rounded half to even as the texts show it.
std::string percent(float confidence) {
    // Ties go to the even number under the default rounding mode: 0.125 gives 12.5 and shows as
    // 12, while 0.375 gives 37.5 and shows as 38.
    const float p = confidence * 100.0f;
    return fmt::format("{:.0f}", std::nearbyint(p));
}

// Waits for a job and flattens its two layers of failure, the join and the job's own AppError,
// into one string error, so that KELM_TRY can be used on the result.
template <typename T>
Result<T, std::string> join_app_job(base::runtime::JoinHandle<Result<T, AppError>> handle) {
    auto joined = handle.join();
    if (!joined)
        return err(std::move(joined.error()));
    if (!*joined)
        return err(app_error_to_string(std::move(joined->error())));
    return std::move(joined->value());
}

}  // namespace

Result<kelm::agent::ElementTarget, std::string> resolve_visual_target(
    const kelm::agent::vision::VLMClient& client, kelm::agent::ElementTarget target,
    std::string_view screenshot_base64) {
    const auto* described = std::get_if<kelm::agent::ByDescription>(&target);
    // Targets of the other kinds pass through untouched and cost no model call, so the loop can
    // send every target through here.
    if (described == nullptr)
        return target;
    base::log::info(LOG_TARGET, "Using VLM to visually identify a described element ({} chars)",
                    described->description.size());
    auto loc =
        kelm::agent::vision::identify_element(client, screenshot_base64, described->description);
    if (!loc)
        return err(fmt::format("VLM element identification failed: {}",
                               app_error_to_string(std::move(loc.error()))));
    // A confidence equal to the minimum is accepted. The percentage in the message is rounded, so
    // 0.496 reads as 50%.
    if (loc->confidence < MIN_LOCATOR_CONFIDENCE)
        return err(fmt::format("Could not reliably locate '{}' (confidence: {}%): {}",
                               described->description, percent(loc->confidence), loc->description));
    // Saturating, so a model-given box far outside the screen cannot overflow.
    const auto x = base::saturating_add(loc->x, loc->width / 2);
    const auto y = base::saturating_add(loc->y, loc->height / 2);
    base::log::info(LOG_TARGET, "Visually identified the element at ({}, {}) with {}% confidence",
                    x, y, percent(loc->confidence));
    return kelm::agent::ElementTarget{kelm::agent::ByCoordinates{x, y}};
}

// Runs the task until an action ends it. Only Done gives a success; a stop, the step limit, a
// model error, a question for the user and a failed capture, launch or focus all end it with an
// error. A failed click, scroll or typing does not end the task, and the next turn looks at the
// screen again.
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
        // Counted before the limit is tested, so exactly MAX_AGENT_STEPS steps may run and the one
        // after them fails. Steps dropped because of a pause give their number back.
        ++step;
        if (step > MAX_AGENT_STEPS)
            return err("Max iterations exceeded");
        emit_agent_thought(app, event::Thinking{fmt::format("Step {}: Analyzing screen...", step)});

        KELM_TRY(const auto image, join_app_job(base::runtime::spawn_blocking(
                                       [] { return capture::screenshot::capture_screen(); })));
        // This one picture serves both the decision and the later search for a described element,
        // so the model locates the element on the screen it decided about.
        const auto screenshot = capture::screenshot::image_to_base64_png_infallible(image);
        auto tree_job = base::runtime::spawn_blocking(
            [target_window] { return read_uia_tree_text_blocking(target_window); });
        auto tree_joined = tree_job.join();
        if (!tree_joined)
            return err(std::move(tree_joined.error()));
        // A tree that cannot be read ends the task here, before the model is asked. The same
        // failure inside execute_agent_action only counts as a failed action.
        if (!*tree_joined)
            return err(std::move(tree_joined->error()));
        const std::string tree_text = std::move(tree_joined->value());

        emit_agent_thought(app, event::Thinking{"Deciding next action..."});
        auto decision = kelm::agent::vision::analyze_screen(client, screenshot, tree_text, task);
        // A stop abandons the model call; the task ends as for a stop when the decision arrives.
        if (!decision && control.stop.current())
            return err(std::string(TASK_STOPPED));
        // The stop was ruled out just above, so what remains is a real failure of the model call
        // and its own text is returned.
        if (!decision)
            return err(app_error_to_string(std::move(decision.error())));
        bool held = false;
        if (control.stop_requested(&held))
            return err(std::string(TASK_STOPPED));
        // The screen may have changed while the task was paused: this step's decision is
        // dropped and the step is taken again.
        if (held) {
            // Undoes the count for this turn: a pause in step 5 sets it to 4, and the next turn
            // becomes step 5 again with a new screenshot.
            --step;
            continue;
        }

        auto chosen = std::move(decision->action);
        // Announced before a described target is replaced by coordinates, so the text is made from
        // the action as the model gave it.
        emit_agent_thought(
            app, event::Executing{kelm::agent::format_agent_action(chosen), decision->reasoning});

        if (auto* a = std::get_if<act::LaunchApp>(&chosen)) {
            emit_agent_thought(app, event::LaunchingApp{a->app_name});
            // An empty executable counts as absent, as in the task analysis.
            std::optional<std::string> exe = a->executable;
            if (exe && exe->empty())
                exe.reset();
            // The alias lookup is used only when the model named no executable. If it finds none
            // either, exe_view stays empty and the launch has just the app name to go by.
            if (!exe)
                exe = system::process::resolve_app_alias(a->app_name);
            // The view borrows the text held in exe, so exe must stay alive and unchanged until
            // the launch call returns.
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
            // Gives the program time to show its window before the next turn captures the screen.
            // The continue skips the executor and its own settle pause.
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
        // The loop does not wait for an answer. The question goes to the app as an event and to
        // the caller as the error that ends the task.
        if (auto* a = std::get_if<act::AskUser>(&chosen)) {
            emit_agent_thought(app, event::NeedInput{a->question});
            return err(fmt::format("Need user input: {}", a->question));
        }
        // The pointer leads into chosen, so writing the resolved target through it changes the
        // action that is executed below. The target is moved out for the call and is either
        // refilled or left behind by a return.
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
            // A pause after the first check would have restarted the step already, so held now
            // tells of a pause during locating. The coordinates come from the old screenshot and
            // are dropped with the decision.
            if (held) {
                --step;
                continue;
            }
        }
        // The job holds its own copies of the action and the control, so the pointer passed to the
        // executor stays valid for as long as the action runs.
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
        // An action that finished is reported as complete even if a stop came meanwhile; the check
        // at the top of the loop then ends the task. A failed action is reported with false and
        // the loop goes on.
        if (*joined)
            emit_agent_thought(app, event::ActionComplete{std::move(joined->value()), true});
        else
            emit_agent_thought(app, event::ActionComplete{std::move(joined->error()), false});
        // Lets the interface react to the input, so the next screenshot and tree show the result
        // of this action.
        base::clock().sleep_ms(ACTION_SETTLE_MS);
    }
}

}  // namespace kelm::commands::agent
