/*
 * Keeps the labels of open windows and an exit flag behind one mutex, and turns window creation,
 * window requests and events into JSON lines handed to out_. A label enters the set in
 * create_window, is looked up by window_request and leaves on Close, after which it can be created
 * again. The lock is dropped before out_ runs, so a writer that calls back into the host does not
 * deadlock.
 */
#include "sim_host.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"

namespace kelm::sim {

namespace json = base::json;

Result<void> SimHost::create_window(const shell::WindowOptions& o) {
    {
        // The test and the insert share one lock, so of two threads creating the same label just
        // one succeeds.
        std::lock_guard lock(mutex_);
        if (windows_.contains(o.label))
            return err(fmt::format("a window with label `{}` already exists", o.label));
        windows_.insert(o.label);
    }
    json::Object w;
    w["op"] = "create";
    w["label"] = o.label;
    w["url"] = o.url;
    w["title"] = o.title;
    w["width"] = o.inner_size.width;
    w["height"] = o.inner_size.height;
    // Without a position the key is left out, not written as null.
    if (o.position)
        w["position"] = json::Object{{"x", o.position->x}, {"y", o.position->y}};
    w["decorations"] = o.decorations;
    w["transparent"] = o.transparent;
    w["always_on_top"] = o.always_on_top;
    w["focused"] = o.focused;
    w["skip_taskbar"] = o.skip_taskbar;
    out_(json::Object{{"window", std::move(w)}});
    return {};
}

bool SimHost::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<void> SimHost::window_request(std::string_view label, shell::WindowRequest request) {
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return err(fmt::format("window `{}` not found", label));
        if (request == shell::WindowRequest::Close)
            windows_.erase(it);
    }
    out_(json::Object{{"window", json::Object{{"op", std::string(shell::request_name(request))},
                                              {"label", std::string(label)}}}});
    return {};
}

Result<void> SimHost::emit(const shell::EventTarget& target, std::string_view event,
                           const json::Written& payload) {
    std::string line;
    json::Writer w(line);
    w.begin_object();
    w.key("event");
    w.string(event);
    w.key("target");
    // An event without a target label goes out under "*".
    w.string(target.label ? *target.label : std::string_view("*"));
    w.key("payload");
    w.written(payload);
    w.end_object();
    out_(json::Written::trusted(std::move(line)));
    return {};
}

Result<std::optional<shell::Monitor>> SimHost::primary_monitor() {
    return std::optional<shell::Monitor>(shell::Monitor{1920, 1080, 1.0});
}

Result<void> SimHost::run_on_main_thread(std::function<void()> work) {
    work();
    return {};
}

// The exit code is dropped; the flag is all that exit_requested can read later.
Result<void> SimHost::exit(int) {
    std::lock_guard lock(mutex_);
    exit_ = true;
    return {};
}

bool SimHost::exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_;
}

}  // namespace kelm::sim
