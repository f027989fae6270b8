// The Windows desktop host: top-level windows holding WebView2 controllers, known by label, on
// the same host interface as the GTK host.
//
// Pages load from https://kelm.localhost, answered from the packaged asset table by a
// web-resource filter. The bridge is the one of the GTK host over chrome.webview: a page posts
// {"kind":"invoke",...} texts with chrome.webview.postMessage; answers and events come back as
// JSON messages to chrome.webview's "message" listeners.
//
// Rules the host keeps:
// - COM is single-threaded on the UI thread, which runs the message loop and every WebView2
//   call; calls from other threads are marshalled there. UI Automation (multithreaded COM)
//   never runs on it: it belongs to the blocking pool's threads.
// - A message is taken only when its sender's document is of the own origin, and answers and
//   events go only to a document of the own origin. Navigation to any other origin is
//   cancelled; a new window a page asks for goes to the opener plugin, which applies its own
//   scope. The microphone is granted to the own origin only; every other permission is denied.
// - The runtime is found without the SDK's loader (webview2_runtime.hpp); its user-data
//   folder is an explicit one under the local application-data folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/host_core.hpp"

namespace kelm::shell::win32 {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::shell::win32";

struct WebView2HostOptions {
    const EmbeddedAssets* assets = nullptr;
    // Names the folder of the runtime's user data.
    std::string identifier;
};

// Why the host cannot start: the reason for the log, and plain words for the user.
struct StartFailure {
    std::string reason;
    std::string notice;
    // No runtime: the notice asks whether to open this download page.
    std::string download_page;
};

class WebView2Host final : public ToolkitHost, public std::enable_shared_from_this<WebView2Host> {
  public:
    // Finds and loads the runtime and creates its environment (on the calling thread, which
    // becomes the UI thread).
    static Result<std::shared_ptr<WebView2Host>, StartFailure> create(WebView2HostOptions options);
    // One program per user, so that no two share the runtime's user data: takes the named mutex
    // "Local\<identifier>.instance" for the life of the process (the installer looks for it).
    // When another Kelm holds it, brings that one's main window forward and answers false.
    static bool claim_single_instance(std::string_view identifier);
    ~WebView2Host() override;

    // Reports the event loop ready to the application and runs the loop until the last window
    // closes or an exit is requested; answers the exit code. A failing ready(), or a first web
    // view that cannot be created, is a fatal start-up error.
    int run();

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

    WebView2Host();
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm::shell::win32
