/*
 * Runs the application's windows on Win32, with a WebView2 web view inside them, on one UI thread.
 * Starting loads the runtime, makes a hidden message window and waits for the environment; after
 * that the message loop runs until a quit is posted. Work for the UI thread travels as jobs posted
 * to the message window. The runtime's callbacks look their window up by label, since it may have
 * closed meanwhile. Page messages go on to the host core, and page requests are answered from the
 * assets. Timers bound how long a web view and its first screen may take.
 */
#include "shell/win32/host.hpp"

#include <fmt/format.h>

// webview2.hpp brings windows.h first.
#include "shell/win32/handlers.hpp"
#include "shell/win32/webview2.hpp"

#include <knownfolders.h>
#include <shellscalingapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/log/log.hpp"
#include "base/text/utf.hpp"
#include "shell/fatal.hpp"
#include "shell/host_core.hpp"
#include "shell/webview2_policy.hpp"
#include "shell/webview2_runtime.hpp"

namespace kelm::shell::win32 {

namespace json = base::json;
namespace log = base::log;
using Microsoft::WRL::ComPtr;

namespace {

// How long the runtime may take to create its environment, and then each window's web view: a
// first start on a slow machine takes seconds; past this the user is told instead of waiting
// before nothing.
constexpr UINT RUNTIME_DEADLINE_MS = 30'000;
// Timer ids belong to their window, so 1 and 2 serve every window without clashing.
constexpr UINT_PTR CONTROLLER_TIMER = 1;
// The page's first script must run within the same deadline once the page is opened.
constexpr UINT_PTR PAGE_TIMER = 2;
// Carries a heap-allocated job in its LPARAM; only the message window's procedure knows how to
// take it.
constexpr UINT WM_KELM_RUN = WM_APP + 1;
// A second start of the program finds the first one's windows by this class name, so both must use
// the same text.
constexpr wchar_t WINDOW_CLASS[] = L"KelmWebView2Window";
constexpr wchar_t MESSAGE_CLASS[] = L"KelmWebView2Messages";

std::u16string u16(std::string_view s) {
    return base::text::utf8_to_utf16(s);
}
// Points into the string it is given. A temporary, as in w(u16(text)), lives until the end of the
// whole expression: good for an argument of a call, not for a pointer that is kept.
const wchar_t* w(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
std::string utf8(const wchar_t* s) {
    if (!s)
        return {};
    return base::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(s));
}

// Takes a string the runtime allocated.
std::string take(LPWSTR s) {
    // The text is copied before its block is freed. Null gives an empty string, so callers need
    // only check the getter's result.
    std::string out = utf8(s);
    if (s)
        CoTaskMemFree(s);
    return out;
}

// The cast to unsigned makes a failure print as 0x80004005 instead of a negative number.
std::string hresult_text(HRESULT hr) {
    return fmt::format("0x{:08X}", static_cast<unsigned long>(hr));
}

// The registry, environment and file system as runtime discovery reads them.
webview2::SystemView system_view() {
    webview2::SystemView view;
    view.registry = [](const webview2::RegistryRead& read) -> std::optional<std::string> {
        HKEY root =
            read.hive == webview2::Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const std::u16string key = u16(read.key);
        const std::u16string value = u16(read.value);
        HKEY opened = nullptr;
        REGSAM access = KEY_QUERY_VALUE | (read.wow64_32 ? KEY_WOW64_32KEY : 0);
        if (RegOpenKeyExW(root, w(key), 0, access, &opened) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = 0;
        DWORD size = 0;
        std::optional<std::string> out;
        // The first query asks only for type and size. A value of another type than REG_SZ counts
        // as not found.
        if (RegQueryValueExW(opened, w(value), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // The size is in bytes and registry strings may lack their closing zero, so one zeroed
            // element is added: 22 bytes give 11 characters and a buffer of 12.
            std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
            DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            if (RegQueryValueExW(opened, w(value), nullptr, &type,
                                 reinterpret_cast<BYTE*>(buffer.data()), &got) == ERROR_SUCCESS)
                out = utf8(buffer.data());
        }
        RegCloseKey(opened);
        return out;
    };
    view.env = [](std::string_view name) { return base::env::get(name); };
    view.file_exists = [](const std::string& path) {
        // A directory that bears the file's name does not count as the file.
        const DWORD attributes = GetFileAttributesW(w(u16(path)));
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    return view;
}

Result<std::string> local_app_data() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    if (FAILED(hr)) {
        // The shell asks callers to free the path even when the call failed.
        if (path)
            CoTaskMemFree(path);
        return err(
            fmt::format("the local application-data folder is unknown ({})", hresult_text(hr)));
    }
    return take(path);
}

}  // namespace

// Holds the window handles, the runtime's objects and the loop's state. Apart from post, its
// methods expect the UI thread, to which the windows and web views belong.
struct WebView2Host::Impl {
    // The core owns these entries and hands them back as HostWindow; the label and the counts of
    // page messages are in that base, the Win32 and WebView2 parts here.
    struct WindowEntry : HostWindow {
        WindowEntry(std::string name, WindowOptions o)
            : HostWindow(std::move(name)), options(std::move(o)) {}
        WindowOptions options;
        // Still null while CreateWindowExW runs, although the entry can already be found by the
        // messages sent during creation.
        HWND hwnd = nullptr;
        // Null from the window's creation until the runtime answers, so code that reaches an entry
        // must check it.
        ComPtr<wv2::Controller> controller;
        ComPtr<wv2::WebView> webview;
        bool gave_up = false;       // its web view came too late or failed: a late one is closed
        int ready_when_opened = 0;  // the page's count of first scripts when it was last opened
        int drawn_when_opened = 0;  // the page's count of first screens when it was last opened
        bool reloaded = false;      // after a failure of its page's processes
    };

    // What a window procedure needs to find its way back.
    struct WindowContext {
        // Keeps the label and not the entry: the entry goes with WM_DESTROY, while messages can
        // still arrive up to WM_NCDESTROY.
        Impl* impl;
        std::string label;
    };

    WebView2HostOptions options;
    HostCore& core;
    HINSTANCE instance = nullptr;
    HWND messages = nullptr;
    // Stays loaded, since the environment, controllers and web views run code of this DLL.
    HMODULE runtime = nullptr;
    ComPtr<wv2::Environment> environment;

    // False during start and during the final clean-up, so that a window destroyed then posts no
    // quit message.
    bool loop_running = false;
    bool view_made = false;   // a web view was created once: later failures are not fatal
    std::string first_label;  // the program's own window: a page lost there ends the program
    int exit_code = 0;
    bool restart_requested = false;
    bool user_closing = false;      // a WM_CLOSE from the window's own close command
    std::string close_refused_for;  // last reason logged, so that a repeated ask logs once

    explicit Impl(HostCore& host_core) : core(host_core) {}

    // Queues work for the UI thread and returns at once; callable from any thread once start has
    // made the message window. The job's ownership travels with the message to message_proc, and a
    // message that could not be posted leaves it here to be deleted.
    void post(std::function<void()> f) {
        auto* job = new std::function<void()>(std::move(f));
        if (!PostMessageW(messages, WM_KELM_RUN, 0, reinterpret_cast<LPARAM>(job)))
            delete job;
    }

    // The pointer is good only until the window is removed. Look it up again after a call that may
    // destroy windows or run other messages, such as a message box.
    WindowEntry* find(std::string_view label) { return core.find_as<WindowEntry>(label); }

    // Posts the quit only for a running loop, which ends once the queued messages before it are
    // handled; otherwise the code is just recorded for run to return.
    void quit(int code) {
        exit_code = code;
        if (loop_running)
            PostQuitMessage(code);
    }

    // ---- pages (UI thread)

    static std::string source_of(HostWindow& window) {
        // The downcast holds because create_window is where this host adds its windows, and it
        // adds WindowEntry objects.
        auto& entry = static_cast<WindowEntry&>(window);
        LPWSTR uri = nullptr;
        if (!entry.webview || FAILED(entry.webview->get_Source(&uri)))
            return {};
        return take(uri);
    }

    static void to_page(HostWindow& window, const std::string& text) {
        auto& entry = static_cast<WindowEntry&>(window);
        // A window whose web view is not there yet drops the message; nothing is queued for later.
        if (!entry.webview)
            return;
        const HRESULT hr = entry.webview->PostWebMessageAsJson(w(u16(text)));
        if (FAILED(hr))
            log::warn(LOG_TARGET, "message to window `{}` not posted: {}", entry.label,
                      hresult_text(hr));
    }

    void on_message(const std::string& label, wv2::WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        const std::string from = SUCCEEDED(args->get_Source(&source)) ? take(source) : "";
        // The text of a foreign page is not even read: the core gets the address with an empty
        // message. A source that could not be read is an empty address and ends here too.
        if (!webview2::is_own_origin(from)) {
            core.receive(label, from, "");
            return;
        }
        LPWSTR raw = nullptr;
        // The call fails when the page posted something other than a string.
        if (FAILED(args->TryGetWebMessageAsString(&raw))) {
            if (raw)
                CoTaskMemFree(raw);
            log::warn(LOG_TARGET, "a message of window `{}` is no text", label);
            return;
        }
        core.receive(label, from, take(raw));
    }

    void on_navigation(const std::string& label, wv2::NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take(raw) : "";
        // The core hears of the replaced page before the new one runs, while the navigation is
        // only starting.
        if (webview2::navigation_allowed(uri)) {
            core.page_replaced(label);
            return;
        }
        // An address that could not be read is empty, which is not allowed, so it is cancelled as
        // well.
        args->put_Cancel(TRUE);
        log::info(LOG_TARGET, "refused navigation of window `{}` to {}", label, uri);
    }

    void on_new_window(const std::string& label, wv2::NewWindowRequestedEventArgs* args) {
        LPWSTR raw = nullptr;
        const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take(raw) : "";
        // Set before the address is judged, so that no path leaves the runtime to open its own
        // window.
        args->put_Handled(TRUE);
        // Foreign addresses go out to the opener. Own pages and unreadable addresses get no second
        // window, because windows come from create_window alone.
        if (!uri.empty() && !webview2::is_own_origin(uri))
            core.hand_to_opener(label, uri);
        else
            log::info(LOG_TARGET, "refused a new window of window `{}` for {}", label, uri);
    }

    void on_permission(wv2::PermissionRequestedEventArgs* args) {
        LPWSTR raw = nullptr;
        const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take(raw) : "";
        int kind = -1;
        // An unreadable kind becomes -1, which matches no permission and is denied.
        if (FAILED(args->get_PermissionKind(&kind)))
            kind = -1;
        args->put_State(webview2::permission_state(kind, uri));
    }

    void on_resource(wv2::WebResourceRequestedEventArgs* args) {
        ComPtr<wv2::WebResourceRequest> request;
        if (FAILED(args->get_Request(request.GetAddressOf())) || !request)
            return;
        LPWSTR raw = nullptr;
        const std::string uri = SUCCEEDED(request->get_Uri(&raw)) ? take(raw) : "";
        auto path = webview2::own_request_path(uri);
        // This error stands when the host was given no asset source, and is answered with 500.
        Result<Asset> asset = err(std::string("no assets"));
        if (!path)
            asset = err(fmt::format("not an address of the application: {}", uri));
        else if (options.assets)
            asset = options.assets->load(*path);
        int status = 200;
        std::string reason = "OK";
        std::string type;
        std::string body;
        if (asset.ok()) {
            type = std::string(asset->content_type);
            body = std::move(asset->bytes);
        } else {
            log::warn(LOG_TARGET, "{}", asset.error());
            // The choice between 404 and 500 rests on the opening words of the loader's error, so
            // a change of that text changes the status. An address outside the application is a
            // 404 too.
            const bool missing = asset.error().starts_with("asset not found") || !path;
            status = missing ? 404 : 500;
            reason = missing ? "Not Found" : "Internal Server Error";
            type = "text/plain; charset=utf-8";
            body = asset.error();
        }
        ComPtr<IStream> stream;
        // Attach takes over the reference that the call returns, without adding one. The stream
        // copies the bytes, so the body need not outlive this method.
        stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                        static_cast<UINT>(body.size())));
        if (!stream) {
            log::error(LOG_TARGET, "no memory stream for {}", uri);
            return;
        }
        const std::u16string headers = u16(fmt::format("Content-Type: {}", type));
        ComPtr<wv2::WebResourceResponse> response;
        HRESULT hr = environment->CreateWebResourceResponse(stream.Get(), status, w(u16(reason)),
                                                            w(headers), response.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = args->put_Response(response.Get());
        if (FAILED(hr))
            log::error(LOG_TARGET, "no answer for {}: {}", uri, hresult_text(hr));
    }

    // ---- windows (UI thread)

    // A web view that cannot be made: fatal while none was ever shown, else that window closes.
    void controller_failed(const std::string& label, const std::string& reason) {
        if (WindowEntry* entry = find(label)) {
            // A window can fail by its deadline and again by a late callback; the flag makes the
            // first report the only one.
            if (entry->gave_up)
                return;
            entry->gave_up = true;
            // Stopped before the message box, which runs messages of its own and would let the
            // timer fire under it.
            KillTimer(entry->hwnd, CONTROLLER_TIMER);
        }
        const std::string text = fmt::format(
            "Kelm cannot run: the WebView2 Runtime could not create the web view of window `{}`: "
            "{}",
            label, reason);
        if (!view_made) {
            // An empty window behind the box would only confuse; closing it would end the
            // loop under the box.
            if (WindowEntry* entry = find(label))
                ShowWindow(entry->hwnd, SW_HIDE);
            report_fatal(text, webview2::failed_runtime_message());
            quit(FATAL_EXIT_CODE);
            return;
        }
        log::error(LOG_TARGET, "{}", text);
        // Destroying the window removes its entry through WM_DESTROY, so the entry must not be
        // touched afterwards.
        if (WindowEntry* entry = find(label))
            DestroyWindow(entry->hwnd);
    }

    // A page that did not start or stopped for good: an empty window stays for ever otherwise.
    // In the program's own window the user is told as when the runtime fails; another window
    // closes.
    void page_failed(const std::string& label, const std::string& reason) {
        const std::string text =
            fmt::format("Kelm cannot run: the page of window `{}` {}", label, reason);
        WindowEntry* entry = find(label);
        // The deadline has served its purpose, and must not fire while the message box below is
        // open.
        if (entry)
            KillTimer(entry->hwnd, PAGE_TIMER);
        // The label of the first window created decides here, not whether a web view has ever been
        // made, so losing that page ends the program even after hours of use.
        if (label == first_label) {
            if (entry)
                ShowWindow(entry->hwnd, SW_HIDE);
            report_fatal(text, webview2::failed_runtime_message());
            quit(FATAL_EXIT_CODE);
            return;
        }
        log::error(LOG_TARGET, "{}", text);
        if (entry)
            DestroyWindow(entry->hwnd);
    }

    void page_opened(WindowEntry& entry) {
        // The counts only grow, so their present values are kept as a baseline. If 2 screens were
        // drawn before this opening, the deadline is met once the count is 3.
        entry.ready_when_opened = entry.ready_messages;
        entry.drawn_when_opened = entry.drawn_messages;
        // Setting a timer whose id is already running restarts it, so a reload gets the full 30
        // seconds again.
        SetTimer(entry.hwnd, PAGE_TIMER, RUNTIME_DEADLINE_MS, nullptr);
    }

    // The runtime's processes behind a page ended or hung: the page is reloaded, once until
    // the reloaded page has run its first script again.
    void on_process_failed(const std::string& label, int kind) {
        WindowEntry* entry = find(label);
        if (!entry || !entry->webview)
            return;
        if (!webview2::process_failure_stops_page(kind)) {
            log::info(LOG_TARGET,
                      "window `{}`: a process of its page failed (kind {}); the page lives on",
                      label, kind);
            return;
        }
        // The reloaded page earns a new chance by its first script. Say the count was 1 at the
        // reload: at 2 the flag is dropped and another failure reloads again, while a failure
        // still at 1 ends in page_failed.
        if (entry->reloaded && entry->ready_messages > entry->ready_when_opened)
            entry->reloaded = false;
        if (entry->reloaded) {
            page_failed(label, "stopped again after it was reloaded");
            return;
        }
        entry->reloaded = true;
        // This only asks for the reload; the new page's messages arrive later through the message
        // loop.
        const HRESULT hr = entry->webview->Reload();
        if (FAILED(hr)) {
            page_failed(label,
                        fmt::format("stopped and could not be reloaded ({})", hresult_text(hr)));
            return;
        }
        log::warn(LOG_TARGET,
                  "the page of window `{}` stopped (its browser process failed): reloading it once",
                  label);
        // Takes the new baseline and starts the deadline, so a reload that hangs is caught like a
        // first start that hangs.
        page_opened(*entry);
    }

    template <typename Handler, typename Fn>
    static ComPtr<Handler> make_handler(Fn fn) {
        // A new handler already counts one reference, which Attach takes over. The callers pass
        // Get() of this temporary, so after the call the handler lives on by the runtime's
        // reference alone.
        ComPtr<Handler> h;
        h.Attach(new Handler(std::move(fn)));
        return h;
    }

    void on_controller(const std::string& label, HRESULT result, wv2::Controller* made) {
        WindowEntry* entry = find(label);
        // The user or the program may close a window while its controller is being made. The
        // controller then has no owner and must be closed here.
        if (!entry) {
            if (made)
                made->Close();
            return;  // closed meanwhile
        }
        // The failure was already reported, so the late controller is closed and the window is not
        // revived.
        if (entry->gave_up) {
            if (made)
                made->Close();
            return;
        }
        KillTimer(entry->hwnd, CONTROLLER_TIMER);
        if (FAILED(result) || !made) {
            controller_failed(label, FAILED(result) ? hresult_text(result) : "no controller");
            return;
        }
        // The pointer is borrowed for the callback; the assignment takes the window's own
        // reference. From here on WM_SIZE and WM_MOVE reach the controller, and on_destroyed
        // closes it.
        entry->controller = made;
        // Transparency is optional: a runtime without this interface, or one that refuses the
        // colour, costs a warning and the window goes on.
        if (entry->options.transparent) {
            ComPtr<wv2::Controller2> second;
            if (SUCCEEDED(made->QueryInterface(wv2::IID_Controller2,
                                               reinterpret_cast<void**>(second.GetAddressOf()))) &&
                second) {
                const HRESULT hr = second->put_DefaultBackgroundColor(wv2::Color{0, 255, 255, 255});
                if (FAILED(hr))
                    log::warn(LOG_TARGET, "window `{}` stays opaque: {}", label, hresult_text(hr));
            } else {
                log::warn(LOG_TARGET, "window `{}` stays opaque: the runtime is too old", label);
            }
        }
        // Size changes before this point found no controller and were skipped, so the present
        // client area is read once; WM_SIZE keeps it up to date afterwards.
        RECT bounds{};
        GetClientRect(entry->hwnd, &bounds);
        made->put_Bounds(bounds);
        made->put_IsVisible(TRUE);
        HRESULT hr = made->get_CoreWebView2(entry->webview.GetAddressOf());
        if (FAILED(hr) || !entry->webview) {
            controller_failed(label, FAILED(hr) ? hresult_text(hr) : "no web view");
            return;
        }
        wv2::WebView* view = entry->webview.Get();

        ComPtr<wv2::Settings> settings;
        // Settings that cannot be had do not stop the window, which then runs with the runtime's
        // defaults.
        if (SUCCEEDED(view->get_Settings(settings.GetAddressOf())) && settings) {
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
            // Nothing of the browser that could reload, inspect or zoom the page (the start
            // script guards the keys).
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
        }

        Impl* self = this;
        // One variable takes every registration's token in turn, since no handler is removed
        // singly; they go with the web view.
        EventRegistrationToken token{};
        // The resource event is raised only for addresses that match a filter. Each step below
        // runs only if the ones before it succeeded, so hr ends up with the first failure.
        hr = view->AddWebResourceRequestedFilter(w(u16(webview2::ASSET_FILTER)),
                                                 wv2::WEB_RESOURCE_CONTEXT_ALL);
        if (SUCCEEDED(hr))
            hr = view->add_WebResourceRequested(
                make_handler<WebResourceRequested>([self](wv2::WebResourceRequestedEventArgs* a) {
                    self->on_resource(a);
                }).Get(),
                &token);
        if (SUCCEEDED(hr))
            hr = view->add_WebMessageReceived(
                make_handler<WebMessageReceived>([self,
                                                  label](wv2::WebMessageReceivedEventArgs* a) {
                    self->on_message(label, a);
                }).Get(),
                &token);
        if (SUCCEEDED(hr))
            hr = view->add_NavigationStarting(
                make_handler<NavigationStarting>([self,
                                                  label](wv2::NavigationStartingEventArgs* a) {
                    self->on_navigation(label, a);
                }).Get(),
                &token);
        if (SUCCEEDED(hr))
            hr = view->add_NewWindowRequested(
                make_handler<NewWindowRequested>([self,
                                                  label](wv2::NewWindowRequestedEventArgs* a) {
                    self->on_new_window(label, a);
                }).Get(),
                &token);
        if (SUCCEEDED(hr))
            hr = view->add_PermissionRequested(
                make_handler<PermissionRequested>([self](wv2::PermissionRequestedEventArgs* a) {
                    self->on_permission(a);
                }).Get(),
                &token);
        // These handlers supply the page's files and hold its limits on navigation, windows and
        // permissions, so the page is not opened with one of them missing.
        if (FAILED(hr)) {
            controller_failed(label,
                              fmt::format("its handlers were refused ({})", hresult_text(hr)));
            return;
        }
        // Without it a failed page is still caught by its deadline, not after a first start.
        const HRESULT watched =
            view->add_ProcessFailed(make_handler<ProcessFailed>([self, label](int kind) {
                                        self->on_process_failed(label, kind);
                                    }).Get(),
                                    &token);
        if (FAILED(watched))
            log::warn(LOG_TARGET, "window `{}`: failures of its page's processes go unseen ({})",
                      label, hresult_text(watched));

        std::vector<std::string> scripts;
        // Without an application object the page gets the host's own start script and no plugin
        // scripts.
        if (auto owner = core.app())
            scripts = owner->page_scripts();
        const std::string page = webview2::page_address(entry->options.url);
        // The answer comes later, when the entry may be gone: the callback holds copies of the
        // label and the address and looks the window up again.
        hr = view->AddScriptToExecuteOnDocumentCreated(
            w(u16(webview2::start_script(label, scripts))),
            make_handler<AddScriptCompleted>([self, label, page](HRESULT added) {
                // The page is opened only once its start script is in place.
                WindowEntry* e = self->find(label);
                if (!e || !e->webview)
                    return;
                if (FAILED(added)) {
                    self->controller_failed(label, fmt::format("its start script was refused ({})",
                                                               hresult_text(added)));
                    return;
                }
                const HRESULT navigated = e->webview->Navigate(w(u16(page)));
                if (FAILED(navigated)) {
                    self->controller_failed(label, fmt::format("it cannot open {} ({})", page,
                                                               hresult_text(navigated)));
                } else {
                    log::debug(LOG_TARGET, "window `{}` opened at {}", label, page);
                    // The page's 30 seconds begin at the navigation, apart from the time that the
                    // web view took.
                    self->page_opened(*e);
                }
            }).Get());
        if (FAILED(hr)) {
            controller_failed(label,
                              fmt::format("its start script was refused ({})", hresult_text(hr)));
            return;
        }
        view_made = true;
    }

    // The outer size of a window whose page area is the options' logical size at `dpi`.
    static RECT outer_rect(const WindowOptions& o, DWORD style, DWORD ex, UINT dpi) {
        // 96 dpi is a scale of 1. At 144 dpi an inner size of 800 by 600 becomes 1200 by 900
        // pixels, and the added half rounds to the nearest pixel.
        const double scale = dpi / 96.0;
        RECT outer{0, 0, static_cast<LONG>(o.inner_size.width * scale + 0.5),
                   static_cast<LONG>(o.inner_size.height * scale + 0.5)};
        // Grows the rectangle outwards by frame and caption, which can make left and top negative;
        // callers therefore use the differences as width and height.
        AdjustWindowRectExForDpi(&outer, style, FALSE, ex, dpi);
        return outer;
    }

    // The primary monitor in pixels with its scale; empty when the display knows none.
    static Result<std::optional<Monitor>> primary_monitor() {
        // The point 0,0 lies on the primary monitor by definition.
        HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!monitor || !GetMonitorInfoW(monitor, &info))
            return std::nullopt;
        // The primary monitor's own scale; the system's is the one at sign-in.
        UINT dpi_x = 0;
        UINT dpi_y = 0;
        // An unknown or zero value falls back to the system's dpi, so the scale is not 0 for code
        // that divides by it.
        if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0)
            dpi_x = GetDpiForSystem();
        // The size stays in physical pixels beside its scale: 3840 by 2160 at 144 dpi gives a
        // scale of 1.5.
        return Monitor{static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                       static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top),
                       dpi_x / 96.0};
    }

    Result<void> create_window(const WindowOptions& o) {
        if (core.has(o.label))
            return err(label_taken(o.label));
        DWORD style = o.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
        // Without the thick frame the edges cannot be dragged, and without the maximise box the
        // caption offers no other way to change the size.
        if (!o.resizable)
            style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
        DWORD ex = 0;
        if (o.always_on_top)
            ex |= WS_EX_TOPMOST;
        if (o.skip_taskbar)
            ex |= WS_EX_TOOLWINDOW;
        if (!o.focused)
            ex |= WS_EX_NOACTIVATE;
        // Logical sizes at the system's scale first; the monitor the window opens on may have
        // another, which it takes once it exists (and later with WM_DPICHANGED).
        const UINT system_dpi = GetDpiForSystem();
        const double scale = system_dpi / 96.0;
        const RECT outer = outer_rect(o, style, ex, system_dpi);
        int x = CW_USEDEFAULT;
        int y = CW_USEDEFAULT;
        if (o.position) {
            x = static_cast<int>(o.position->x * scale + 0.5);
            y = static_cast<int>(o.position->y * scale + 0.5);
        }

        // The entry comes before the window, so that the window procedure and the code below can
        // find it by label. When the core refuses it, no window is made.
        KELM_TRY_VOID(core.add(std::make_unique<WindowEntry>(o.label, o)));
        // The first window asked for is the program's own; page_failed treats its loss as the end
        // of the program.
        if (first_label.empty())
            first_label = o.label;
        // Passed through the creation parameters to WM_NCCREATE, which ties it to the window;
        // WM_NCDESTROY deletes it.
        auto* context = new WindowContext{this, o.label};
        HWND hwnd = CreateWindowExW(ex, WINDOW_CLASS, w(u16(o.title)), style, x, y,
                                    outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                    nullptr, instance, context);
        if (!hwnd) {
            const DWORD code = GetLastError();
            delete context;
            core.remove(o.label);
            return err(fmt::format("window `{}` could not be created (error {})", o.label, code));
        }
        WindowEntry* made = find(o.label);
        made->hwnd = hwnd;
        // A window made for 96 dpi that lands on a 144 dpi monitor is too small for its page, so
        // the outer size is worked out again with that monitor's frame and scale. Position,
        // stacking order and activation stay as they are.
        if (const UINT dpi = GetDpiForWindow(hwnd); dpi != 0 && dpi != system_dpi) {
            const RECT at = outer_rect(o, style, ex, dpi);
            SetWindowPos(hwnd, nullptr, 0, 0, at.right - at.left, at.bottom - at.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The window is shown while its web view is still being made, which is why a failed first
        // start has to hide it again.
        if (o.visible)
            ShowWindow(hwnd, o.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);

        Impl* self = this;
        const std::string label = o.label;
        // A success here says only that the request was taken; the controller or its failure comes
        // through the handler.
        const HRESULT hr = environment->CreateCoreWebView2Controller(
            hwnd, make_handler<ControllerCompleted>([self, label](HRESULT r, wv2::Controller* c) {
                      self->on_controller(label, r, c);
                  }).Get());
        if (FAILED(hr)) {
            // WM_DESTROY takes the entry out of the core, so no separate removal is needed as
            // after a failed CreateWindowExW.
            DestroyWindow(hwnd);
            return err(fmt::format("the web view of window `{}` could not be requested ({})",
                                   o.label, hresult_text(hr)));
        }
        // The handler may already have run; the timer then finds the controller and stops.
        if (WindowEntry* asked = find(label); asked && !asked->controller && !asked->gave_up)
            SetTimer(hwnd, CONTROLLER_TIMER, RUNTIME_DEADLINE_MS, nullptr);
        return {};
    }

    void on_destroyed(const std::string& label) {
        // The core hands the entry over, so it lives to the end of this method and its controller
        // can still be closed properly.
        auto removed = core.remove(label);
        auto* gone = static_cast<WindowEntry*>(removed.window.get());
        if (gone && gone->controller)
            gone->controller->Close();
        log::debug(LOG_TARGET, "window `{}` closed", label);
        // The loop ends with the last window, hidden ones counted, and with the exit code recorded
        // so far.
        if (removed.last && loop_running)
            PostQuitMessage(exit_code);
    }

    Result<void> request(std::string_view label, WindowRequest r) {
        WindowEntry* entry = find(label);
        if (!entry)
            return err(window_not_found(label));
        // Copied out, because destroying the window below frees the entry.
        HWND hwnd = entry->hwnd;
        switch (r) {
            case WindowRequest::Minimize:
                ShowWindow(hwnd, SW_MINIMIZE);
                break;
            case WindowRequest::Unminimize:
                // Restoring a window that is not minimised would undo its maximised state, hence
                // the check.
                if (IsIconic(hwnd))
                    ShowWindow(hwnd, SW_RESTORE);
                break;
            case WindowRequest::Show:
                ShowWindow(hwnd, entry->options.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
                break;
            case WindowRequest::Hide:
                ShowWindow(hwnd, SW_HIDE);
                break;
            case WindowRequest::SetFocus:
                // A minimised window can take the focus without becoming visible, so it is
                // restored first.
                if (IsIconic(hwnd))
                    ShowWindow(hwnd, SW_RESTORE);
                SetForegroundWindow(hwnd);
                break;
            case WindowRequest::Close:
                // Destroys directly and sends no WM_CLOSE, so the program's own request is not put
                // to close_refused.
                DestroyWindow(hwnd);
                break;
        }
        return {};
    }

    // A close the user did not ask for in the window (an installer's WM_CLOSE): refused while
    // the program is busy, so that a chart is never ended half typed; the asker tries again.
    bool close_refused(const std::string& label) {
        auto owner = core.app();
        std::optional<std::string> why = owner ? owner->close_refusal() : std::nullopt;
        if (!why) {
            // Forgetting the reason lets the same one be logged again when the program is next
            // busy.
            close_refused_for.clear();
            return false;
        }
        // An installer may ask every few seconds; only a reason that differs from the last one is
        // logged.
        if (*why != close_refused_for)
            log::warn(LOG_TARGET, "refused to close window `{}` from outside: {}", label, *why);
        close_refused_for = *why;
        return true;
    }

    // ---- window procedures

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // The first message that carries the creation parameters. Storing the context here lets
        // all later messages of the window find it.
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* ctx = reinterpret_cast<WindowContext*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Some messages arrive before WM_NCCREATE, and after WM_NCDESTROY has cleared the pointer
        // there is no context either; both get the default handling.
        if (!ctx)
            return DefWindowProcW(hwnd, msg, wp, lp);
        Impl* impl = ctx->impl;
        switch (msg) {
            case WM_SIZE: {
                WindowEntry* entry = impl->find(ctx->label);
                // Sizes also change while the web view is still being made; on_controller makes up
                // for those.
                if (entry && entry->controller) {
                    RECT bounds{};
                    GetClientRect(hwnd, &bounds);
                    entry->controller->put_Bounds(bounds);
                }
                return 0;
            }
            case WM_MOVE: {
                WindowEntry* entry = impl->find(ctx->label);
                // The web view's own child window moves along, but the runtime must be told so
                // that its pop-ups and dialogs appear in the right place.
                if (entry && entry->controller)
                    entry->controller->NotifyParentWindowPositionChanged();
                return 0;
            }
            case WM_DPICHANGED: {
                const auto* suggested = reinterpret_cast<const RECT*>(lp);
                // The system's rectangle is already scaled for the new monitor. Using it also
                // keeps the window from being pushed back over the border between two monitors.
                SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            case WM_TIMER:
                if (wp == CONTROLLER_TIMER) {
                    // Win32 timers repeat until they are stopped, and this is a single deadline.
                    KillTimer(hwnd, CONTROLLER_TIMER);
                    WindowEntry* entry = impl->find(ctx->label);
                    if (entry && !entry->controller)
                        impl->controller_failed(ctx->label,
                                                fmt::format("it did not answer within {} seconds",
                                                            RUNTIME_DEADLINE_MS / 1000));
                    return 0;
                }
                if (wp == PAGE_TIMER) {
                    KillTimer(hwnd, PAGE_TIMER);
                    WindowEntry* entry = impl->find(ctx->label);
                    // Counts drawn screens since the page was opened, so a page whose script ran
                    // but which drew nothing is also given up.
                    if (entry && entry->drawn_messages == entry->drawn_when_opened)
                        impl->page_failed(ctx->label, fmt::format("did not start within {} seconds",
                                                                  RUNTIME_DEADLINE_MS / 1000));
                    return 0;
                }
                return DefWindowProcW(hwnd, msg, wp, lp);
            case WM_SYSCOMMAND:
                // The low four bits of the command are used by the system and must be masked off
                // before comparing.
                if ((wp & 0xFFF0) == SC_CLOSE) {
                    impl->user_closing = true;
                    // The default handling sends WM_CLOSE before it returns, so the flag covers
                    // exactly that message and no later one from outside.
                    const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
                    impl->user_closing = false;
                    return r;
                }
                return DefWindowProcW(hwnd, msg, wp, lp);
            case WM_CLOSE:
                // Returning 0 keeps the window; the default handling below would destroy it.
                if (!impl->user_closing && impl->close_refused(ctx->label))
                    return 0;
                return DefWindowProcW(hwnd, msg, wp, lp);
            case WM_DESTROY:
                // Removes the entry but leaves the context, which the messages still to come need.
                impl->on_destroyed(ctx->label);
                return 0;
            case WM_NCDESTROY:
                // Cleared before the delete, so that a later message finds null and not a dead
                // context.
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                delete ctx;
                return DefWindowProcW(hwnd, msg, wp, lp);
            default:
                return DefWindowProcW(hwnd, msg, wp, lp);
        }
    }

    static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_KELM_RUN) {
            // Takes ownership before the call, so the job is freed even if it throws.
            std::unique_ptr<std::function<void()>> job(
                reinterpret_cast<std::function<void()>*>(lp));
            (*job)();
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    // ---- start

    Result<void, StartFailure> start() {
        // Used where the runtime is absent or its DLL unusable: the user is also given the
        // download page. The other failures use the text without it.
        const auto missing = [](std::string reason) {
            return err(StartFailure{std::move(reason), webview2::missing_runtime_message(),
                                    std::string(webview2::RUNTIME_DOWNLOAD_PAGE)});
        };
        const auto failed = [](std::string reason) {
            return err(StartFailure{std::move(reason), webview2::failed_runtime_message()});
        };
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A thread that COM already set up as single-threaded is accepted, as that answer is a
        // success code; one set up as multi-threaded is not.
        if (FAILED(com))
            return failed(fmt::format("COM cannot be single-threaded on the UI thread ({})",
                                      hresult_text(com)));

        auto found = webview2::find_runtime(system_view());
        if (!found.ok())
            return missing(found.error());
        const webview2::Runtime& rt = *found;
        runtime = LoadLibraryW(w(u16(rt.dll)));
        if (!runtime)
            return missing(
                fmt::format("{} could not be loaded (error {})", rt.dll, GetLastError()));
        // GetProcAddress returns a general function pointer; going through void* avoids the
        // compiler's warning about casting between function types.
        auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
            reinterpret_cast<void*>(GetProcAddress(runtime, wv2::CREATE_ENVIRONMENT_EXPORT)));
        if (!create)
            return missing(
                fmt::format("{} has no export {}", rt.dll, wv2::CREATE_ENVIRONMENT_EXPORT));

        instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Impl::window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.lpszClassName = WINDOW_CLASS;
        WNDCLASSEXW mc{};
        mc.cbSize = sizeof(mc);
        mc.lpfnWndProc = &Impl::message_proc;
        mc.hInstance = instance;
        mc.lpszClassName = MESSAGE_CLASS;
        // Both classes must exist before the first window of either kind is made.
        if (!RegisterClassExW(&wc) || !RegisterClassExW(&mc))
            return failed(fmt::format("window classes not registered (error {})", GetLastError()));
        // A message-only window is not shown or listed and does not depend on the application's
        // windows, so posted jobs arrive even when none is open.
        messages = CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, nullptr);
        if (!messages)
            return failed(fmt::format("no message window (error {})", GetLastError()));

        auto appdata = local_app_data();
        if (!appdata.ok())
            return failed(appdata.error());
        const std::string folder =
            webview2::user_data_folder(system_view(), *appdata, options.identifier);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(u16(folder)), ec);
        if (ec)
            return failed(
                fmt::format("the user-data folder {} cannot be made: {}", folder, ec.message()));

        log::info(LOG_TARGET, "WebView2 Runtime {} ({}) at {}; user data in {}",
                  rt.version.empty() ? "of unknown version" : rt.version,
                  rt.channel.empty() ? "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER" : rt.channel, rt.folder,
                  folder);

        // Shared with the handler: an answer after the deadline (under the message box) finds
        // it alive and is dropped.
        struct Answer {
            // Set last by the handler, once outcome and environment are filled in, and watched by
            // the loop below.
            bool done = false;
            bool late = false;
            HRESULT outcome = E_FAIL;
            ComPtr<wv2::Environment> environment;
        };
        auto answer = std::make_shared<Answer>();
        const HRESULT called =
            create(true, wv2::RUNTIME_TYPE_EVERGREEN, w(u16(folder)), nullptr,
                   make_handler<EnvironmentCompleted>([answer](HRESULT r, wv2::Environment* env) {
                       if (answer->late)
                           return;
                       answer->outcome = r;
                       // A success without an environment leaves the pointer null, which is
                       // reported further down as "none given".
                       if (SUCCEEDED(r) && env)
                           answer->environment = env;
                       answer->done = true;
                   }).Get());
        if (FAILED(called))
            return failed(
                fmt::format("the WebView2 environment was refused ({})", hresult_text(called)));
        // The runtime answers through this thread's message queue.
        const UINT_PTR deadline = SetTimer(nullptr, 0, RUNTIME_DEADLINE_MS, nullptr);
        MSG msg;
        // Tested before each wait: if the answer came during the create call itself, the loop does
        // not block.
        while (!answer->done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // A timer without a window posts its message to the thread, and the id tells it from
            // other timers. Leaving here keeps done false, which is the sign of a timeout.
            if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == deadline)
                break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(nullptr, deadline);
        if (!answer->done) {
            // From now on the handler ignores the answer, so no environment is kept for a start
            // that was already reported as failed.
            answer->late = true;
            return failed(fmt::format("the WebView2 environment did not answer within {} seconds",
                                      RUNTIME_DEADLINE_MS / 1000));
        }
        environment = answer->environment;
        if (FAILED(answer->outcome) || !environment)
            return failed(fmt::format(
                "the WebView2 environment could not be created ({})",
                FAILED(answer->outcome) ? hresult_text(answer->outcome) : "none given"));
        LPWSTR version = nullptr;
        if (SUCCEEDED(environment->get_BrowserVersionString(&version)))
            log::info(LOG_TARGET, "WebView2 browser version {}", take(version));
        return {};
    }
};

// ---- WebView2Host ------------------------------------------------------------------------------

WebView2Host::WebView2Host() : ToolkitHost(LOG_TARGET), impl_(std::make_unique<Impl>(core())) {}

// Defined here, where Impl is a complete type; the unique pointer could not delete it from the
// header.
WebView2Host::~WebView2Host() = default;

Result<std::shared_ptr<WebView2Host>, StartFailure> WebView2Host::create(
    WebView2HostOptions options) {
    std::shared_ptr<WebView2Host> host(new WebView2Host());
    // Set before start, which reads the identifier for the user-data folder. A failed start
    // destroys the half-made host on return.
    host->impl_->options = std::move(options);
    auto started = host->impl_->start();
    if (!started.ok())
        return err(std::move(started).error());
    return host;
}

bool WebView2Host::claim_single_instance(std::string_view identifier) {
    const std::u16string name = u"Local\\" + u16(identifier) + u".instance";
    // Kept until the process ends; the system releases it then, however the process ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, w(name));
    // Without a mutex nothing can be said about other instances, so the program starts rather than
    // locking the user out.
    if (!mutex) {
        log::warn(LOG_TARGET, "single-instance mutex not made (error {})", GetLastError());
        return true;
    }
    // The mutex is also returned when it existed before; only the last error tells, and it must be
    // read before another call changes it.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    // Only the first instance may hold the name, or this process would keep it taken for as long
    // as it runs.
    CloseHandle(mutex);
    // The first may still be making its window (two quick starts): a few seconds at most.
    const auto brought_forward = [] {
        for (HWND hwnd = FindWindowExW(nullptr, nullptr, WINDOW_CLASS, nullptr); hwnd;
             hwnd = FindWindowExW(nullptr, hwnd, WINDOW_CLASS, nullptr)) {
            // The main window is the one with a caption (the overlay has none).
            if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION))
                continue;
            // Restoring is for a minimised window and showing for a hidden one; a window already
            // visible keeps its size and state.
            if (IsIconic(hwnd))
                ShowWindow(hwnd, SW_RESTORE);
            else if (!IsWindowVisible(hwnd))
                ShowWindow(hwnd, SW_SHOW);
            // Windows may refuse the foreground to a process; the window has then still been made
            // visible, and the log tells the two apart.
            const bool front = SetForegroundWindow(hwnd);
            log::info(LOG_TARGET, "Kelm is already running: its window {}",
                      front ? "was brought forward" : "was shown");
            return true;
        }
        return false;
    };
    // Tries every 100 ms for up to 5 seconds. Whatever the outcome, the caller is told not to
    // start.
    if (base::poll_until(std::chrono::seconds(5), std::chrono::milliseconds(100),
                         brought_forward) != base::PollEnd::Done)
        log::info(LOG_TARGET, "Kelm is already running (no window of it yet)");
    return false;
}

int WebView2Host::run() {
    Impl* impl = impl_.get();
    // Posted and not called, so that the application becomes ready inside the running loop, where
    // a quit after a failure takes effect.
    impl->post([impl] {
        auto owner = impl->core.app();
        if (!owner)
            return;
        auto r = owner->ready();
        if (!r.ok()) {
            report_fatal(fmt::format("Kelm cannot run: {}", r.error()));
            impl->quit(FATAL_EXIT_CODE);
        }
    });
    impl->loop_running = true;
    MSG msg;
    // The result is 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Cleared before the remaining windows are destroyed, which would otherwise post another quit
    // for the last of them.
    impl->loop_running = false;
    impl->core.end_loop();
    // The handles are gathered first, because each DestroyWindow removes an entry from the core's
    // list.
    std::vector<HWND> left;
    for (const auto& label : impl->core.labels())
        left.push_back(impl->find(label)->hwnd);
    for (HWND hwnd : left)
        DestroyWindow(hwnd);
    // The windows have closed their controllers by now, so the environment goes after the web
    // views made from it.
    impl->environment.Reset();
    if (impl->restart_requested) {
        wchar_t module[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
        // CreateProcessW may write to the command line, hence a copy of our own. It repeats the
        // arguments this process was started with.
        std::wstring command_line = GetCommandLineW();
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        // A length of MAX_PATH means that the path was cut off, and a shortened path must not be
        // started.
        if (n == 0 || n == MAX_PATH ||
            !CreateProcessW(module, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &si, &pi)) {
            log::error(LOG_TARGET, "restart failed (error {})", GetLastError());
        } else {
            // Closing the handles does not end the new process; it only gives up our hold on it.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    return impl->exit_code;
}

void WebView2Host::post_to_main(std::function<void()> work) {
    impl_->post(std::move(work));
}

std::string WebView2Host::page_address(HostWindow& window) {
    return Impl::source_of(window);
}

void WebView2Host::to_page(HostWindow& window, const std::string& text) {
    Impl::to_page(window, text);
}

bool WebView2Host::own_origin(std::string_view address) const {
    return webview2::is_own_origin(address);
}

Result<void> WebView2Host::open_window(const WindowOptions& options) {
    return impl_->create_window(options);
}

Result<void> WebView2Host::apply_request(std::string_view label, WindowRequest request) {
    return impl_->request(label, request);
}

Result<std::optional<Monitor>> WebView2Host::find_primary_monitor() {
    return Impl::primary_monitor();
}

Result<void> WebView2Host::exit(int code) {
    Impl* impl = impl_.get();
    // The caller gets its answer before the program ends, since the quit waits in the queue as a
    // job.
    impl->post([impl, code] { impl->quit(code); });
    return {};
}

Result<void> WebView2Host::restart() {
    Impl* impl = impl_.get();
    impl->post([impl] {
        // Only noted here: run starts the new process once the loop has ended and the windows are
        // gone.
        impl->restart_requested = true;
        impl->quit(0);
    });
    return {};
}

Result<void> WebView2Host::start_dragging(std::string_view label) {
    // Reports an unknown label to the caller at once; the job looks again, as the window may close
    // before it runs.
    if (!has_window(label))
        return err(window_not_found(label));
    // The move loop holds the UI thread until the button comes up: the caller does not wait.
    Impl* impl = impl_.get();
    impl->post([impl, l = std::string(label)] {
        if (Impl::WindowEntry* entry = impl->find(l)) {
            // The web view holds the mouse after the button went down in the page. It must let go
            // before the window can pretend that its caption was pressed, which starts the
            // system's own move loop.
            ReleaseCapture();
            SendMessageW(entry->hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        }
    });
    return {};
}

}  // namespace kelm::shell::win32
