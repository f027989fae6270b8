// The Linux desktop host: GTK 3 windows holding WebKitGTK 4.1 web views, known by label.
//
// Pages load from the scheme "kelm" (origin kelm://localhost), served from the packaged asset
// table. The bridge: a page posts JSON texts to the script message handler "kelm":
//   {"kind":"invoke","id":N,"cmd":NAME,"args":{...}}
// and the host answers through window.__KELM_BRIDGE__.receive with
//   {"kind":"answer","id":N,"ok":true,"value":V} or {"kind":"answer","id":N,"ok":false,"error":T}
// and delivers {"kind":"event","event":NAME,"payload":V} to pages that listen to NAME.
//
// Rules the host keeps:
// - Messages are taken only from the host's own web views while they show a page of the own
//   origin; every navigation to another origin, in any frame, is refused (a clicked link goes
//   to the opener plugin, which applies its own scope), and pages cannot open new windows.
// - Microphone capture is granted to the own origin only, audio only; every other permission
//   request is denied.
// - GTK is touched only on the main thread: calls from other threads are marshalled there
//   (requests that need an outcome wait for it; events do not).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/host_core.hpp"

namespace kelm::shell::gtk {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::shell::gtk";
inline constexpr std::string_view SCHEME = "kelm";
inline constexpr std::string_view ORIGIN = "kelm://localhost";

struct GtkHostOptions {
    const EmbeddedAssets* assets = nullptr;
    // The program's command line, for a restart.
    std::vector<std::string> argv;
    // Runs in every page before its own script (the service addresses of a local setup).
    std::string page_settings_script;
    // WebKit's synthetic capture devices, for tests and a demo on a machine without a
    // microphone.
    bool mock_capture_devices = false;
};

struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Whether an address belongs to the application's own origin.
bool is_own_origin(std::string_view uri);

class GtkHost final : public ToolkitHost, public std::enable_shared_from_this<GtkHost> {
  public:
    // Fails when GTK cannot open a display.
    static Result<std::shared_ptr<GtkHost>> create(GtkHostOptions options);
    ~GtkHost() override;

    // Reports the event loop ready to the application (windows, then the setup hook) and runs
    // the loop until the last window closes or an exit is requested. Answers the exit code;
    // a failing ready() is logged and ends the loop with code 1.
    int run();

    // For tests on a real display: runs a script in a window's page (the result as JSON text)
    // and takes a snapshot of a web view. Main thread only; the callback runs on it.
    void evaluate(std::string_view label, std::string script,
                  std::function<void(Result<std::string>)> done);
    void snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done);
    // Where the window's web view starts on the screen, in pixels of the screen.
    Result<std::pair<int, int>> screen_origin(std::string_view label);

    // ---- Host
    Result<void> exit(int code) override;
    Result<void> restart() override;
    Result<void> start_dragging(std::string_view label) override;

    struct Impl;

  private:
    void post_to_main(std::function<void()> work) override;
    std::string page_address(HostWindow& window) override;
    void to_page(HostWindow& window, const std::string& text) override;
    bool own_origin(std::string_view address) const override;
    Result<void> open_window(const WindowOptions& options) override;
    Result<void> apply_request(std::string_view label, WindowRequest request) override;
    Result<std::optional<Monitor>> find_primary_monitor() override;

    explicit GtkHost(GtkHostOptions options);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm::shell::gtk
