// The application handle that commands, tasks and the engine hold: cheap to copy, usable from
// any thread, alive as long as any copy is. Every request reports its own failure; callers that
// are told to ignore one (a failed emit, a window that will not minimize) do so themselves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/json/written.hpp"
#include "base/result.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace kelm::shell {

class App;

class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}

    bool valid() const { return app_ != nullptr; }

    // To every window.
    Result<void> emit(std::string_view event, const base::json::Written& payload) const;
    // To the window with this label only.
    Result<void> emit_to(std::string_view label, std::string_view event,
                         const base::json::Written& payload) const;

    std::optional<Window> get_window(std::string_view label) const;
    Result<Window> create_window(const WindowOptions& options) const;
    Result<std::optional<Monitor>> primary_monitor() const;
    Result<void> run_on_main_thread(std::function<void()> work) const;
    // Whether the host's windows run their pages (a page can answer a run).
    bool runs_pages() const;

    // The managed state of type T; null when none is managed.
    template <typename T>
    std::shared_ptr<T> state() const {
        return states().get<T>();
    }
    const StateRegistry& states() const;
    // The application itself, for the shell's own plugins. Only for a valid handle.
    App& app() const { return *app_; }

  private:
    std::shared_ptr<App> app_;
};

}  // namespace kelm::shell
