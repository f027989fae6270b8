/*
 * Hosts the application's windows with GTK and WebKitGTK, each holding one web view that loads the
 * embedded assets over a custom scheme. A message posted by a page passes from a signal handler to
 * the core, and replies return as a script run in that page. Callbacks carry a window's label and
 * look its entry up again, because the window may have closed meanwhile. Two delays shape the
 * flow: a visible opaque window waits off the screen until its page has painted, and a click waits
 * until the page has had the keys typed before it.
 */
#include "shell/gtk/host.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "base/log/log.hpp"
#include "shell/host_core.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// posix_spawn takes the environment explicitly; run passes this one on, so a restarted program
// inherits it.
extern char** environ;

namespace kelm::shell::gtk {

namespace json = base::json;
namespace log = base::log;

namespace {

// A window held off the screen for its page's first frame is placed anyway after this: a page
// that never draws (a script that fails early) still shows whatever it could.
constexpr guint FIRST_FRAME_BOUND_MS = 10'000;

// A click held for keys typed before it is let go once the page has taken none of them for this
// long (a key the engine kept to itself, a page that went meanwhile); from then on that many
// keys are taken as had.
constexpr guint HELD_CLICK_BOUND_MS = 1'500;
// How often the page is asked, while a click is held, how many keys it has had.
constexpr guint HELD_CLICK_ASK_MS = 10;
// The key events the page counts (the page guard's `__KELM_KEYS__`).
constexpr char KEYS_SEEN_SCRIPT[] = "window.__KELM_KEYS__|0";

// The message of a failed asynchronous call, freeing the error.
std::string take_error_text(GError* error, const char* fallback) {
    // The text is copied before the error that owns it is freed.
    std::string text = error ? error->message : fallback;
    if (error)
        g_error_free(error);
    return text;
}

}  // namespace

bool is_own_origin(std::string_view uri) {
    const std::string prefix = std::string(ORIGIN) + "/";
    return uri == ORIGIN || uri.starts_with(prefix);
}

struct GtkHost::Impl {
    // What a signal handler needs to find its way back.
    struct ViewContext {
        // Contexts borrow this pointer, so the Impl has to outlive the callbacks that carry one.
        Impl* impl;
        std::string label;
    };

    // The core owns the entries as HostWindow; the static casts in this host rely on each of them
    // having been made by create_window.
    struct WindowEntry : HostWindow {
        using HostWindow::HostWindow;
        // GTK owns both widgets and the entry only points at them; on_destroy takes the entry out
        // of the core when the window goes.
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        // Lent as a raw pointer to the signal handlers, so it must live as long as they can fire.
        std::unique_ptr<ViewContext> context;
        // Where the window belongs while it is mapped off the screen: mapped there at once it
        // shows its blank background for seconds, and unmapped the engine does not paint it.
        std::optional<GdkPoint> held_from;
        // Set once the two-frame script has been started, so that later messages do not start it
        // again.
        bool awaiting_frame = false;
        gulong frame_handler = 0;
        // The engine hands keys to its page one at a time, each once the page has taken the one
        // before, but pointer events at once: on a busy page a click overtakes keys typed before
        // it, and they land where it moved the focus. So a press that comes while the page has
        // not had every key passed to the view is held, with the pointer's events after it,
        // until it has.
        unsigned keys_passed = 0;  // key events handed to the view since its page began
        unsigned page_keys = 0;    // what the page last said it had
        unsigned keys_lost = 0;    // key events the page was never given, as far as is known
        // With 5 keys passed, 3 counted by the page and 1 given up as lost, 4 is less than 5 and a
        // press is held; once the page counts 4, it goes through.
        bool all_keys_had() const { return page_keys + keys_lost >= keys_passed; }
        // Copies owned by this entry until they are replayed or the entry is destroyed. A list
        // that is not empty is what marks a click as held.
        std::vector<GdkEvent*> held_pointer;
        // Set while held events are fed back, so that on_view_event lets them through and does not
        // hold them again.
        bool replaying = false;
        // Zero when no timeout is pending, which keeps a source that has ended from being removed
        // again.
        guint held_bound = 0;
        // The last key events counted: the engine hands a key the page left alone back to GTK,
        // which passes it to the view once more.
        std::array<std::tuple<GdkEventType, guint32, guint16>, 64> recent_keys{};
        // Counts on without being reset; its remainder by the array's 64 slots picks the oldest
        // one to overwrite.
        std::size_t next_recent = 0;

        // A window closed during a held click still owns the copied events and a pending timeout.
        ~WindowEntry() override {
            for (GdkEvent* e : held_pointer)
                gdk_event_free(e);
            if (held_bound)
                g_source_remove(held_bound);
        }
    };

    GtkHostOptions options;
    HostCore& core;
    WebKitWebContext* context = nullptr;

    // Guards the calls to gtk_main_quit made outside the loop's own start-up job: without a
    // running loop there is nothing to quit.
    bool loop_running = false;
    int exit_code = 0;
    // Acted on by run, after the loop has ended.
    bool restart_requested = false;

    explicit Impl(HostCore& host_core) : core(host_core) {}

    // Queues `f` for the main thread without waiting.
    static void post(std::function<void()> f) {
        // GLib carries a single pointer, so the callable goes to the heap; the destroy function
        // deletes it after its one run.
        auto* job = new std::function<void()>(std::move(f));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    static std::string page_address(HostWindow& w) {
        auto& entry = static_cast<WindowEntry&>(w);
        // A view that has loaded nothing yet has no address, which is given as an empty string.
        const char* uri = entry.view ? webkit_web_view_get_uri(entry.view) : nullptr;
        return uri ? uri : "";
    }

    static void to_page(HostWindow& w, const std::string& message) {
        auto& entry = static_cast<WindowEntry&>(w);
        // The message is pasted in as the argument of receive, so it must be a valid JavaScript
        // expression, as the JSON of answer_text and event_text is. The && skips the call in a
        // page that has no bridge. No callback is given, so nothing here learns whether the script
        // ran.
        std::string script =
            "window.__KELM_BRIDGE__&&window.__KELM_BRIDGE__.receive(" + message + ");";
        webkit_web_view_evaluate_javascript(entry.view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Null for a label that is unknown or whose window has closed, which each callback has to
    // expect.
    WindowEntry* find(std::string_view label) { return core.find_as<WindowEntry>(label); }

    // ---- signal handlers

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        WindowEntry* w = ctx->impl->find(ctx->label);
        if (!w)
            return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Anything but a string is dropped without an answer.
        if (!jsc_value_is_string(value))
            return;
        gchar* text = jsc_value_to_string(value);
        std::string s = text ? text : "";
        g_free(text);
        Impl* impl = ctx->impl;
        // If this closes the window, `w` dangles; the context outlasts it, since on_destroy leaves
        // its deletion to an idle callback, so the label can still be read below.
        impl->core.receive(ctx->label, page_address(*w), s);
        // The message may have closed the window.
        if (WindowEntry* after = impl->find(ctx->label);
            after && after->held_from && after->drawn_messages > 0 && !after->awaiting_frame) {
            after->awaiting_frame = true;
            // The page's screen is committed, not yet painted, and a frame of the view may have
            // come before the message: two of the page's frames on, the engine has painted it.
            static constexpr char TWO_FRAMES[] =
                "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
            // The callback gets a context of its own and deletes it, because the window's may be
            // gone before the script ends.
            webkit_web_view_call_async_javascript_function(after->view, TWO_FRAMES, -1, nullptr,
                                                           nullptr, nullptr, nullptr, on_two_frames,
                                                           new ViewContext{impl, ctx->label});
        }
    }

    static void on_two_frames(GObject* source, GAsyncResult* result, gpointer data) {
        // The script's outcome is not looked at: even after a failed one the window goes on to
        // wait for its next draw.
        if (JSCValue* done = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr))
            g_object_unref(done);
        // The window may be gone, and its context with it.
        std::unique_ptr<ViewContext> asked(static_cast<ViewContext*>(data));
        if (WindowEntry* w = asked->impl->find(asked->label); w && w->held_from) {
            // Connected to run after the view's own drawing. The redraw is queued because a page
            // that stands still might not cause one.
            w->frame_handler = g_signal_connect_after(w->view, "draw", G_CALLBACK(on_first_frame),
                                                      w->context.get());
            gtk_widget_queue_draw(GTK_WIDGET(w->view));
        }
    }

    static gboolean on_first_frame(GtkWidget*, cairo_t*, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        if (WindowEntry* w = ctx->impl->find(ctx->label)) {
            log::debug(LOG_TARGET, "window `{}` placed: its page painted", ctx->label);
            // Not from within the frame being drawn.
            post([impl = ctx->impl, label = ctx->label] {
                if (WindowEntry* held = impl->find(label))
                    place(*held);
            });
            // One frame is enough, so the handler takes itself off.
            g_signal_handler_disconnect(w->view, w->frame_handler);
        }
        // FALSE lets the drawing go on to any other handler.
        return FALSE;
    }

    static void place(WindowEntry& w) {
        if (!w.held_from)
            return;
        // Whoever comes first, the painted frame or the time bound, moves the window; clearing
        // held_from makes the other do nothing.
        gtk_window_move(GTK_WINDOW(w.window), w.held_from->x, w.held_from->y);
        w.held_from.reset();
    }

    void place_later(const std::string& label) {
        // The timer is not cancelled when the page paints in time: it then finds held_from empty,
        // or no window at all, and ends without effect.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, FIRST_FRAME_BOUND_MS,
            [](gpointer data) -> gboolean {
                auto* late = static_cast<ViewContext*>(data);
                if (WindowEntry* w = late->impl->find(late->label); w && w->held_from) {
                    log::info(LOG_TARGET,
                              "window `{}` placed before its page painted: not within {} s",
                              late->label, FIRST_FRAME_BOUND_MS / 1000);
                    place(*w);
                }
                return G_SOURCE_REMOVE;
            },
            new ViewContext{this, label},
            [](gpointer data) { delete static_cast<ViewContext*>(data); });
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        // Own pages and about:blank load in the window, clicked links and new windows to other
        // addresses go to the opener, and the rest is refused and logged. TRUE tells WebKit that
        // the decision has been made here.
        auto* ctx = static_cast<ViewContext*>(data);
        // A response decision is not a navigation decision, so it has to be settled before the
        // cast below.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        std::string target = uri ? uri : "";
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (!new_window && (is_own_origin(target) || target == "about:blank")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // A clicked link, or a new window the page asks for (window.open, target=_blank).
        const bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // A script that sends the page to an outside address is neither a click nor a new window,
        // so it is only logged; so is a new window for one of the application's own addresses.
        if ((clicked || new_window) && !target.empty() && !is_own_origin(target))
            ctx->impl->core.hand_to_opener(ctx->label, target);
        else
            log::info(LOG_TARGET, "refused navigation of window `{}` to {}", ctx->label, target);
        return TRUE;
    }

    // No menu anywhere, in a text field either: nothing that reloads, navigates or inspects.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    // window.open: the address goes to the opener; pages open no windows of their own.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri ? uri : "";
        if (!target.empty() && !is_own_origin(target))
            ctx->impl->core.hand_to_opener(ctx->label, target);
        else
            log::info(LOG_TARGET, "refused a new window of window `{}` for {}", ctx->label, target);
        // A null widget tells WebKit that no view was made for the request.
        return nullptr;
    }

    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
        const char* uri = webkit_web_view_get_uri(view);
        // The address is the view's current one, so a window showing about:blank is not counted as
        // own.
        const bool own = uri && is_own_origin(uri);
        bool allow = false;
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            // The request must be for audio and nothing else: one that asks for microphone and
            // camera together is denied as a whole, not granted in part.
            allow = own && webkit_user_media_permission_is_for_audio_device(media) &&
                    !webkit_user_media_permission_is_for_video_device(media) &&
                    !webkit_user_media_permission_is_for_display_device(media);
        } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
            // Device information may be read by the application's own pages; a request of any
            // other kind keeps the initial denial.
            allow = own;
        }
        if (allow)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        // The commit is when the new document takes the old one's place; events before it still
        // concern the old page, whose key counts must stand until then.
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        // The new page counts its keys from nothing.
        if (WindowEntry* w = ctx->impl->find(ctx->label))
            w->keys_passed = w->page_keys = w->keys_lost = 0;
        ctx->impl->core.page_replaced(ctx->label);
    }

    // ---- keys before a click

    static bool is_pointer_event(GdkEventType type) {
        // Releases, motion and scrolling are included because they have to keep their place behind
        // a held press.
        switch (type) {
            case GDK_BUTTON_PRESS:
            case GDK_2BUTTON_PRESS:
            case GDK_3BUTTON_PRESS:
            case GDK_BUTTON_RELEASE:
            case GDK_MOTION_NOTIFY:
            case GDK_SCROLL:
            case GDK_TOUCH_BEGIN:
            case GDK_TOUCH_UPDATE:
            case GDK_TOUCH_END:
                return true;
            default:
                return false;
        }
    }

    // Runs before the engine's own handlers of the view.
    static gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        WindowEntry* w = ctx->impl->find(ctx->label);
        if (!w || w->replaying)
            return FALSE;
        // TRUE keeps an event from the view and FALSE lets it through. Keys are counted and always
        // go through; pointer events go through unless a press is being held or has to be.
        const GdkEventType type = event->type;
        if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) {
            // Type, time and key code together identify one event, so a key handed back by the
            // engine is not counted twice, while the same key pressed later has another time and
            // counts anew.
            const auto key = std::tuple{type, event->key.time, event->key.hardware_keycode};
            if (std::ranges::find(w->recent_keys, key) == w->recent_keys.end()) {
                w->recent_keys[w->next_recent++ % w->recent_keys.size()] = key;
                ++w->keys_passed;
            }
            return FALSE;
        }
        if (!is_pointer_event(type))
            return FALSE;
        // Events after a held press wait even if the page has caught up meanwhile; otherwise a
        // release could reach it before its press.
        if (!w->held_pointer.empty()) {
            w->held_pointer.push_back(gdk_event_copy(event));
            return TRUE;
        }
        // Only a press begins a hold: motion, scrolling and a lone release pass at once, however
        // far behind the page is.
        const bool press = type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS ||
                           type == GDK_3BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
        if (!press || w->all_keys_had())
            return FALSE;
        // The event belongs to GTK and may be gone after this handler, hence the copy.
        w->held_pointer.push_back(gdk_event_copy(event));
        // The bound is started before the asking, so that a page which never answers cannot keep
        // the click for good.
        hold_for(ctx->impl, ctx->label);
        ask_keys_seen(ctx->impl, ctx->label);
        return TRUE;
    }

    // (Again) the bound on the page taking no key while a click is held.
    static void hold_for(Impl* impl, const std::string& label) {
        WindowEntry* w = impl->find(label);
        if (!w)
            return;
        // The earlier bound is dropped first, so the 1,500 ms run from the last key the page is
        // known to have taken and not from the press.
        if (w->held_bound)
            g_source_remove(w->held_bound);
        w->held_bound = g_timeout_add_full(
            G_PRIORITY_DEFAULT, HELD_CLICK_BOUND_MS,
            [](gpointer p) -> gboolean {
                auto* late = static_cast<ViewContext*>(p);
                if (WindowEntry* held = late->impl->find(late->label)) {
                    // Returning G_SOURCE_REMOVE ends this source; with the id cleared first,
                    // let_go does not try to remove it as well.
                    held->held_bound = 0;
                    log::info(LOG_TARGET,
                              "window `{}`: a click let go after the page took no key for {} ms; "
                              "{} key events were passed to it, it had {}",
                              late->label, HELD_CLICK_BOUND_MS, held->keys_passed,
                              held->page_keys + held->keys_lost);
                    // What the page has not counted is given up: 8 passed and 5 counted make 3
                    // lost, and 5 + 3 reaches 8, so the next click is not held for the same keys.
                    // The min keeps the unsigned subtraction from wrapping when the page has
                    // counted more than were passed.
                    held->keys_lost =
                        held->keys_passed - std::min(held->keys_passed, held->page_keys);
                    let_go(*held);
                }
                return G_SOURCE_REMOVE;
            },
            new ViewContext{impl, label}, [](gpointer p) { delete static_cast<ViewContext*>(p); });
    }

    static void ask_keys_seen(Impl* impl, const std::string& label) {
        WindowEntry* w = impl->find(label);
        if (!w)
            return;
        // One round of asking. The next is set up only from this one's answer, so a busy page is
        // not flooded with scripts while it works through its keys.
        webkit_web_view_evaluate_javascript(
            w->view, KEYS_SEEN_SCRIPT, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<ViewContext> asked(static_cast<ViewContext*>(p));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                std::optional<unsigned> seen;
                if (value) {
                    // The script's `|0` gives a 32-bit integer, 0 where the page has no counter. A
                    // negative number is raised to 0 before it becomes unsigned.
                    if (jsc_value_is_number(value))
                        seen = static_cast<unsigned>(std::max(0, jsc_value_to_int32(value)));
                    g_object_unref(value);
                } else if (error) {
                    g_error_free(error);
                }
                WindowEntry* held = asked->impl->find(asked->label);
                // The time bound may have let the click go, or the window may have closed, while
                // the script ran; the rounds end here then.
                if (!held || held->held_pointer.empty())
                    return;
                // Only a grown count renews the bound. A page that takes no more keys lets it run
                // out, however often it answers.
                if (seen && *seen > held->page_keys) {
                    held->page_keys = *seen;
                    hold_for(asked->impl, asked->label);  // keys are still coming
                }
                if (held->all_keys_had()) {
                    let_go(*held);
                    return;
                }
                // The same context serves the next round: release() hands it to the timer, whose
                // destroy function deletes it.
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, HELD_CLICK_ASK_MS,
                    [](gpointer again) -> gboolean {
                        auto* ctx = static_cast<ViewContext*>(again);
                        ask_keys_seen(ctx->impl, ctx->label);
                        return G_SOURCE_REMOVE;
                    },
                    asked.release(), [](gpointer q) { delete static_cast<ViewContext*>(q); });
            },
            new ViewContext{impl, label});
    }

    // Hands the held pointer events to the view as GTK would have, in their order.
    static void let_go(WindowEntry& w) {
        if (w.held_bound)
            g_source_remove(w.held_bound);
        w.held_bound = 0;
        // The list is taken out of the entry before anything is replayed, so the entry no longer
        // counts as holding a click and does not keep pointers to events freed below.
        std::vector<GdkEvent*> events = std::move(w.held_pointer);
        w.held_pointer.clear();
        w.replaying = true;
        for (GdkEvent* e : events) {
            gtk_main_do_event(e);
            gdk_event_free(e);
        }
        w.replaying = false;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        Impl* impl = ctx->impl;
        // A copy of its own, as the label is needed after the entry has left the core.
        std::string label = ctx->label;
        // From here on find no longer knows this window, so callbacks still pending for it do
        // nothing. `removed` keeps the entry itself alive until this handler returns.
        auto removed = impl->core.remove(label);
        auto* gone = static_cast<WindowEntry*>(removed.window.get());
        log::debug(LOG_TARGET, "window `{}` closed", label);
        // The context is still referenced by this very signal; free it afterwards.
        if (gone && gone->context)
            g_idle_add(
                [](gpointer p) -> gboolean {
                    delete static_cast<ViewContext*>(p);
                    return G_SOURCE_REMOVE;
                },
                gone->context.release());
        // Closing the last window ends the program's loop.
        if (removed.last && impl->loop_running)
            gtk_main_quit();
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const bool own = uri && is_own_origin(uri);
        // Starts as an error, so an own address still gets an answer when the host was given no
        // assets.
        Result<Asset> asset = err(std::string("no assets"));
        if (own && impl->options.assets)
            asset = impl->options.assets->load(path ? path : "/");
        else if (!own)
            asset = err(fmt::format("not an address of the application: {}", uri ? uri : ""));
        // A failure ends the request as a load error with the reason as its text, not as a page
        // with an error status.
        if (!asset.ok()) {
            log::warn(LOG_TARGET, "{}", asset.error());
            GError* e =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        // The bytes are moved, not copied: GBytes points into this heap string, and its free
        // function deletes the string when the last reference goes.
        auto* holder = new std::string(std::move(asset->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(
            holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            holder);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        // The content type is a string_view, while the C call needs text ending in a null
        // character.
        std::string type(asset->content_type);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // These drop only the references made here; the request, the response and the stream hold
        // their own to what they still use.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ---- windows (main thread)

    std::string page_start_script(const std::string& label) const {
        // Gathered anew for each window: the settings script first, if there is one, then the
        // application's scripts, provided the application still exists.
        std::vector<std::string> scripts;
        if (!options.page_settings_script.empty())
            scripts.push_back(options.page_settings_script);
        if (auto owner = core.app())
            for (auto& p : owner->page_scripts())
                scripts.push_back(std::move(p));
        return window_start_script(
            label,
            "window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.kelm",
            scripts);
    }

    // The primary monitor in pixels with its scale; empty when the display knows none.
    static Result<std::optional<Monitor>> primary_monitor() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return std::nullopt;
        // Some displays, Wayland ones among them, name no primary monitor; the first in the list
        // then stands in.
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        if (!m)
            m = gdk_display_get_monitor(display, 0);
        if (!m)
            return std::nullopt;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        // GDK measures in scaled units: a geometry of 1920 x 1080 at scale 2 is reported as 3840 x
        // 2160 pixels.
        const int scale = gdk_monitor_get_scale_factor(m);
        return Monitor{static_cast<std::uint32_t>(g.width * scale),
                       static_cast<std::uint32_t>(g.height * scale), static_cast<double>(scale)};
    }

    Result<void> create_window(const WindowOptions& o) {
        // Checked before any widget is made, so a taken label leaves nothing to undo.
        if (core.has(o.label))
            return err(label_taken(o.label));
        auto entry = std::make_unique<WindowEntry>(o.label);
        entry->context = std::make_unique<ViewContext>(ViewContext{this, o.label});
        // Stays valid when the entry moves into the core: the owning pointer moves, the context
        // does not.
        ViewContext* ctx = entry->context.get();

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string start = page_start_script(o.label);
        // Injected at document start, so the bridge is in place before the page's own scripts run,
        // and in all frames, not only the top one.
        WebKitUserScript* script =
            webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        // Connected before the name is registered, so no message can arrive without a listener.
        // The name `kelm` has to match the one in page_start_script.
        g_signal_connect(content, "script-message-received::kelm", G_CALLBACK(on_script_message),
                         ctx);
        webkit_user_content_manager_register_script_message_handler(content, "kelm");

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webaudio(settings, TRUE);
        // Lets a page start sound before the user has clicked anything in it.
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        if (options.mock_capture_devices)
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        // The pages are light; painting them without GPU compositing saves each web process
        // some 60 MB. A transparent window keeps compositing: its page blurs what lies behind
        // its card, which only the compositing path draws over a clear background.
        if (!o.transparent)
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        // The context and the content manager can only be set while the view is constructed, so
        // they are passed as properties here.
        GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                         context, "user-content-manager", content,
                                                         "settings", settings, nullptr));
        // The view holds its own references by now.
        g_object_unref(content);
        g_object_unref(settings);
        auto* view = WEBKIT_WEB_VIEW(view_widget);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
        // The label, for whoever arranges windows beside it (the demo's view of its desktop).
        gtk_window_set_role(GTK_WINDOW(window), o.label.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(o.inner_size.width),
                                    static_cast<int>(o.inner_size.height));
        gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
        // A window that cannot be resized takes its content's size, and a web view asks for
        // 200 x 200 of its own: the view is given the window's size.
        if (!o.resizable)
            gtk_widget_set_size_request(view_widget, static_cast<int>(o.inner_size.width),
                                        static_cast<int>(o.inner_size.height));
        gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_taskbar);
        // Refusing focus keeps the keyboard away from the window for good, not only at the moment
        // it appears.
        if (!o.focused) {
            gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
            gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
        }
        if (o.position)
            gtk_window_move(GTK_WINDOW(window), static_cast<int>(o.position->x),
                            static_cast<int>(o.position->y));
        // Transparency takes three parts: a visual with an alpha channel, a window that GTK does
        // not paint, and a clear page background. The visual has to be set before the window is
        // realized or shown further down.
        if (o.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
                gtk_widget_set_visual(window, rgba);
            gtk_widget_set_app_paintable(window, TRUE);
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        gtk_container_add(GTK_CONTAINER(window), view_widget);

        // The handlers are connected before the load begins, so the first navigation already
        // passes through on_decide_policy.
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), ctx);
        g_signal_connect(view, "create", G_CALLBACK(on_create), ctx);
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), ctx);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), ctx);
        g_signal_connect(view, "event", G_CALLBACK(on_view_event), ctx);
        // The engine's own menu offers Reload and Back; the page's own menus stay.
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), ctx);

        entry->window = window;
        entry->view = view;
        // The entry has to be in the core before the page loads, because the handlers find their
        // window there and drop events for an unknown label. `entry` is empty afterwards.
        KELM_TRY_VOID(core.add(std::move(entry)));
        std::string url = fmt::format("{}/{}", ORIGIN, o.url);
        webkit_web_view_load_uri(view, url.c_str());
        if (o.visible && !o.transparent) {
            // A see-through window has no background to flash.
            WindowEntry& held = *find(o.label);
            // Read before the window is moved away, so it is the place the window was meant to
            // have.
            GdkPoint at{};
            gtk_window_get_position(GTK_WINDOW(window), &at.x, &at.y);
            held.held_from = at;
            // The window's own size plus 100 clears the origin: one of 800 x 600 goes to (-900,
            // -700) and ends 100 short of it on both axes.
            gtk_window_move(GTK_WINDOW(window), -static_cast<int>(o.inner_size.width) - 100,
                            -static_cast<int>(o.inner_size.height) - 100);
            gtk_widget_show_all(window);
            // The bound that brings the window back if its page never paints.
            place_later(o.label);
        } else if (o.visible) {
            gtk_widget_show_all(window);
        } else {
            // A hidden window is realized without being mapped, so it has its native window but
            // does not appear.
            gtk_widget_realize(window);
        }
        log::debug(LOG_TARGET, "window `{}` opened at {}", o.label, url);
        return {};
    }

    Result<void> request(std::string_view label, WindowRequest r) {
        WindowEntry* w = find(label);
        if (!w)
            return err(window_not_found(label));
        GtkWindow* win = GTK_WINDOW(w->window);
        switch (r) {
            case WindowRequest::Minimize:
                gtk_window_iconify(win);
                break;
            case WindowRequest::Unminimize:
                gtk_window_deiconify(win);
                break;
            case WindowRequest::Show:
                gtk_widget_show_all(w->window);
                break;
            case WindowRequest::Hide:
                gtk_widget_hide(w->window);
                break;
            case WindowRequest::SetFocus:
                gtk_window_present(win);
                break;
            case WindowRequest::Close:
                // This fires on_destroy, which removes the entry, so `w` must not be used
                // afterwards.
                gtk_widget_destroy(w->window);
                break;
        }
        return {};
    }
};

// ---- GtkHost -----------------------------------------------------------------------------------

GtkHost::GtkHost(GtkHostOptions options)
    : ToolkitHost(LOG_TARGET), impl_(std::make_unique<Impl>(core())) {
    impl_->options = std::move(options);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
GtkHost::~GtkHost() = default;

Result<std::shared_ptr<GtkHost>> GtkHost::create(GtkHostOptions options) {
    // gtk_init would end the process when there is no display; the checking form lets the caller
    // get an error.
    if (!gtk_init_check(nullptr, nullptr))
        return err("cannot open a display");
    std::shared_ptr<GtkHost> host(new GtkHost(std::move(options)));
    if (host->impl_->options.mock_capture_devices)
        log::warn(LOG_TARGET,
                  "no microphone: the page records from WebKit's fake capture device (a tone)");
    Impl* impl = host->impl_.get();
    impl->context = webkit_web_context_get_default();
    // One page of our own, served from memory: the resource caches would only hold copies.
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    // Browsers keep features such as microphone capture for secure origins, so the scheme has to
    // be marked as one. SCHEME must be a null-terminated literal, since its data() is passed as a
    // C string.
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME.data());
    // The context borrows `impl` for its requests and no destroy function is given, so the host
    // has to outlive the requests. Registration comes before any window is created, whose first
    // load needs it.
    webkit_web_context_register_uri_scheme(impl->context, SCHEME.data(), &Impl::on_scheme_request,
                                           impl, nullptr);
    return host;
}

int GtkHost::run() {
    Impl* impl = impl_.get();
    // ready is run as idle work inside the loop and not ahead of it, so a failure can end the loop
    // in the ordinary way, with exit code 1.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            auto owner = self->core.app();
            if (!owner)
                return G_SOURCE_REMOVE;
            auto r = owner->ready();
            if (!r.ok()) {
                log::error(LOG_TARGET, "{}", r.error());
                self->exit_code = 1;
                gtk_main_quit();
            }
            return G_SOURCE_REMOVE;
        },
        impl);
    impl->loop_running = true;
    gtk_main();
    impl->loop_running = false;
    impl->core.end_loop();
    // The new process is started only after the loop has ended, and this one returns without
    // waiting for it.
    if (impl->restart_requested && !impl->options.argv.empty()) {
        std::vector<char*> argv;
        for (auto& a : impl->options.argv)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null. The strings themselves stay
        // owned by the options, so they must not change before the call.
        argv.push_back(nullptr);
        pid_t pid = 0;
        // This link names the running program itself, whatever the first argument says.
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
            log::error(LOG_TARGET, "restart failed: {}", std::strerror(errno));
    }
    return impl->exit_code;
}

void GtkHost::post_to_main(std::function<void()> work) {
    Impl::post(std::move(work));
}

std::string GtkHost::page_address(HostWindow& window) {
    return Impl::page_address(window);
}

void GtkHost::to_page(HostWindow& window, const std::string& text) {
    Impl::to_page(window, text);
}

bool GtkHost::own_origin(std::string_view address) const {
    return is_own_origin(address);
}

Result<void> GtkHost::open_window(const WindowOptions& options) {
    return impl_->create_window(options);
}

Result<void> GtkHost::apply_request(std::string_view label, WindowRequest request) {
    return impl_->request(label, request);
}

Result<std::optional<Monitor>> GtkHost::find_primary_monitor() {
    return Impl::primary_monitor();
}

Result<void> GtkHost::exit(int code) {
    Impl* impl = impl_.get();
    // The code is set in the same job that quits the loop, so run returns it.
    impl->core.post([impl, code] {
        impl->exit_code = code;
        if (impl->loop_running)
            gtk_main_quit();
    });
    return {};
}

Result<void> GtkHost::restart() {
    // Refused while the caller can still be told; run would otherwise end the program without
    // starting it again.
    if (impl_->options.argv.empty())
        return err("the program's command line is not known");
    Impl* impl = impl_.get();
    impl->core.post([impl] {
        impl->restart_requested = true;
        impl->exit_code = 0;
        if (impl->loop_running)
            gtk_main_quit();
    });
    return {};
}

Result<void> GtkHost::start_dragging(std::string_view label) {
    std::string l(label);
    // The lookup happens inside the work given to sync, so the entry is found and used in one go.
    return impl_->core.sync([this, l]() -> Result<void> {
        Impl::WindowEntry* w = impl_->find(l);
        if (!w)
            return err(window_not_found(l));
        GdkDisplay* display = gtk_widget_get_display(w->window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return err("no pointer to drag with");
        // The page asks on its mouse-down, but the request arrives later: after a short click
        // the button is up already, and a drag begun then would take the next click (and move
        // the window with the pointer) instead of the button under it.
        int x = 0, y = 0;
        GdkModifierType buttons{};
        // Asked of the root window, so the position is in screen coordinates, which the drag below
        // expects; the same call reports the buttons held now.
        gdk_window_get_device_position(gdk_screen_get_root_window(gtk_widget_get_screen(w->window)),
                                       pointer, &x, &y, &buttons);
        // A request that comes too late is ordinary, so the page gets success and no drag.
        if (!(buttons & GDK_BUTTON1_MASK)) {
            log::debug(LOG_TARGET, "window `{}`: the button is up, no drag", l);
            return {};
        }
        // The page's mouse event is not at hand here, so the current position and GDK_CURRENT_TIME
        // stand in for its own.
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
        return {};
    });
}

void GtkHost::evaluate(std::string_view label, std::string script,
                       std::function<void(Result<std::string>)> done) {
    Impl::WindowEntry* w = impl_->find(label);
    // `done` is called once on each path: at once for an unknown window, otherwise when the script
    // has finished.
    if (!w) {
        done(err(window_not_found(label)));
        return;
    }
    // The C callback takes just a pointer, so `done` moves to the heap; the unique_ptr in the
    // callback frees it on both ways out.
    auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> f(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                (*f)(err(take_error_text(error, "script failed")));
                return;
            }
            // The result is passed on as JSON text, so a string comes with its quotes; a value
            // that has no JSON form is given as null.
            gchar* s = jsc_value_to_json(value, 0);
            std::string out = s ? s : "null";
            g_free(s);
            g_object_unref(value);
            (*f)(out);
        },
        cb);
}

Result<std::pair<int, int>> GtkHost::screen_origin(std::string_view label) {
    Impl::WindowEntry* w = impl_->find(label);
    // A view that has not been realized has no GdkWindow and is reported like an unknown window.
    GdkWindow* window = w ? gtk_widget_get_window(GTK_WIDGET(w->view)) : nullptr;
    if (!window)
        return err(window_not_found(label));
    int x = 0, y = 0;
    // Measured from the view, not the window, so a title bar or border is not counted in.
    gdk_window_get_origin(window, &x, &y);
    return std::pair{x, y};
}

void GtkHost::snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) {
    Impl::WindowEntry* w = impl_->find(label);
    if (!w) {
        done(err(window_not_found(label)));
        return;
    }
    auto* cb = new std::function<void(Result<Snapshot>)>(std::move(done));
    // Only the part of the page now visible is captured, not its full scrolled length.
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<Snapshot>)>> f(
                static_cast<std::function<void(Result<Snapshot>)>*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                (*f)(err(take_error_text(error, "snapshot failed")));
                return;
            }
            // Pending drawing has to be finished before the pixels are read directly.
            cairo_surface_flush(surface);
            Snapshot shot;
            shot.width = cairo_image_surface_get_width(surface);
            shot.height = cairo_image_surface_get_height(surface);
            // A row in memory may be longer than width x 4 bytes, so the source is stepped by
            // stride while the target is packed without gaps.
            const int stride = cairo_image_surface_get_stride(surface);
            const unsigned char* data_px = cairo_image_surface_get_data(surface);
            // The cast comes first, so the product is computed in size_t and not in int.
            shot.rgba.resize(static_cast<std::size_t>(shot.width) * shot.height * 4);
            for (int y = 0; y < shot.height; ++y) {
                for (int x = 0; x < shot.width; ++x) {
                    // Cairo's ARGB32 is native-endian premultiplied: B, G, R, A in memory here.
                    const unsigned char* p = data_px + y * stride + x * 4;
                    unsigned char* q =
                        &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
                    // Red and blue change places: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
                    // The colours stay multiplied by their alpha.
                    q[0] = p[2];
                    q[1] = p[1];
                    q[2] = p[0];
                    q[3] = p[3];
                }
            }
            cairo_surface_destroy(surface);
            (*f)(std::move(shot));
        },
        cb);
}

}  // namespace kelm::shell::gtk
