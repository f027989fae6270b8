// What every host (headless, GTK, WebView2) shares under its toolkit: its windows known by
// label, the bridge's messages from pages (read, invoked, answered), events to the pages that
// listen, outside links handed to the opener, and calls from other threads carried onto the
// toolkit's main thread. A host derives from ToolkitHost, which owns the core and carries the Host
// calls to it; the host overrides ToolkitHost's protected hooks with what only its toolkit can do,
// and keeps its toolkit's handles in an entry derived from HostWindow.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "shell/host.hpp"
#include "shell/invoke.hpp"

namespace kelm::shell {

class App;
class ToolkitHost;

struct HostWindow {
    explicit HostWindow(std::string name) : label(std::move(name)) {}
    virtual ~HostWindow() = default;
    std::string label;
    bool first_script_seen = false;
    // One per document of the window that ran its start script.
    int ready_messages = 0;
    // One per document of the window that drew its first screen (the page says so itself).
    int drawn_messages = 0;
};

// What runs first in every document of a window: its label, a "ready" message to the host
// through `channel` (a script expression for the toolkit's message port, falsy when absent) from
// the top document, then the given scripts in order.
std::string window_start_script(std::string_view label, std::string_view channel,
                                const std::vector<std::string>& scripts);

// The errors of a request for an unknown label and of a second window under one label.
std::string window_not_found(std::string_view label);
std::string label_taken(std::string_view label);

class HostCore {
  public:
    // The calling thread is the main thread; `toolkit` is the host whose hooks the core calls.
    HostCore(std::string_view log_target, ToolkitHost& toolkit);

    void attach(std::weak_ptr<App> app) { app_ = std::move(app); }
    std::shared_ptr<App> app() const { return app_.lock(); }
    std::string_view log_target() const { return log_target_; }

    // ---- the main thread
    bool on_main() const { return std::this_thread::get_id() == main_thread_; }
    void post(std::function<void()> work) const;
    // Runs `work` on the main thread and waits for its outcome; at once when already there.
    Result<void> sync(std::function<Result<void>()> work);
    // The loop has ended: from now on sync() fails at once.
    void end_loop();

    // ---- windows. add, find and remove on the main thread; has and labels from any.
    // Fails when the label is taken.
    Result<void> add(std::unique_ptr<HostWindow> window);
    HostWindow* find(std::string_view label);
    template <typename W>
    W* find_as(std::string_view label) {
        return static_cast<W*>(find(label));
    }
    bool has(std::string_view label) const;
    std::vector<std::string> labels() const;
    struct Removed {
        std::shared_ptr<HostWindow> window;  // null when the label was unknown
        bool last = false;                   // no window is left
    };
    // Forgets the window and the listeners of its page.
    Removed remove(std::string_view label);
    // A new document in the window: the listeners of the old one are gone with it.
    void page_replaced(std::string_view label);

    // ---- the bridge
    // A text a page posted, with the address of the document that posted it (main thread).
    void receive(std::string_view label, std::string_view source, std::string_view text);
    // To every matching window whose page listens to the event; from any thread.
    void emit(const EventTarget& target, std::string_view event,
              const base::json::Written& payload);
    // The opener decides about a link to another origin, under its grants and scope.
    void hand_to_opener(std::string_view label, std::string_view uri);

  private:
    // The window, kept alive while a call from another thread uses it.
    std::shared_ptr<HostWindow> hold(std::string_view label) const;
    // A bridge text to the window's page, when it shows the own origin.
    void deliver(std::string_view label, const std::string& text);
    void answer(std::string_view label, const base::json::Written& id, const Answer& a);

    std::string log_target_;
    ToolkitHost& toolkit_;
    std::weak_ptr<App> app_;
    std::thread::id main_thread_;

    mutable std::mutex mutex_;  // guards windows_ and loop_ended_ for other threads
    std::map<std::string, std::shared_ptr<HostWindow>, std::less<>> windows_;
    bool loop_ended_ = false;
};

// The Host interface over a core: calls from any thread go to the core, or onto the main
// thread into the toolkit's own code (the hooks).
class ToolkitHost : public Host {
  public:
    // The application whose calls the host carries; set before the loop runs.
    void attach(std::shared_ptr<App> app) { core().attach(std::move(app)); }

    Result<void> create_window(const WindowOptions& options) override;
    bool has_window(std::string_view label) override;
    Result<void> window_request(std::string_view label, WindowRequest request) override;
    Result<void> emit(const EventTarget& target, std::string_view event,
                      const base::json::Written& payload) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<void> run_on_main_thread(std::function<void()> work) override;

  protected:
    // The calling thread is the main thread.
    explicit ToolkitHost(std::string_view log_target) : core_(log_target, *this) {}

    HostCore& core() { return core_; }

    // ---- what only the toolkit can do: post_to_main from any thread, the others on the main
    // thread
    // Queues work for the main thread without waiting for it.
    virtual void post_to_main(std::function<void()> work) = 0;
    // The address of the document the window shows now; empty when none.
    virtual std::string page_address(HostWindow& window) = 0;
    // Hands a bridge text to the window's document (already found of the own origin).
    virtual void to_page(HostWindow& window, const std::string& text) = 0;
    // Whether an address belongs to the application's own origin.
    virtual bool own_origin(std::string_view address) const = 0;
    // Builds the window, refusing a label that is taken.
    virtual Result<void> open_window(const WindowOptions& options) = 0;
    virtual Result<void> apply_request(std::string_view label, WindowRequest request) = 0;
    virtual Result<std::optional<Monitor>> find_primary_monitor() = 0;

  private:
    friend class HostCore;
    HostCore core_;
};

}  // namespace kelm::shell
