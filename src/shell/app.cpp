/*
 * Runs the application's life from configuration to page calls. Builder fills an App that it alone
 * owns, then build() attaches the host and configuration and sets the plugins up. The host next
 * calls ready() for the windows and the setup hook, and passes page calls to invoke(), which picks
 * a plugin or the command handler. Window and AppHandle hold no window state of their own: they
 * forward requests to the host through the App they share.
 */
#include "shell/app.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/debug.hpp"
#include "shell/core_plugins.hpp"

namespace kelm::shell {

namespace {
constexpr std::string_view PLUGIN_PREFIX = "plugin:";
}

std::string_view request_name(WindowRequest request) {
    switch (request) {
        case WindowRequest::Minimize:
            return "minimize";
        case WindowRequest::Unminimize:
            return "unminimize";
        case WindowRequest::Show:
            return "show";
        case WindowRequest::Hide:
            return "hide";
        case WindowRequest::SetFocus:
            return "set_focus";
        case WindowRequest::Close:
            return "close";
    }
    return "";
}

Result<void> Window::request(WindowRequest r) const {
    // The host acts first; if it refuses the close, the listeners stay registered because the
    // window is still there.
    KELM_TRY_VOID(app_->host().window_request(label_, r));
    // A closed window's page listens to nothing any more.
    if (r == WindowRequest::Close)
        app_->listeners().remove_window(label_);
    return {};
}

// ---- AppHandle ---------------------------------------------------------------------------------

Result<void> AppHandle::emit(std::string_view event, const base::json::Written& payload) const {
    return app_->host().emit(EventTarget::all(), event, payload);
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event,
                                const base::json::Written& payload) const {
    return app_->host().emit(EventTarget::window(std::string(label)), event, payload);
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!app_->host().has_window(label))
        return std::nullopt;
    return Window(app_, std::string(label));
}

Result<Window> AppHandle::create_window(const WindowOptions& options) const {
    return app_->create_window(options);
}

bool AppHandle::runs_pages() const {
    // A default-constructed handle has no application and answers false here, whereas the other
    // forwarding calls need a valid handle.
    return app_ && app_->host().runs_pages();
}

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
    return app_->host().primary_monitor();
}

Result<void> AppHandle::run_on_main_thread(std::function<void()> work) const {
    return app_->host().run_on_main_thread(std::move(work));
}

const StateRegistry& AppHandle::states() const {
    return app_->states();
}

// ---- App ---------------------------------------------------------------------------------------

Result<Window> App::create_window(const WindowOptions& options) {
    if (options.label.empty())
        return err("a window label must not be empty");
    // The host's failure, whatever its reason, goes back to the caller unchanged, and no Window is
    // made.
    KELM_TRY_VOID(host_->create_window(options));
    return Window(shared_from_this(), options.label);
}

Result<void> App::ready() {
    SetupHook hook;
    {
        // The lock covers only the flag and the hook. Windows are created and the hook runs after
        // it is released, so neither holds up or deadlocks another call on this mutex.
        std::lock_guard lock(ready_mutex_);
        if (ready_)
            return err("the event loop reported ready twice");
        ready_ = true;
        // Taken out: the hook never runs a second time.
        hook = std::move(setup_);
        // A moved-from std::function has an unspecified value, so it is cleared explicitly.
        setup_ = nullptr;
    }
    // The first window that fails ends start-up before the hook runs. ready_ stays set, so calling
    // again reports an error instead of retrying.
    for (const auto& w : config_.windows)
        KELM_TRY_VOID(create_window(w));
    if (hook) {
        auto r = hook(handle());
        if (!r.ok())
            return err(fmt::format("Failed to setup app: {}", r.error()));
    }
    return {};
}

void App::invoke(const Invocation& invocation) {
    // A handler that throws answers its own call; it never ends the program.
    try {
        route(invocation);
    } catch (...) {
        // The exception is captured inside the catch block, the only place where
        // current_exception() still refers to it.
        answer_escaped(invocation, std::current_exception());
    }
}

void App::route(const Invocation& invocation) {
    const std::string& name = invocation.command();
    if (name.starts_with(PLUGIN_PREFIX)) {
        std::string_view rest = std::string_view(name).substr(PLUGIN_PREFIX.size());
        // Splits at the first bar: "plugin:fs|read" gives plugin "fs" and command "read". Without
        // a bar the call falls through to the rejection at the end.
        auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            std::string_view plugin = rest.substr(0, bar);
            std::string_view command = rest.substr(bar + 1);
            // Checked before any plugin is looked up, so a window without the grant gets the same
            // answer whether or not the plugin exists.
            if (config_.acl && !config_.acl->allows(invocation.window_label(), plugin, command)) {
                invocation.reject(
                    fmt::format("{} not allowed for window `{}`", base::json::escape_controls(name),
                                base::json::escape_controls(invocation.window_label())));
                return;
            }
            // The shell's own plugins are asked first. One that returns false has left the
            // invocation unanswered, so the search goes on and ends in the "not found" rejection.
            for (const auto* list : {&core_plugins_, &plugins_}) {
                for (const auto& p : *list) {
                    if (p->name() == plugin)
                        if (p->invoke(command, invocation))
                            return;
                }
            }
        }
    } else if (handler_ && handler_(invocation)) {
        return;
    }
    invocation.reject(fmt::format("Command {} not found", base::json::escape_controls(name)));
}

std::vector<std::string> App::page_scripts() const {
    std::vector<std::string> out;
    // Scripts of the shell's own plugins come before those of registered ones; plugins without a
    // script add no entry.
    for (const auto* list : {&core_plugins_, &plugins_})
        for (const auto& p : *list)
            if (auto s = p->page_script(); !s.empty())
                out.push_back(std::move(s));
    return out;
}

std::optional<std::string> App::close_refusal() const {
    // Without a guard nothing refuses the close.
    return close_guard_ ? close_guard_() : std::nullopt;
}

// ---- Builder -----------------------------------------------------------------------------------

Builder::Builder() : app_(new App()) {
    app_->core_plugins_ = make_core_plugins();
}

Result<void> Builder::plugin(std::shared_ptr<Plugin> p) {
    if (!app_)
        return err("the builder was already built");
    if (!p)
        return err("a plugin must not be null");
    // A copy, since it is stored and used in messages independently of the plugin.
    std::string name(p->name());
    for (const auto& core : app_->core_plugins_)
        if (core->name() == name)
            return err(fmt::format("plugin '{}' is one of the shell's own", name));
    auto& names = app_->plugin_names_;
    if (std::find(names.begin(), names.end(), name) != names.end())
        return err(fmt::format("plugin '{}' is already registered", name));
    // Recorded only after every check has passed, so a refused plugin leaves the builder
    // unchanged. The shell's own plugins are not in this list.
    names.push_back(name);
    app_->plugins_.push_back(std::move(p));
    return {};
}

void Builder::setup(SetupHook hook) {
    if (app_)
        app_->setup_ = std::move(hook);
}

void Builder::invoke_handler(CommandHandler handler) {
    if (app_)
        app_->handler_ = std::move(handler);
}

void Builder::close_guard(CloseGuard guard) {
    if (app_)
        app_->close_guard_ = std::move(guard);
}

Result<std::shared_ptr<App>> Builder::build(std::shared_ptr<Host> host, AppConfig config) {
    if (!app_)
        return err("the builder was already built");
    if (!host)
        return err("no host to build the application on");
    // Emptying app_ is what marks the builder as spent. This happens before plugin setup, so a
    // build that fails there cannot be repeated with the same builder, while one refused for a
    // null host can.
    std::shared_ptr<App> app = std::move(app_);
    // Host and configuration must be in place before the loop below, because each plugin's setup
    // receives a handle and may already use them.
    app->host_ = std::move(host);
    app->config_ = std::move(config);
    for (const auto& p : app->plugins_) {
        auto r = p->setup(app->handle());
        // The first failure stops the build; later plugins are not set up and no application is
        // returned.
        if (!r.ok())
            return err(fmt::format("plugin '{}' failed to set up: {}", p->name(), r.error()));
    }
    return app;
}

}  // namespace kelm::shell
