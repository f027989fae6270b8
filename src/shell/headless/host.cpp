/*
 * Simulates a desktop toolkit with plain records: windows are map entries, requests are logged
 * with their outcome, and failures come from rules a test sets beforehand. A window request first
 * looks for a failure, is then logged, and only on success changes the window's state. Page texts
 * go through the shared core, which hands its replies back by to_page. One non-recursive mutex
 * guards the records, so messages, navigation and event delivery enter the core only after it is
 * released. HeadlessApp joins an application to this host and turns a call into a PendingAnswer,
 * whose shared slot the answer callback fills.
 */
#include "shell/headless/host.hpp"

#include <fmt/format.h>

namespace kelm::shell::headless {

namespace {

Op op_of(WindowRequest r) {
    switch (r) {
        case WindowRequest::Minimize:
            return Op::Minimize;
        case WindowRequest::Unminimize:
            return Op::Unminimize;
        case WindowRequest::Show:
            return Op::Show;
        case WindowRequest::Hide:
            return Op::Hide;
        case WindowRequest::SetFocus:
            return Op::SetFocus;
        case WindowRequest::Close:
            return Op::Close;
    }
    // Reached only by a value outside the listed requests; the switch has no default, so a
    // compiler can warn when a new request is not mapped.
    return Op::Close;
}

// Works by exclusion, so a new Op counts as a window request, and shows up in request_log, until
// it is listed here.
bool is_window_op(Op op) {
    return op != Op::Emit && op != Op::PrimaryMonitor && op != Op::RunOnMainThread &&
           op != Op::Exit && op != Op::Restart;
}

}  // namespace

std::string_view op_name(Op op) {
    switch (op) {
        case Op::CreateWindow:
            return "create";
        case Op::Minimize:
            return "minimize";
        case Op::Unminimize:
            return "unminimize";
        case Op::Show:
            return "show";
        case Op::Hide:
            return "hide";
        case Op::SetFocus:
            return "set_focus";
        case Op::Close:
            return "close";
        case Op::Emit:
            return "emit";
        case Op::PrimaryMonitor:
            return "primary_monitor";
        case Op::RunOnMainThread:
            return "run_on_main_thread";
        case Op::Exit:
            return "exit";
        case Op::Restart:
            return "restart";
        case Op::StartDragging:
            return "start_dragging";
    }
    return "";
}

// Pages are records here, touched under the host's lock from any thread: the core's work for
// "the main thread" runs at once.
HeadlessHost::HeadlessHost()
    : ToolkitHost("kelm_lib::shell::headless"), monitor_(Monitor{1920, 1080, 1.0}) {}

// Runs on the calling thread and bypasses main_queue_, which holds only what run_on_main_thread
// was given. The caller must not hold mutex_, since work that reaches to_page or page_address
// locks it again.
void HeadlessHost::post_to_main(std::function<void()> work) {
    work();
}

std::string HeadlessHost::page_address(HostWindow& w) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w.label);
    return it == windows_.end() ? std::string() : it->second.page;
}

void HeadlessHost::to_page(HostWindow& w, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(w.label); it != windows_.end())
        it->second.received.push_back(text);
}

bool HeadlessHost::own_origin(std::string_view address) const {
    return address == ORIGIN || (address.starts_with(ORIGIN) && address[ORIGIN.size()] == '/');
}

// ---- pages -------------------------------------------------------------------------------------

void HeadlessHost::post_message(std::string_view label, std::string_view text) {
    // Stays empty for an unknown or closed window; the text still goes to the core, with a source
    // that own_origin refuses.
    std::string source;
    {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(label); it != windows_.end() && it->second.open)
            source = it->second.page;
    }
    // Called without the lock, because a reply that comes back through to_page on this thread
    // would otherwise deadlock.
    core().receive(label, source, text);
}

void HeadlessHost::navigate(std::string_view label, std::string address) {
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return;
        it->second.page = std::move(address);
    }
    // The new address is stored before the core hears of the change, so a page_address call made
    // from there already sees the new document.
    core().page_replaced(label);
}

// ---- records -----------------------------------------------------------------------------------

std::vector<RequestRecord> HeadlessHost::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Matches the label exactly. Exit, restart and failed monitor queries are recorded under the empty
// label, so they are found with "".
std::vector<RequestRecord> HeadlessHost::requests_for(std::string_view label) const {
    std::lock_guard lock(mutex_);
    std::vector<RequestRecord> out;
    for (const auto& r : requests_)
        if (r.label == label)
            out.push_back(r);
    return out;
}

std::vector<std::string> HeadlessHost::request_log() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // A refused hide of "main" reads "main:hide (failed)"; a successful one reads "main:hide".
    for (const auto& r : requests_)
        if (is_window_op(r.op))
            out.push_back(
                fmt::format("{}:{}{}", r.label, op_name(r.op), r.error ? " (failed)" : ""));
    return out;
}

std::vector<WindowOptions> HeadlessHost::created_windows() const {
    std::lock_guard lock(mutex_);
    return created_;
}

// Returns a copy, so later requests do not show in it. A closed window is still found, with open
// set to false, because closing keeps its record.
std::optional<WindowState> HeadlessHost::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return it->second;
}

std::vector<EventRecord> HeadlessHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<EventRecord> HeadlessHost::events_named(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<EventRecord> out;
    for (const auto& e : events_)
        if (e.event == event)
            out.push_back(e);
    return out;
}

// Clears the logs only: windows, failure rules, queued work, the exit code and the restart count
// stay as they are.
void HeadlessHost::clear_records() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    events_.clear();
    created_.clear();
}

// ---- failures ----------------------------------------------------------------------------------

void HeadlessHost::fail(Op op, std::optional<std::string> label, std::string error, int times) {
    std::lock_guard lock(mutex_);
    // Rules are searched in the order they were added, so an earlier match is used up before a
    // later one for the same request takes effect.
    failures_.push_back(FailRule{op, std::move(label), std::move(error), times});
}

void HeadlessHost::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// Finds the first rule for this request and uses it once. The caller must hold mutex_, which is
// not locked here. A rule without a label matches any label.
std::optional<std::string> HeadlessHost::take_failure(Op op, std::string_view label) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->op != op || (it->label && *it->label != label))
            continue;
        // Copied first, since erasing the rule below destroys its text.
        std::string error = it->error;
        // With times 2, the first match leaves 1 and the second reaches 0 and removes the rule. A
        // count that starts at zero or below is not decremented, so that rule lasts until
        // clear_failures.
        if (it->times > 0 && --it->times == 0)
            failures_.erase(it);
        return error;
    }
    return std::nullopt;
}

// An absent monitor makes the query succeed with an empty result; a failing query needs a rule set
// through fail.
void HeadlessHost::set_primary_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
}

// ---- the main thread ---------------------------------------------------------------------------

std::size_t HeadlessHost::run_main_thread() {
    std::size_t ran = 0;
    for (;;) {
        // Each piece of work is taken out under the lock but run without it, so it can call the
        // host and queue more. If A queues B while running, B runs in the same call and the result
        // is 2. Work that queues itself again every time would keep the loop going.
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (main_queue_.empty())
                return ran;
            work = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::size_t HeadlessHost::pending_main_thread() const {
    std::lock_guard lock(mutex_);
    return main_queue_.size();
}

// ---- Host --------------------------------------------------------------------------------------

Result<void> HeadlessHost::open_window(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    RequestRecord rec{Op::CreateWindow, options.label, options, std::nullopt};
    // A taken label is checked before the failure rules, so a duplicate does not use up a rule.
    // The core is called with mutex_ held here, so has and add must not lead back into a method
    // that locks it.
    if (core().has(options.label))
        rec.error = label_taken(options.label);
    else
        rec.error = take_failure(Op::CreateWindow, options.label);
    if (!rec.error)
        if (auto added = core().add(std::make_unique<HostWindow>(options.label)); !added.ok())
            rec.error = added.error();
    // Recorded before the early return, so failed attempts are logged too; created_ below receives
    // successful ones only.
    requests_.push_back(rec);
    if (rec.error)
        return err(*rec.error);

    WindowState state;
    state.options = options;
    state.page = fmt::format("{}/{}", ORIGIN, options.url);
    state.visible = options.visible;
    // A window created hidden does not get the focus, even when its options ask for it, and then
    // the others keep theirs.
    state.focused = options.focused && options.visible;
    if (state.focused)
        for (auto& [label, w] : windows_)
            w.focused = false;
    // Replaces the record a closed window of the same label left behind, so the new one starts
    // with no received texts.
    windows_.insert_or_assign(options.label, std::move(state));
    created_.push_back(options);
    return {};
}

Result<void> HeadlessHost::apply_request(std::string_view label, WindowRequest request) {
    // A unique_lock rather than a lock_guard, because closing has to release it before calling the
    // core.
    std::unique_lock lock(mutex_);
    Op op = op_of(request);
    RequestRecord rec{op, std::string(label), std::nullopt, std::nullopt};
    auto it = windows_.find(label);
    // A missing or closed window fails by itself and leaves the failure rules for this request
    // untouched.
    if (it == windows_.end() || !it->second.open)
        rec.error = window_not_found(label);
    else
        rec.error = take_failure(op, label);
    requests_.push_back(rec);
    if (rec.error)
        return err(*rec.error);

    WindowState& w = it->second;
    switch (request) {
        case WindowRequest::Minimize:
            w.minimized = true;
            // Minimizing or hiding drops the focus without passing it to another window, and
            // Unminimize or Show does not bring it back; that takes a SetFocus.
            w.focused = false;
            break;
        case WindowRequest::Unminimize:
            w.minimized = false;
            break;
        case WindowRequest::Show:
            w.visible = true;
            break;
        case WindowRequest::Hide:
            w.visible = false;
            w.focused = false;
            break;
        case WindowRequest::SetFocus:
            // As on the desktop: a hidden or minimized window does not take the focus.
            if (w.visible && !w.minimized) {
                // Clears every window first, this one included, so at most one holds the focus.
                for (auto& [other_label, other] : windows_)
                    other.focused = false;
                w.focused = true;
            }
            break;
        case WindowRequest::Close:
            w.open = false;
            w.focused = false;
            // The record is finished before the lock goes, and w is not used afterwards, since
            // another thread may change it from here on. The core then forgets the window, while
            // windows_ keeps it for inspection.
            lock.unlock();
            core().remove(label);
            break;
    }
    return {};
}

Result<void> HeadlessHost::emit(const EventTarget& target, std::string_view event,
                                const base::json::Written& payload) {
    {
        std::lock_guard lock(mutex_);
        // An event to every window is looked up as "*", so a rule for "main" does not stop it,
        // while a rule without a label stops both kinds. A failed emit goes to requests_ and not
        // to events_, and reaches no page.
        if (auto error = take_failure(Op::Emit, target.label.value_or("*"))) {
            requests_.push_back(
                RequestRecord{Op::Emit, target.label.value_or("*"), std::nullopt, error});
            return err(*error);
        }
        // Recorded before delivery and whether or not a page listens, so events() shows what was
        // emitted and a window's received texts show what arrived.
        events_.push_back(
            EventRecord{std::string(event), target.label, payload.value(), payload.text()});
    }
    // The lock has ended by now, because delivery to a page goes through to_page, which takes it.
    return ToolkitHost::emit(target, event, payload);
}

Result<std::optional<Monitor>> HeadlessHost::find_primary_monitor() {
    std::lock_guard lock(mutex_);
    // The query has no window, so the label is empty and a rule naming a real label does not
    // match. Only a failed query is recorded.
    if (auto error = take_failure(Op::PrimaryMonitor, "")) {
        requests_.push_back(RequestRecord{Op::PrimaryMonitor, "", std::nullopt, error});
        return err(*error);
    }
    return monitor_;
}

Result<void> HeadlessHost::run_on_main_thread(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (auto error = take_failure(Op::RunOnMainThread, ""))
        return err(*error);
    // Nothing runs here, even when called from the test's own thread; the work waits for
    // run_main_thread. On a failure it is dropped unqueued.
    main_queue_.push_back(std::move(work));
    return {};
}

Result<void> HeadlessHost::exit(int code) {
    std::lock_guard lock(mutex_);
    auto error = take_failure(Op::Exit, "");
    requests_.push_back(RequestRecord{Op::Exit, "", std::nullopt, error});
    if (error)
        return err(*error);
    // A later successful exit overwrites the code: exit(0) and then exit(3) leaves 3. A failed one
    // keeps the earlier value.
    exit_code_ = code;
    return {};
}

Result<void> HeadlessHost::restart() {
    std::lock_guard lock(mutex_);
    auto error = take_failure(Op::Restart, "");
    requests_.push_back(RequestRecord{Op::Restart, "", std::nullopt, error});
    if (error)
        return err(*error);
    ++restarts_;
    return {};
}

// Checks and records the request but changes no window state, as WindowState holds no position set
// by dragging.
Result<void> HeadlessHost::start_dragging(std::string_view label) {
    std::lock_guard lock(mutex_);
    RequestRecord rec{Op::StartDragging, std::string(label), std::nullopt, std::nullopt};
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.open)
        rec.error = window_not_found(label);
    else
        rec.error = take_failure(Op::StartDragging, label);
    requests_.push_back(rec);
    if (rec.error)
        return err(*rec.error);
    return {};
}

std::optional<int> HeadlessHost::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

int HeadlessHost::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

// ---- PendingAnswer -----------------------------------------------------------------------------

bool PendingAnswer::ready() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->answer.has_value();
}

namespace {
// Turns a written answer into its plain value, or passes the error on. The callers that read the
// slot directly hold its mutex.
ValueAnswer read_back(const Answer& a) {
    if (!a.ok())
        return err(a.error());
    return a.value().value();
}
}  // namespace

std::optional<ValueAnswer> PendingAnswer::try_get() const {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->answer)
        return std::nullopt;
    return read_back(*slot_->answer);
}

// The predicate covers an answer that came before the wait as well as spurious wakeups. The answer
// is copied and stays in the slot, so it can be read again. If it depends on work queued by
// run_on_main_thread, another thread must run that queue or this blocks forever.
Answer PendingAnswer::wait_written() const {
    std::unique_lock lock(slot_->mutex);
    slot_->cv.wait(lock, [&] { return slot_->answer.has_value(); });
    return *slot_->answer;
}

ValueAnswer PendingAnswer::wait() const {
    return read_back(wait_written());
}

std::optional<ValueAnswer> PendingAnswer::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(slot_->mutex);
    // A limit of zero checks once, like try_get. Running out of time does not cancel the call, so
    // a later wait can still get the answer.
    if (!slot_->cv.wait_for(lock, limit, [&] { return slot_->answer.has_value(); }))
        return std::nullopt;
    return read_back(*slot_->answer);
}

// ---- HeadlessApp -------------------------------------------------------------------------------

Result<HeadlessApp> HeadlessApp::build(Builder& builder, AppConfig config) {
    auto host = std::make_shared<HeadlessHost>();
    KELM_TRY(auto app, builder.build(host, std::move(config)));
    // The host has to exist before the application is built on it, so the link back is made only
    // once the application is there.
    host->attach(app);
    return HeadlessApp(std::move(host), std::move(app));
}

Result<void> HeadlessApp::start() {
    return app_->ready();
}

PendingAnswer HeadlessApp::invoke(std::string_view command, base::json::Value args,
                                  std::string_view window) {
    return call(command, InvokeBody(std::move(args)), window);
}

PendingAnswer HeadlessApp::invoke_raw(std::string_view command, std::vector<std::uint8_t> bytes,
                                      std::string_view window) {
    // Takes the same path as invoke, but the RawBody wrapper marks the arguments as bytes instead
    // of JSON.
    return call(command, InvokeBody(RawBody{std::move(bytes)}), window);
}

PendingAnswer HeadlessApp::call(std::string_view command, InvokeBody body,
                                std::string_view window) {
    PendingAnswer pending;
    // The callback holds its own share of the slot, so an answer that comes after the caller
    // dropped the PendingAnswer still has a valid place to go.
    auto slot = pending.slot_;
    Invocation inv(std::string(command), std::move(body), std::string(window), app_->handle(),
                   [slot](Answer a) {
                       {
                           std::lock_guard lock(slot->mutex);
                           slot->answer = std::move(a);
                       }
                       // Notified after the mutex is released, so a woken waiter does not block on
                       // it at once.
                       slot->cv.notify_all();
                   });
    app_->invoke(inv);
    return pending;
}

}  // namespace kelm::shell::headless
