/*
 * Carries out workflow steps on a window through UI Automation, with mouse and keyboard input as
 * the fallback. A step's selector is first matched against a snapshot of the element tree, then
 * the match is turned into a live element that patterns such as Invoke or Value can act on. Where
 * that fails, most actions click the centre of the snapshot's bounds, after a check that the point
 * belongs to the target's process. run_steps drives a whole workflow in order and stops at the
 * first failed step, while execute_action_blocking runs a single one.
 */
#include "workflow/executor.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "workflow/context.hpp"

namespace kelm::workflow::executor {

namespace {

// Tests presence, not content: a property set to an empty string still counts.
bool has_usable_property(const ElementSelector& s) {
    return s.name || s.automation_id || s.class_name;
}

// Elements FindFirst would match on the exact, case-sensitive properties of `target` (only its
// non-empty ones count), visited in pre-order before `target` itself.
bool count_same_before(const uia::tree::UiElement& node, const uia::tree::UiElement& target,
                       std::size_t& n) {
    // Compares addresses, so `target` must be the node inside this tree. A copy would never be
    // met, and the walk would count through the whole tree.
    if (&node == &target)
        return true;
    auto same = [&](const std::string& mine, const std::string& theirs) {
        return theirs.empty() || mine == theirs;
    };
    // With three buttons alike in all three properties and the last as target, `n` ends at 2. A
    // target with no properties at all matches each node before it.
    if (same(node.name, target.name) && same(node.automation_id, target.automation_id) &&
        same(node.class_name, target.class_name))
        ++n;
    // True means the target was reached, and it ends the walk at once so that later nodes are not
    // counted.
    for (const auto& child : node.children)
        if (count_same_before(child, target, n))
            return true;
    return false;
}

// `since` is an earlier reading of the same clock, not a length of time.
std::uint64_t elapsed_ms(base::Duration since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(base::clock().now() - since).count());
}

struct Resolved {
    // A copy, because the snapshot it was found in is gone once the poll pass ends.
    uia::tree::UiElement element;
    std::size_t same_before = 0;  // earlier snapshot elements with the same exact properties
};

// Looks for the element for up to 5 seconds, every 100 ms, so a control that appears late is still
// found. The error returned is that of the last pass: a failed read, a missing element or an
// invalid selector.
Result<Resolved, AppError> resolve(const WorkflowStep& step, std::int64_t hwnd,
                                   uia::tree::UiaTreeReader& reader) {
    Result<Resolved, AppError> attempt = err(AppError::ElementNotFound("Invalid selector"));
    (void)base::poll_until(std::chrono::seconds(5), std::chrono::milliseconds(100), [&] {
        attempt = err(AppError::ElementNotFound("Invalid selector"));
        if (!has_usable_property(step.selector))
            return false;
        auto tree = reader.read_tree(static_cast<platform::Hwnd>(hwnd));
        if (!tree.ok()) {
            // A failed read does not end the search; it is kept as the answer in case no later
            // pass succeeds.
            attempt = err(std::move(tree).error());
            return false;
        }
        const auto* hit = tree.value().root.find_with_fallbacks(step.selector);
        if (hit == nullptr) {
            attempt = err(AppError::ElementNotFound(uia::tree::describe_selector(step.selector)));
            return false;
        }
        Resolved r{*hit, 0};
        // Has to run on the same tree as the match, while `hit` still points into it.
        count_same_before(tree.value().root, *hit, r.same_before);
        attempt = std::move(r);
        return true;
    });
    return attempt;
}

// Turns a snapshot match into a live element. FindFirst returns the first match, so it is used
// only when no earlier element shares the properties; otherwise, or when it fails, the element is
// taken from the screen position.
Result<LiveElement, AppError> find_live(const Resolved& r, std::int64_t hwnd,
                                        uia::tree::UiaTreeReader& reader) {
    const uia::tree::UiElement& element = r.element;
    if (r.same_before == 0) {
        // Built from the element's own properties rather than the step's selector, which may have
        // matched by a looser fallback. Empty properties are left out, as count_same_before also
        // ignores them.
        ElementSelector exact;
        if (!element.name.empty())
            exact.name = element.name;
        if (!element.automation_id.empty())
            exact.automation_id = element.automation_id;
        if (!element.class_name.empty())
            exact.class_name = element.class_name;
        auto found = reader.find_first(static_cast<platform::Hwnd>(hwnd), exact);
        if (found.ok()) {
            base::log::debug(LOG_TARGET, "Found raw element via FindFirst (selector: {})",
                             uia::tree::describe_selector(exact));
            return std::move(found).value();
        }
        base::log::debug(LOG_TARGET, "FindFirst failed ({}), falling back to ElementFromPoint",
                         found.error().to_string());
    } else {
        // FindFirst would hand back an earlier element with the same properties.
        base::log::debug(LOG_TARGET,
                         "{} earlier element(s) share these properties, using ElementFromPoint",
                         r.same_before);
    }
    // The bounds date from the snapshot, so this relies on the element not having moved or been
    // covered since.
    auto [x, y] = center_point(element.bounds);
    base::log::debug(LOG_TARGET, "Trying ElementFromPoint at ({}, {})", x, y);
    return reader.element_at_point(x, y);
}

Result<void, AppError> click_at(const uia::tree::UiElement& element, input::MouseButton button,
                                std::int64_t hwnd, const uia::tree::UiaTreeReader& reader) {
    auto [x, y] = center_point(element.bounds);
    // Mouse input goes to whatever lies at the point, so the check comes directly before the click
    // and uses the same rounded pixel.
    if (auto refused =
            check_click_point(reader, to_pixel(x), to_pixel(y), static_cast<platform::Hwnd>(hwnd));
        !refused.ok())
        return err(AppError::Window(std::move(refused).error()));
    return input::send_click(to_pixel(x), to_pixel(y), button);
}

// A step without a value gives empty text, not an error.
std::string value_text(const WorkflowStep& step) {
    return step.value ? step.value->text : std::string();
}

// Tries Invoke first, which needs no mouse and no visible point. A missing live element or a
// refused Invoke both lead to the real click.
Result<void, AppError> do_click(const WorkflowStep& step, std::int64_t hwnd,
                                uia::tree::UiaTreeReader& reader,
                                uia::actions::UiaActions& actions) {
    KELM_TRY(Resolved r, resolve(step, hwnd, reader));
    auto live = find_live(r, hwnd, reader);
    if (live.ok() && live.value() && actions.invoke(*live.value()).ok()) {
        base::log::debug(LOG_TARGET, "Clicked via UIA Invoke pattern");
        return {};
    }
    KELM_TRY_VOID(click_at(r.element, input::MouseButton::Left, hwnd, reader));
    auto [x, y] = center_point(r.element.bounds);
    base::log::debug(LOG_TARGET, "Clicked at coordinates ({}, {})", x, y);
    return {};
}

Result<void, AppError> do_type(const WorkflowStep& step, std::int64_t hwnd,
                               uia::tree::UiaTreeReader& reader,
                               uia::actions::UiaActions& actions) {
    const std::string text = value_text(step);
    // With no selector the text goes to whatever has the focus; resolve would refuse such a step.
    if (!has_usable_property(step.selector))
        return input::type_text(text);
    KELM_TRY(Resolved r, resolve(step, hwnd, reader));
    auto live = find_live(r, hwnd, reader);
    if (live.ok() && live.value()) {
        // Setting the value replaces typing altogether, so no keys are sent when it works.
        if (actions.set_value(*live.value(), text).ok()) {
            base::log::debug(LOG_TARGET, "Set value via UIA Value pattern");
            return {};
        }
        (void)actions.set_focus(*live.value());
    }
    // The click follows even after set_focus, whose result is ignored, so the keys do not depend
    // on that call having worked.
    KELM_TRY_VOID(click_at(r.element, input::MouseButton::Left, hwnd, reader));
    // Gives the click time to move the focus before the keys arrive.
    base::clock().sleep_ms(100);
    return input::type_text(text);
}

// Opens the list and picks the item whose name is the step's value. If there is no live element,
// no such item, or the selection is refused, it clicks the control, types the value and presses
// Return.
Result<void, AppError> do_select(const WorkflowStep& step, std::int64_t hwnd,
                                 uia::tree::UiaTreeReader& reader,
                                 uia::actions::UiaActions& actions) {
    const std::string text = value_text(step);
    KELM_TRY(Resolved r, resolve(step, hwnd, reader));
    auto live = find_live(r, hwnd, reader);
    if (live.ok() && live.value()) {
        (void)actions.expand(*live.value());
        base::clock().sleep_ms(200);
        // The items may exist only once the list is open, so the earlier snapshot will not do. A
        // failed read ends the step here, without the typing fallback.
        KELM_TRY(uia::tree::UiTree fresh, reader.read_tree(static_cast<platform::Hwnd>(hwnd)));
        if (const auto* item = fresh.root.find_by_selector(ElementSelector::by_name(text))) {
            Resolved item_r{*item, 0};
            // Other elements can carry the same properties as the item, so its earlier twins are
            // counted in the fresh tree before find_live picks a route.
            count_same_before(fresh.root, *item, item_r.same_before);
            auto item_live = find_live(item_r, hwnd, reader);
            if (item_live.ok() && item_live.value() && actions.select(*item_live.value()).ok()) {
                base::log::debug(LOG_TARGET, "Selected via UIA Selection pattern");
                return {};
            }
        }
    }
    KELM_TRY_VOID(click_at(r.element, input::MouseButton::Left, hwnd, reader));
    // Time for the control to react to the click before it gets keys.
    base::clock().sleep_ms(300);
    KELM_TRY_VOID(input::type_text(text));
    base::clock().sleep_ms(100);
    return input::send_key_combo("Return");
}

Result<void, AppError> do_focus(const WorkflowStep& step, std::int64_t hwnd,
                                uia::tree::UiaTreeReader& reader,
                                uia::actions::UiaActions& actions) {
    KELM_TRY(Resolved r, resolve(step, hwnd, reader));
    auto live = find_live(r, hwnd, reader);
    // A failed set_focus is returned as the step's error; the click is used only when no live
    // element was found.
    if (live.ok() && live.value())
        return actions.set_focus(*live.value());
    return click_at(r.element, input::MouseButton::Left, hwnd, reader);
}

}  // namespace

// Compares process ids rather than window handles, so a dialog or drop-down list of the same
// program passes even though it is a separate window.
Result<void, std::string> check_click_point(const uia::tree::UiaTreeReader& reader, std::int32_t x,
                                            std::int32_t y, platform::Hwnd window) {
    // Zero means unknown. It stays so for a null window, and the point is then refused.
    platform::Dword own = 0;
    if (window)
        platform::api().get_window_thread_process_id(window, &own);
    auto hit = reader.element_at_point(x, y);
    if (!hit.ok())
        return err(
            fmt::format("Not clicking at ({}, {}): which window lies there cannot be read: {}", x,
                        y, hit.error().to_string()));
    int pid = 0;
    if (own != 0 && !platform::failed((*hit)->get_current_process_id(pid)) &&
        static_cast<platform::Dword>(pid) == own)
        return {};
    // An unreadable process id on either side ends here as well: in doubt there is no click.
    return err(fmt::format(
        "Not clicking at ({}, {}): the point lies in another program's window, not in EXACT's", x,
        y));
}

// For x = 100 and width = 51 the centre is 125.5; to_pixel later cuts that to 125.
std::pair<double, double> center_point(const uia::tree::ElementBounds& b) {
    return {b.x + b.width * 0.5, b.y + b.height * 0.5};
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so these cases are
// settled before the cast.
std::int32_t to_pixel(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    // Cuts toward zero: 125.9 gives 125 and -0.5 gives 0.
    return static_cast<std::int32_t>(v);
}

Result<uia::tree::UiElement, AppError> resolve_selector(const WorkflowStep& step, std::int64_t hwnd,
                                                        uia::tree::UiaTreeReader& reader) {
    KELM_TRY(Resolved r, resolve(step, hwnd, reader));
    return std::move(r.element);
}

// `element` must be the node inside `snapshot_root`, not a copy, since twins are counted up to its
// address. Without a root no twins are counted and FindFirst is tried first.
Result<LiveElement, AppError> find_element(const uia::tree::UiElement& element, std::int64_t hwnd,
                                           uia::tree::UiaTreeReader& reader,
                                           const uia::tree::UiElement* snapshot_root) {
    Resolved r{element, 0};
    if (snapshot_root)
        count_same_before(*snapshot_root, element, r.same_before);
    return find_live(r, hwnd, reader);
}

Result<void, AppError> execute_action(const WorkflowStep& step, std::int64_t hwnd,
                                      uia::tree::UiaTreeReader& reader,
                                      uia::actions::UiaActions& actions) {
    switch (step.action.kind) {
        case StepAction::Kind::Click:
            return do_click(step, hwnd, reader, actions);
        // Resolved once and clicked twice at the same point. Each click checks the point again,
        // because the first may have brought up another window there.
        case StepAction::Kind::DoubleClick: {
            KELM_TRY(Resolved r, resolve(step, hwnd, reader));
            KELM_TRY_VOID(click_at(r.element, input::MouseButton::Left, hwnd, reader));
            // Must stay well below the system's double-click time, or the two clicks count as
            // separate ones.
            base::clock().sleep_ms(50);
            return click_at(r.element, input::MouseButton::Left, hwnd, reader);
        }
        // Goes straight to the mouse, without trying a live element first.
        case StepAction::Kind::RightClick: {
            KELM_TRY(Resolved r, resolve(step, hwnd, reader));
            return click_at(r.element, input::MouseButton::Right, hwnd, reader);
        }
        case StepAction::Kind::Type:
            return do_type(step, hwnd, reader, actions);
        case StepAction::Kind::Select:
            return do_select(step, hwnd, reader, actions);
        case StepAction::Kind::KeyCombo:
            // Ignores the selector: the keys go to whatever has the focus.
            return input::send_key_combo(step.action.keys);
        case StepAction::Kind::Wait:
            base::clock().sleep_ms(step.action.ms);
            return {};
        case StepAction::Kind::Focus:
            return do_focus(step, hwnd, reader, actions);
    }
    return {};
}

// An error result means the UI Automation objects could not be created. A failed step instead
// gives an ok result with `success` false and the text in `error_message`, so callers must check
// both.
Result<WorkflowRunResult, AppError> run_steps(const Workflow& workflow, const TextMap& variables,
                                              std::int64_t hwnd) {
    const auto run_start = base::clock().now();
    const std::size_t n = workflow.steps.size();
    base::log::info(LOG_TARGET, "Executing workflow '{}' with {} steps", workflow.name, n);
    KELM_TRY(auto reader, uia::tree::UiaTreeReader::create());
    KELM_TRY(auto actions, uia::actions::UiaActions::create());

    auto& api = platform::api();
    // Restored first, since a minimized window shows no elements to click; the pause lets it come
    // forward before step one.
    api.show_window(static_cast<platform::Hwnd>(hwnd), platform::sw::Restore);
    api.set_foreground_window(static_cast<platform::Hwnd>(hwnd));
    base::clock().sleep_ms(200);

    WorkflowRunResult result;
    result.workflow_id = workflow.id;
    result.workflow_name = workflow.name;
    result.total_steps = n;
    for (std::size_t i = 0; i < n; ++i) {
        const auto step_start = base::clock().now();
        // Works on a resolved copy, so the workflow keeps its placeholders and can run again with
        // other variables.
        const WorkflowStep step = context::resolve_step_value(workflow.steps[i], variables);
        const std::string action = step.action.display();
        base::log::debug(LOG_TARGET, "Executing step {}/{}: {} - {}", i + 1, n, action,
                         step.description);
        auto done = execute_action(step, hwnd, reader, actions);
        // Taken before the step's delay, so `took` covers the action alone, including any wait for
        // its element.
        const std::uint64_t took = elapsed_ms(step_start);
        if (!done.ok()) {
            const std::string text = done.error().to_string();
            base::log::error(LOG_TARGET, "Step {} failed: {}", i + 1, text);
            result.step_results.push_back(
                StepResult{i, step.description, action, false, text, took});
            result.success = false;
            // The failed step is not counted as executed but does have a result: a failure at
            // index 2 gives steps_executed 2 and three step results.
            result.steps_executed = i;
            result.error_message = text;
            result.duration_ms = elapsed_ms(run_start);
            return result;
        }
        result.step_results.push_back(
            StepResult{i, step.description, action, true, std::nullopt, took});
        // Also waited after the last step, and so part of the run's duration_ms.
        if (step.delay_ms > 0)
            base::clock().sleep_ms(step.delay_ms);
    }
    result.success = true;
    result.steps_executed = n;
    result.duration_ms = elapsed_ms(run_start);
    return result;
}

// Creates its own reader and actions for each call, so no UI Automation object is shared between
// calls. Failures of setup and of the step alike come back as StepFailed, told apart only by their
// text.
Result<void, engine::EngineError> execute_action_blocking(const WorkflowStep& step,
                                                          std::int64_t hwnd) {
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(engine::EngineError::StepFailed(
            fmt::format("UIA init failed: {}", reader.error().to_string())));
    auto actions = uia::actions::UiaActions::create();
    if (!actions.ok())
        return err(engine::EngineError::StepFailed(
            fmt::format("UIA patterns init failed: {}", actions.error().to_string())));
    auto done = execute_action(step, hwnd, reader.value(), actions.value());
    if (!done.ok())
        return err(engine::EngineError::StepFailed(done.error().to_string()));
    return {};
}

Result<WorkflowRunResult, AppError> run_steps_blocking(const Workflow& workflow,
                                                       const TextMap& variables,
                                                       std::int64_t hwnd) {
    return run_steps(workflow, variables, hwnd);
}

}  // namespace kelm::workflow::executor
