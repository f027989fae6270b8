/*
 * Carries traffic between the toolkit's windows and the application. A page's text enters through
 * receive, becomes an Invocation, and its answer returns through answer and deliver; events go out
 * through emit to the pages that listen. The window map and the loop flag are shared between
 * threads under one mutex, while work on the toolkit is brought to the thread that built the core
 * by sync, which waits, or post, which does not. The application is held weakly, so code that
 * needs it locks it first and does nothing once it is gone.
 */
#include "shell/host_core.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "base/json/value.hpp"
#include "base/log/log.hpp"
#include "shell/app.hpp"
#include "shell/bridge_message.hpp"
#include "shell/page_guard.hpp"

namespace kelm::shell {

namespace json = base::json;
namespace log = base::log;

namespace {
// How long a worker waits for the main thread before giving up (the loop may have ended).
constexpr auto MAIN_THREAD_WAIT = std::chrono::seconds(20);
}  // namespace

std::string window_start_script(std::string_view label, std::string_view channel,
                                const std::vector<std::string>& scripts) {
    // The label is written as JSON, so a quote or backslash in it cannot end the script's string
    // early. The channel is pasted in as script and evaluated there, so it must be a valid
    // expression.
    std::string s =
        "window.__KELM_WINDOW_LABEL__=" + json::Written(json::Value(std::string(label))).text() +
        fmt::format(
            ";\n(function(){{var c={};if(c&&window===window.top)"
            "c.postMessage('{{\"kind\":\"ready\"}}');}})();\n",
            channel);
    s += PAGE_GUARD_SCRIPT;
    s += "\n";
    // The line break after each script keeps a closing `//` comment in one from swallowing the
    // start of the next.
    for (const auto& p : scripts)
        s += p + "\n";
    return s;
}

std::string window_not_found(std::string_view label) {
    return fmt::format("window `{}` not found", label);
}

std::string label_taken(std::string_view label) {
    return fmt::format("a window with label `{}` already exists", label);
}

// Only stores the toolkit reference: ToolkitHost builds its core while the derived host is not yet
// constructed, so no hook may be called from here.
HostCore::HostCore(std::string_view log_target, ToolkitHost& toolkit)
    : log_target_(log_target), toolkit_(toolkit), main_thread_(std::this_thread::get_id()) {}

void HostCore::post(std::function<void()> work) const {
    toolkit_.post_to_main(std::move(work));
}

Result<void> HostCore::sync(std::function<Result<void>()> work) {
    // Posting and then waiting on the main thread would block the very thread that has to run the
    // work.
    if (on_main())
        return work();
    {
        // The lock ends before the wait. Work such as add or find takes the same mutex on the main
        // thread and would otherwise be stuck until the wait ran out.
        std::lock_guard lock(mutex_);
        if (loop_ended_)
            return err("the desktop host is not running");
    }
    // Shared, because std::function needs a copyable closure and because the waiting thread may
    // leave first; set_value then still has a live promise, and its outcome goes unread.
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    post([work = std::move(work), promise] { promise->set_value(work()); });
    // Giving up does not cancel the work: it may still run later, so this error does not prove
    // that nothing happened, and the work must not refer to the caller's stack.
    if (future.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready)
        return err("the desktop host did not answer");
    return future.get();
}

void HostCore::end_loop() {
    std::lock_guard lock(mutex_);
    // Affects calls that have yet to check the flag; a sync already past its check goes on waiting
    // for its work or the timeout.
    loop_ended_ = true;
}

// ---- windows -----------------------------------------------------------------------------------

Result<void> HostCore::add(std::unique_ptr<HostWindow> window) {
    std::lock_guard lock(mutex_);
    // Copied first, because the window is moved into the map below. Check and insertion share one
    // lock, so two adds of one label cannot both succeed; a refused window is destroyed with the
    // parameter.
    std::string label = window->label;
    if (windows_.contains(label))
        return err(label_taken(label));
    windows_.emplace(std::move(label), std::move(window));
    return {};
}

// The pointer carries no ownership and may dangle once remove has taken the window out of the map.
HostWindow* HostCore::find(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::shared_ptr<HostWindow> HostCore::hold(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

bool HostCore::has(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::vector<std::string> HostCore::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // A snapshot in the map's sorted order. A window may be removed before the caller uses its
    // label, which deliver tolerates because hold then gives null.
    for (const auto& [label, window] : windows_)
        out.push_back(label);
    return out;
}

HostCore::Removed HostCore::remove(std::string_view label) {
    // Done before locking, so this mutex is not held while the listener list takes its own. It
    // happens for an unknown label too.
    page_replaced(label);
    Removed out;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) {
        // Moved out rather than destroyed here, so the window's destructor does not run under the
        // lock.
        out.window = std::move(it->second);
        windows_.erase(it);
    }
    // Describes the map, not the success of the removal: removing the only window gives true, and
    // removing it again gives a null window and true once more.
    out.last = windows_.empty();
    return out;
}

void HostCore::page_replaced(std::string_view label) {
    if (auto owner = app())
        owner->listeners().remove_window(label);
}

// ---- the bridge --------------------------------------------------------------------------------

void HostCore::deliver(std::string_view label, const std::string& text) {
    auto window = hold(label);
    // The address is read at sending time, so a page that has moved to another origin since its
    // call does not receive the answer.
    if (!window || !toolkit_.own_origin(toolkit_.page_address(*window)))
        return;
    toolkit_.to_page(*window, text);
}

void HostCore::answer(std::string_view label, const json::Written& id, const Answer& a) {
    deliver(label, bridge::answer_text(id, a));
}

void HostCore::receive(std::string_view label, std::string_view source, std::string_view text) {
    if (!toolkit_.own_origin(source)) {
        log::warn(log_target_, "refused a message from {} in window `{}`",
                  source.empty() ? "?" : source, label);
        return;
    }
    auto parsed = bridge::read_page_message(text);
    if (!parsed.ok()) {
        // The page waits for its call's answer: whenever the id can be read, it gets one.
        const auto id = bridge::readable_call_id(text);
        log::warn(log_target_, "unreadable bridge message from window `{}` ({}): {}", label,
                  id ? "answered" : "no call id to answer", parsed.error());
        // An oversized text gets the parser's error unchanged; other unreadable texts get the
        // prefix.
        if (id)
            answer(label, *id,
                   Answer(err(bridge::refuse_oversized(text.size())
                                  ? parsed.error()
                                  : "unreadable invoke message: " + parsed.error())));
        return;
    }
    bridge::PageMessage& m = *parsed;
    if (m.kind == "ready") {
        auto window = hold(label);
        // The counter grows with each new document, while first_script_seen keeps the log to one
        // line per window across reloads.
        if (window)
            ++window->ready_messages;
        if (window && !window->first_script_seen) {
            window->first_script_seen = true;
            log::info(log_target_, "Window `{}` ran its first script", label);
        }
        return;
    }
    if (m.kind == "drawn") {
        if (auto window = hold(label)) {
            // The old count is compared: the first message sees 0 and logs, the second sees 1 and
            // only counts.
            if (window->drawn_messages++ == 0)
                log::info(log_target_, "Window `{}` drew its first screen", label);
        }
        return;
    }
    if (m.kind != "invoke") {
        log::warn(log_target_, "a bridge message of no known kind from window `{}`", label);
        return;
    }
    const json::Written id = std::move(m.id);
    // A call without a command or with a non-numeric id is still answered, under the id it came
    // with.
    if (!m.cmd || !id.value().is_number()) {
        answer(label, id, Answer(err(std::string("malformed invoke message"))));
        return;
    }
    auto owner = app();
    if (!owner)
        return;
    // The sink keeps a plain pointer, so the core must outlive calls still waiting for an answer.
    // The label is copied because its view may end when receive returns.
    HostCore* self = this;
    std::string from(label);
    Invocation inv(
        std::move(*m.cmd), InvokeBody(std::move(m.args)), from, owner->handle(),
        [self, from, id](Answer a) {
            // A handler may answer from any thread, but the page hooks belong to the main thread;
            // an answer given elsewhere is posted there.
            if (self->on_main()) {
                self->answer(from, id, a);
                return;
            }
            self->post([self, from, id, a = std::move(a)] { self->answer(from, id, a); });
        });
    owner->invoke(inv);
}

void HostCore::emit(const EventTarget& target, std::string_view event,
                    const json::Written& payload) {
    // The event text is built once, before any change of thread, and target and name are copied,
    // because the caller's references may be gone when posted work runs.
    auto deliver_all = [this, target, name = std::string(event),
                        text = bridge::event_text(event, payload)] {
        auto owner = app();
        if (!owner)
            return;
        // Listeners are looked up at delivery, so a page that stopped listening in the meantime
        // gets nothing. Testing is_all first avoids dereferencing the label of a target meant for
        // all windows.
        for (const auto& label : labels())
            if ((target.is_all() || *target.label == label) &&
                owner->listeners().listens(label, name))
                deliver(label, text);
    };
    if (on_main())
        deliver_all();
    else
        post(std::move(deliver_all));
}

void HostCore::hand_to_opener(std::string_view label, std::string_view uri) {
    auto owner = app();
    if (!owner)
        return;
    std::string target_text(log_target_);
    // Sent as a command call in the window's name. The sink copies what it logs and does not touch
    // the core, so it can run late and on any thread.
    Invocation inv(
        "plugin:opener|open_url", InvokeBody(json::Value(json::Object{{"url", std::string(uri)}})),
        std::string(label), owner->handle(), [target_text, uri = std::string(uri)](Answer a) {
            if (!a.ok())
                log::info(target_text, "link {} not opened: {}", uri, a.error());
        });
    owner->invoke(inv);
}

// ---- ToolkitHost -------------------------------------------------------------------------------

// The work may outlive a wait that gave up: it holds its own copies.
Result<void> ToolkitHost::create_window(const WindowOptions& options) {
    return core().sync([this, options] { return open_window(options); });
}

bool ToolkitHost::has_window(std::string_view label) {
    return core().has(label);
}

Result<void> ToolkitHost::window_request(std::string_view label, WindowRequest request) {
    return core().sync(
        [this, l = std::string(label), request] { return apply_request(l, request); });
}

Result<void> ToolkitHost::emit(const EventTarget& target, std::string_view event,
                               const json::Written& payload) {
    // Success means the event was handed over, not that a page received it.
    core().emit(target, event, payload);
    return {};
}

Result<std::optional<Monitor>> ToolkitHost::primary_monitor() {
    // Shared so that work running after a timeout still has somewhere to write. The hook's own
    // failure travels inside this value; sync reports only whether the work was run in time.
    auto found = std::make_shared<Result<std::optional<Monitor>>>(std::nullopt);
    KELM_TRY_VOID(core().sync([this, found]() -> Result<void> {
        *found = find_primary_monitor();
        return {};
    }));
    return *found;
}

Result<void> ToolkitHost::run_on_main_thread(std::function<void()> work) {
    // Goes through the queue even when called on the main thread, unlike sync, which would run the
    // work at once.
    core().post(std::move(work));
    return {};
}

}  // namespace kelm::shell
