// The headless host: the shell in-process, for tests. It records every window created and
// every request made to one (in order, with options and outcome), every event emitted (name,
// target, payload), queues "main thread" work until the test runs it, and fails the requests a
// test names. Its windows' pages are records on the hosts' shared core: a test posts bridge
// texts as a page would and reads what the page was sent back. HeadlessApp builds an application
// over it and lets a test call commands the way a page does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/host_core.hpp"

namespace kelm::shell::headless {

// The origin of the headless windows' pages.
inline constexpr std::string_view ORIGIN = "kelm://localhost";

enum class Op {
    CreateWindow,
    Minimize,
    Unminimize,
    Show,
    Hide,
    SetFocus,
    Close,
    Emit,
    PrimaryMonitor,
    RunOnMainThread,
    Exit,
    Restart,
    StartDragging,
};

std::string_view op_name(Op op);

struct RequestRecord {
    Op op;
    std::string label;
    // The options of a CreateWindow.
    std::optional<WindowOptions> options;
    // Set when the request failed.
    std::optional<std::string> error;
};

struct EventRecord {
    std::string event;
    // Absent: to every window.
    std::optional<std::string> target;
    base::json::Value payload;
    // The payload as the host received it, keys in the order they were written.
    std::string payload_text;
};

// What a window looks like now, as far as requests made it so.
struct WindowState {
    WindowOptions options;
    bool open = true;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    // The address of the document the window shows.
    std::string page;
    // The bridge texts its page was sent (answers and events), in order.
    std::vector<std::string> received;
};

class HeadlessHost final : public ToolkitHost {
  public:
    HeadlessHost();

    // ---- records
    std::vector<RequestRecord> requests() const;
    std::vector<RequestRecord> requests_for(std::string_view label) const;
    // The window requests (no events or queries), as "label:op" texts in order, e.g.
    // "main:minimize", for compact assertions.
    std::vector<std::string> request_log() const;
    std::vector<WindowOptions> created_windows() const;
    std::optional<WindowState> window(std::string_view label) const;
    std::vector<EventRecord> events() const;
    std::vector<EventRecord> events_named(std::string_view event) const;
    void clear_records();

    // ---- failures
    // Makes requests of that kind fail with `error`: only for `label` when given, `times` times
    // (all of them when negative). A failed request changes nothing but is recorded. For Emit
    // the label is the event's target, "*" for every window; PrimaryMonitor and RunOnMainThread
    // take no label.
    void fail(Op op, std::optional<std::string> label, std::string error, int times = -1);
    void clear_failures();

    // Absent: no primary monitor known. 1920 x 1080 at scale 1 until set.
    void set_primary_monitor(std::optional<Monitor> monitor);

    // ---- pages
    // A text the window's page posts to the host, as from the document it shows now.
    void post_message(std::string_view label, std::string_view text);
    // The window's document is now at `address` (its listeners are gone with the old one).
    void navigate(std::string_view label, std::string address);

    // ---- the main thread
    // Runs queued work, including work queued while it runs; returns how many ran.
    std::size_t run_main_thread();
    std::size_t pending_main_thread() const;

    // ---- Host
    Result<void> emit(const EventTarget& target, std::string_view event,
                      const base::json::Written& payload) override;
    // Queued until the test runs it.
    Result<void> run_on_main_thread(std::function<void()> work) override;
    // Recorded (with the code of an exit); nothing ends.
    Result<void> exit(int code) override;
    Result<void> restart() override;
    Result<void> start_dragging(std::string_view label) override;
    // Its pages are records: none answers unless a test says it acts as one.
    bool runs_pages() const override { return pages_answer_.load(); }
    void set_pages_answer(bool answer) { pages_answer_.store(answer); }
    std::optional<int> exit_code() const;
    int restarts() const;

  private:
    void post_to_main(std::function<void()> work) override;
    std::string page_address(HostWindow& window) override;
    void to_page(HostWindow& window, const std::string& text) override;
    bool own_origin(std::string_view address) const override;
    Result<void> open_window(const WindowOptions& options) override;
    Result<void> apply_request(std::string_view label, WindowRequest request) override;
    Result<std::optional<Monitor>> find_primary_monitor() override;

    struct FailRule {
        Op op;
        std::optional<std::string> label;
        std::string error;
        int times;
    };
    std::optional<std::string> take_failure(Op op, std::string_view label);

    mutable std::mutex mutex_;
    std::vector<RequestRecord> requests_;
    std::vector<EventRecord> events_;
    std::vector<WindowOptions> created_;
    std::map<std::string, WindowState, std::less<>> windows_;
    std::vector<FailRule> failures_;
    std::optional<Monitor> monitor_;
    std::deque<std::function<void()>> main_queue_;
    std::optional<int> exit_code_;
    int restarts_ = 0;
    std::atomic<bool> pages_answer_{false};
};

// An answer read back into a Value, for assertions on its content.
using ValueAnswer = Result<base::json::Value, std::string>;

// The answer to one call, as the page would receive it.
class PendingAnswer {
  public:
    bool ready() const;
    std::optional<ValueAnswer> try_get() const;
    // Blocks until the call is answered.
    ValueAnswer wait() const;
    // Blocks at most `limit` (real time); nothing when the call is still unanswered then.
    std::optional<ValueAnswer> wait_for(std::chrono::milliseconds limit) const;
    // The answer as written, for assertions on its key order.
    Answer wait_written() const;

  private:
    friend class HeadlessApp;
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Answer> answer;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

class HeadlessApp {
  public:
    static Result<HeadlessApp> build(Builder& builder, AppConfig config = {});

    // The event loop is ready: configured windows, then the setup hook.
    Result<void> start();

    // A call from the page of window `window`, with a JSON argument object.
    PendingAnswer invoke(std::string_view command, base::json::Value args = base::json::Object{},
                         std::string_view window = "main");
    PendingAnswer invoke_raw(std::string_view command, std::vector<std::uint8_t> bytes,
                             std::string_view window = "main");

    HeadlessHost& host() const { return *host_; }
    App& app() const { return *app_; }
    AppHandle handle() const { return app_->handle(); }

  private:
    HeadlessApp(std::shared_ptr<HeadlessHost> host, std::shared_ptr<App> app)
        : host_(std::move(host)), app_(std::move(app)) {}
    PendingAnswer call(std::string_view command, InvokeBody body, std::string_view window);

    std::shared_ptr<HeadlessHost> host_;
    std::shared_ptr<App> app_;
};

}  // namespace kelm::shell::headless
