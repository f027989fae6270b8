// kelm_webview2_check.exe: the WebView2 host on a real Windows machine with the runtime. It runs
// the host with the packaged page and a check script that goes before the page's own, and reports
// each check as a line "ok NAME: DETAIL" or "FAIL NAME: DETAIL" on its report file (argument 1,
// default kelm-webview2-check.txt in the working folder) and in a closing message box. Exit code:
// the number of failed checks. A page that does not say it is done within
// KELM_CHECK_BOUND_SECONDS (60 by default) ends the run with the checks made so far and a failed
// one that says so. docs/windows-checklist.md says what to look at besides.
#include <windows.h>
// windows.h first.
#include <objbase.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/json/value.hpp"
#include "base/log/log.hpp"
#include "base/log/logger.hpp"
#include "config/assets.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/webview2_runtime.hpp"
#include "shell/win32/host.hpp"

namespace {

namespace json = kelm::base::json;
using kelm::shell::Invocation;

// Checks the page cannot make by itself run here, against what the page reports.
constexpr const char* PAGE_CHECKS = R"JS(
(function () {
  if (window !== window.top || window.__KELM_WINDOW_LABEL__ !== "main") return;
  var post = function (m) { window.chrome.webview.postMessage(JSON.stringify(m)); };
  var id = 1000;
  var report = function (name, ok, detail) {
    post({ kind: "invoke", id: id++, cmd: "plugin:check|report",
           args: { name: name, ok: !!ok, detail: String(detail) } });
  };
  report("origin", location.origin === "https://kelm.localhost", location.origin);
  report("start script before the page", document.readyState === "loading", document.readyState);
  window.chrome.webview.addEventListener("message", function (e) {
    var m = typeof e.data === "string" ? JSON.parse(e.data) : e.data;
    if (m && m.kind === "event" && m.event === "check-ping")
      report("event delivered", m.payload && m.payload.n === 1, JSON.stringify(m.payload));
    if (m && m.kind === "answer" && m.id === 1)
      post({ kind: "invoke", id: 2, cmd: "plugin:event|emit",
             args: { event: "check-ping", payload: { n: 1 } } });
  });
  post({ kind: "invoke", id: 1, cmd: "plugin:event|listen",
         args: { event: "check-ping", target: { kind: "Any" } } });
  fetch("/index.html").then(function (r) { return r.text().then(function (t) {
    report("asset served", r.ok && t.indexOf('id="root"') >= 0, r.status + " " + t.length + " bytes");
  }); }).catch(function (e) { report("asset served", false, e); });
  fetch("/no-such-file.js").then(function (r) {
    report("missing asset is 404", r.status === 404, r.status);
  }).catch(function (e) { report("missing asset is 404", false, e); });
  navigator.mediaDevices.getUserMedia({ audio: true }).then(function (s) {
    report("microphone allowed", true, s.getAudioTracks().length + " track(s)");
    s.getTracks().forEach(function (t) { t.stop(); });
  }).catch(function (e) { report("microphone allowed", false, e.name + ": " + e.message); });
  navigator.mediaDevices.getUserMedia({ video: true }).then(function (s) {
    report("camera denied", false, "granted");
    s.getTracks().forEach(function (t) { t.stop(); });
  }).catch(function (e) { report("camera denied", e.name === "NotAllowedError", e.name); });
  setTimeout(function () {
    var w = window.open("https://example.org/kelm-check");
    report("new window refused in the page", !w, w ? "a window opened" : "none");
    location.href = "https://example.org/kelm-navigation";
    setTimeout(function () {
      report("navigation to another origin cancelled", location.origin === "https://kelm.localhost",
             location.href);
      post({ kind: "invoke", id: id++, cmd: "plugin:check|done", args: {} });
    }, 3000);
  }, 1000);
})();
)JS";

class Checks {
  public:
    void add(const std::string& name, bool ok, const std::string& detail) {
        std::lock_guard lock(mutex_);
        lines_ += fmt::format("{} {}: {}\n", ok ? "ok" : "FAIL", name, detail);
        if (!ok)
            ++failures_;
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    mutable std::mutex mutex_;
    std::string lines_;
    int failures_ = 0;
};

// Writes the report, prints it and shows it; answers the exit code. Only the first caller does:
// the run's own end and the watchdog may both come.
int finish(const Checks& checks, const std::string& report_path) {
    static std::atomic<bool> finished{false};
    if (finished.exchange(true))
        return -1;
    const std::string text = checks.text();
    std::ofstream(report_path, std::ios::binary) << text;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    const std::string summary = fmt::format("{} check(s) failed\n\n{}", checks.failures(), text);
    MessageBoxA(nullptr, summary.c_str(), "Kelm WebView2 check",
                MB_OK | (checks.failures() ? MB_ICONERROR : MB_ICONINFORMATION));
    return checks.failures();
}

// A page that never says it is done would leave the run waiting by silence for ever.
void start_watchdog(std::shared_ptr<Checks> checks, std::string report_path) {
    const char* text = std::getenv("KELM_CHECK_BOUND_SECONDS");
    const int seconds = text && *text ? std::max(1, std::atoi(text)) : 60;
    std::thread([checks = std::move(checks), report_path = std::move(report_path), seconds] {
        kelm::base::clock().sleep(std::chrono::seconds(seconds));
        checks->add(
            "finished in time", false,
            fmt::format("no word from the page within {} s that its checks are done", seconds));
        const int code = finish(*checks, report_path);
        if (code >= 0)
            std::_Exit(code);
    }).detach();
}

// Takes the page's reports; its page script goes before the page's own.
class CheckPlugin final : public kelm::shell::Plugin {
  public:
    explicit CheckPlugin(std::shared_ptr<Checks> checks) : checks_(std::move(checks)) {}
    std::string_view name() const override { return "check"; }
    std::string page_script() const override { return PAGE_CHECKS; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        const json::Value* args = inv.args();
        if (command == "report" && args) {
            const std::string* name = (*args)["name"].as_string();
            const std::string* detail = (*args)["detail"].as_string();
            checks_->add(name ? *name : "?", (*args)["ok"].as_bool().value_or(false),
                         detail ? *detail : "");
            inv.resolve(json::Value());
            return true;
        }
        if (command == "done") {
            inv.resolve(json::Value());
            (void)inv.app().app().host().exit(0);
            return true;
        }
        return false;
    }

  private:
    std::shared_ptr<Checks> checks_;
};

// Stands in for the link opener: records what the host hands over instead of opening it.
class RecordingOpener final : public kelm::shell::Plugin {
  public:
    explicit RecordingOpener(std::shared_ptr<Checks> checks) : checks_(std::move(checks)) {}
    std::string_view name() const override { return "opener"; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        if (command != "open_url")
            return false;
        const std::string* url = inv.args() ? (*inv.args())["url"].as_string() : nullptr;
        checks_->add("new window handed to the opener",
                     url && *url == "https://example.org/kelm-check", url ? *url : "no url");
        inv.resolve(json::Value());
        return true;
    }

  private:
    std::shared_ptr<Checks> checks_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string report_path = argc > 1 ? argv[1] : "kelm-webview2-check.txt";
    auto checks = std::make_shared<Checks>();
    start_watchdog(checks, report_path);
    {
        kelm::base::log::LoggerOptions options;
        options.colour = false;
        options.directives = "info";
        if (auto logger = kelm::base::log::Logger::create(options); logger.ok())
            (void)kelm::base::log::install_logger(*logger);
    }

    const auto& assets = kelm::config::packaged_assets();
    auto host = kelm::shell::win32::WebView2Host::create({&assets, "kelm.webview2-check"});
    if (!host.ok()) {
        kelm::shell::report_fatal(host.error().reason, host.error().notice);
        return 100;
    }
    std::shared_ptr<kelm::shell::win32::WebView2Host> h = *host;

    // The UI thread is single-threaded COM: a multithreaded initialisation is refused there.
    const HRESULT mta = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    checks->add(
        "UI thread is single-threaded COM", mta == RPC_E_CHANGED_MODE,
        fmt::format("CoInitializeEx(MTA) answered 0x{:08X}", static_cast<unsigned long>(mta)));
    if (SUCCEEDED(mta))
        CoUninitialize();

    kelm::shell::Builder builder;
    (void)builder.plugin(std::make_shared<CheckPlugin>(checks));
    (void)builder.plugin(std::make_shared<RecordingOpener>(checks));
    kelm::shell::AppConfig config;
    kelm::shell::WindowOptions main_window;
    main_window.label = "main";
    main_window.title = "Kelm WebView2 check";
    main_window.inner_size = {1080, 750};
    config.windows.push_back(main_window);
    auto app = builder.build(h, config);
    if (!app.ok()) {
        kelm::shell::report_fatal(app.error());
        return 100;
    }
    h->attach(*app);

    // The overlay: transparent, undecorated, on top, off the taskbar, at the top right.
    std::thread overlay([app = *app, checks] {
        Sleep(1500);
        auto monitor = app->host().primary_monitor();
        double x = 1200;
        if (monitor.ok() && monitor.value())
            x = monitor.value()->logical_width() - 360 - 16;
        kelm::shell::WindowOptions o;
        o.label = "progress-overlay";
        o.url = "index.html?overlay=true&name=WebView2%20check&total=3&eid=check";
        o.title = "Kelm Progress";
        o.inner_size = {360, 96};
        o.position = kelm::shell::LogicalPosition{x, 16};
        o.resizable = false;
        o.transparent = true;
        o.decorations = false;
        o.always_on_top = true;
        o.focused = false;
        o.skip_taskbar = true;
        auto made = app->create_window(o);
        checks->add("overlay window created", made.ok(),
                    made.ok() ? "see the checklist" : made.error());
        if (monitor.ok() && monitor.value())
            checks->add("primary monitor", true,
                        fmt::format("{}x{} physical, scale {}", monitor.value()->width,
                                    monitor.value()->height, monitor.value()->scale_factor));
    });
    const int code = h->run();
    overlay.join();
    checks->add("event loop ended", code == 0, fmt::format("exit code {}", code));

    const int failures = finish(*checks, report_path);
    // The watchdog came first: it ends the process once its box is answered.
    if (failures < 0)
        for (;;)
            kelm::base::clock().sleep(std::chrono::seconds(1));
    return failures;
}
