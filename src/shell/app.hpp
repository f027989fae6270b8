// The shell's shared core. A Builder collects what start-up configures: plugins (by name, in
// order), managed states (one per type), the setup hook and the command handler; build() binds
// them to a host. The host then reports the event loop ready (ready(): the configured windows
// are created in order, then the setup hook runs, once) and hands every page call to invoke():
// "plugin:NAME|COMMAND" goes, when the calling window holds the grant (acl.hpp), to the shell's
// own plugins (app, event, window) or the registered plugin of that name; anything else goes to
// the command handler; a call that nobody takes is rejected with "Command {} not found".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/acl.hpp"
#include "shell/app_handle.hpp"
#include "shell/host.hpp"
#include "shell/invoke.hpp"
#include "shell/listeners.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace kelm::shell {

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs once when the application is built, in registration order.
    virtual Result<void> setup(const AppHandle&) { return {}; }
    // `command` is the part after "plugin:NAME|". False: not a command of this plugin, and the
    // invocation is left untouched.
    virtual bool invoke(std::string_view command, const Invocation& invocation) = 0;
    // A script the host injects into every page before the page's own scripts; empty for none.
    virtual std::string page_script() const { return {}; }
};

// Returns whether it took the invocation over (and will answer it).
using CommandHandler = std::function<bool(const Invocation&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
// Why the program must not be closed from outside now (a close the user did not ask for in the
// window itself), or none when it may close.
using CloseGuard = std::function<std::optional<std::string>()>;

// What the compiled-in configuration gives the shell; the windows are created when the event
// loop is ready, in this order.
struct AppConfig {
    std::vector<WindowOptions> windows;
    // Absent: plugin commands are not checked (tests that exercise routing alone).
    std::optional<Acl> acl;
    std::string name;
    std::string version;
    std::string identifier;
};

class App : public std::enable_shared_from_this<App> {
  public:
    AppHandle handle() { return AppHandle(shared_from_this()); }
    Host& host() { return *host_; }
    const StateRegistry& states() const { return states_; }
    const std::vector<std::string>& plugin_names() const { return plugin_names_; }
    const AppConfig& config() const { return config_; }
    EventListeners& listeners() { return listeners_; }
    // The plugins' page scripts, in registration order.
    std::vector<std::string> page_scripts() const;

    // Called by the host once its event loop is ready. A window that cannot be created, or a
    // setup hook that fails ("Failed to setup app: {}"), is fatal to the caller.
    Result<void> ready();
    // Called by the host for every call from a page. An exception that escapes a plugin or the
    // command handler answers that call with its error (answer_escaped).
    void invoke(const Invocation& invocation);

    Result<Window> create_window(const WindowOptions& options);

    // Asked by a host before a close from outside the program; none: it may close.
    std::optional<std::string> close_refusal() const;

  private:
    friend class Builder;
    App() = default;
    void route(const Invocation& invocation);

    std::shared_ptr<Host> host_;
    AppConfig config_;
    StateRegistry states_;
    std::vector<std::shared_ptr<Plugin>> core_plugins_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    EventListeners listeners_;
    std::vector<std::string> plugin_names_;
    CommandHandler handler_;
    std::mutex ready_mutex_;
    SetupHook setup_;
    CloseGuard close_guard_;
    bool ready_ = false;
};

class Builder {
  public:
    Builder();

    // Refuses a second plugin of the same name, and the names of the shell's own plugins.
    Result<void> plugin(std::shared_ptr<Plugin> plugin);
    // Refuses a second state of the same type (see state.hpp).
    template <typename T>
    Result<void> manage(std::shared_ptr<T> state) {
        if (!app_)
            return err("the builder was already built");
        return app_->states_.manage(std::move(state));
    }
    void setup(SetupHook hook);
    void invoke_handler(CommandHandler handler);
    void close_guard(CloseGuard guard);

    // Not for a spent builder.
    const StateRegistry& states() const { return app_->states_; }
    const std::vector<std::string>& plugin_names() const { return app_->plugin_names_; }

    // Binds everything to the host and runs the plugins' setup. The builder is spent: further
    // plugins and states are refused, hooks and handlers ignored.
    Result<std::shared_ptr<App>> build(std::shared_ptr<Host> host, AppConfig config = {});

  private:
    std::shared_ptr<App> app_;
};

}  // namespace kelm::shell
