// What a host (headless for tests, GTK on Linux, a WebView2 host on Windows) implements: a
// handful of hooks under the shared code of app.hpp. Hooks may be called from any thread; a
// host that must touch its windows on the main thread marshals the call itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "shell/window.hpp"

namespace kelm::shell {

// Every window, or the one with this label.
struct EventTarget {
    std::optional<std::string> label;

    static EventTarget all() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
    bool is_all() const { return !label.has_value(); }
    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

class Host {
  public:
    virtual ~Host() = default;

    // Fails when a window with that label exists or the host cannot build it.
    virtual Result<void> create_window(const WindowOptions& options) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Result<void> window_request(std::string_view label, WindowRequest request) = 0;
    // Delivers the event to the matching windows' pages; a label that matches no window is not
    // an error.
    virtual Result<void> emit(const EventTarget& target, std::string_view event,
                              const base::json::Written& payload) = 0;
    // Empty when the host knows no primary monitor; an error when the query failed.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    // Queues work for the event loop's thread and returns without waiting for it.
    virtual Result<void> run_on_main_thread(std::function<void()> work) = 0;

    // Ends the event loop; the process then exits with `code`.
    virtual Result<void> exit(int code) {
        (void)code;
        return err("this host cannot end its event loop");
    }
    // Starts a new instance of the program and ends this one.
    virtual Result<void> restart() { return err("this host cannot restart the program"); }
    // Lets the user move the window with the pointer button that is held down now.
    virtual Result<void> start_dragging(std::string_view label) {
        (void)label;
        return err("this host cannot drag windows");
    }
    // Whether its windows run their pages' scripts, so that a page can answer.
    virtual bool runs_pages() const { return true; }
};

}  // namespace kelm::shell
