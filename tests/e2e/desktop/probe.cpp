// Starts the program's own assembly in the desktop host and checks, on a real display, that the
// main window loads the packaged page, that the page calls commands through the bridge (a
// granted one answers, an ungranted one is refused) and receives an event, that navigation
// away and new windows are refused, that a snapshot of the window is not blank, and (with
// --overlay) that the progress overlay is see-through where its page is transparent.
// With --welcome the probe reads the real page's welcome screen and checks that the page holds
// exactly the service addresses that KELM_PAGE_SETTINGS gave the host (none when the host
// refused them); with --first-frames besides, another X client reads the main window from its
// map on until it shows the page, and no look before may be one flat colour. With
// --sign-in=EMAIL, besides, the page talks to the loopback stand-ins at
// those addresses: the probe asks for a login link for EMAIL and waits, with the sent screen
// showing, until whoever holds the mailed link opens it and the page has signed in (the profile
// step of a new user). Prints one JSON line of findings; exit code 0 when every check held.
//
// With --real-onboarding=EMAIL or --real-chart=EMAIL the probe acts only through the X server,
// with xdotool's pointer clicks and typing as a user's hand gives them (it reads the page only
// to find where things are). Onboarding: the welcome's "Terms" link, sign-in of a new user
// (whoever holds the mailed link opens it), the profile and the steps after it, home; with
// --then-chart, on as the README's demo path goes: a notice that stays is closed by its own
// button, "Start Appointment", "Continue" with the template chosen, a dictation, "End Perio
// Charting", and EXACT holds the chart as dictated, the demo's view of the simulated desktop
// seen filling while the chart is typed, never over the progress overlay, and over no part of
// the main window once the fill is done. Before each real click the X server is asked which
// window is on top at its point: another than the one clicked fails the probe, naming the
// click. Chart:
// a returning user signs in, copies the note of an appointment (the X clipboard is read back),
// dictates a perio chart through WebKit's fake microphone that EXACT saves (the overlay's card,
// read from the X server when the first input reaches EXACT, must be drawn by then; the demo's
// view of the simulated desktop, where the program put it and never raised by the probe, read
// from the X server while the chart is typed, must show more reading bars over time), then
// dictates again and, with the first tooth typed, checks the progress overlay's size, that it
// took no focus, and that one click on its X (after one beside it, on the card) stops the run
// within one tooth, leaving EXACT's dialog closed. The desktop's input is never held. With
// --returning the page must show home at once, without signing in. With --context-menu, on the
// sign-in step: a right-click beside the fields opens no menu, and one in the e-mail field none
// either.
// With --keys-before-click=EMAIL a new user signs in as with --real-onboarding and, on the profile
// step, types four letters into First name and clicks Last name at once, ten times: First name
// must hold all four each time.
// With --refused-chunk=NAME the host serves the page without its chunk NAME (the sign-in step's,
// "LoginStep"), as a file that did not arrive: by real clicks the welcome's "Get Started" must
// show that the step could not be loaded; then the file is served again, and one click on
// "Try again" must draw the step.
// With --failing-opener the welcome's "Terms" link, clicked, must leave the page saying that the
// link could not be opened and why (the system's opener on PATH fails). With --returning and
// --audio-length=SECONDS the returning user opens the Audio tab of "Audio Demo", whose recording
// has no length in its header and plays SECONDS: the player must show that length, and one
// click three quarters along its bar must seek there. With --returning and --recordings the
// returning user records two appointments from WebKit's fake microphone, by real clicks: one
// muted for 2 s and unmuted again, one whose speech session the service ends (the speech
// stand-in's control) and "Resume listening" goes on with; the findings say how long each was
// recorded on the page's clock, from each of its recorders' start to its stop (the second's two
// takes added up), once both recordings are stored.
// Times of real input are the page's own: a click as the page received it, a recorder's start
// and stop; a read made after xdotool returns may come before the input lands. With
// KELM_PROBE_CLICK_HOLD_MS=MS every real click is sent that long after the probe has gone on, as
// one that reaches the page late (off by default).
// With --returning and --kept-recording the returning user records an appointment for 20 s by
// real clicks, with its caption on the screen, and the probe prints its findings (the caption, the
// appointment's id) once the program's data folder holds the recording and the caption's words,
// then waits to be ended (the test ends it as a log-off or a crash would). With --returning and
// --kept-finished=ID --kept-caption=WORDS, on the next start, the appointment's data-folder copy
// must go, and by real clicks its Summary must show the note made from the words shown before the
// end, without "Generating summary...", its Transcript those words, and its Audio tab a player
// (or that the recording was lost: the findings say which).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/env.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/logger.hpp"
#include "capture/screenshot.hpp"
#include "commands/workflow.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "desktop_view.hpp"
#include "lib.hpp"
#include "net/http/client.hpp"
#include "platform/sim/demo.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "shell/gtk/host.hpp"
#include "shell/page_settings.hpp"
#include "shell/path.hpp"

// Last: Xlib's macros (Bool, Status, None) would rename the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Bool
#undef Status
#undef None

namespace json = kelm::base::json;
using namespace kelm;

namespace {

// What the X server showed of the progress overlay's window at one moment, as another client
// reads it from the screen (not what the web view would draw on request).
struct ScreenGrab {
    bool shown = false;  // the overlay's window was on screen
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::size_t colours = 0;
};

Window find_named(Display* display, Window under, const char* name) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root_return, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::string_view(title) == name)
                found = children[i];
            XFree(title);
        }
        if (!found)
            found = find_named(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

// Any thread: a connection of its own, so the host's loop need not run for it.
ScreenGrab grab_from_screen(const char* title) {
    ScreenGrab grab;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return grab;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes at{};
    if (Window w = find_named(display, root, title);
        w && XGetWindowAttributes(display, w, &at) && at.map_state == IsViewable) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child);
        XWindowAttributes screen{};
        XGetWindowAttributes(display, root, &screen);
        // Mapped but wholly or partly off the screen: not what a user sees, and not readable.
        const bool on_screen =
            x >= 0 && y >= 0 && x + at.width <= screen.width && y + at.height <= screen.height;
        if (XImage* image = on_screen
                                ? XGetImage(display, root, x, y, static_cast<unsigned>(at.width),
                                            static_cast<unsigned>(at.height), AllPlanes, ZPixmap)
                                : nullptr) {
            grab.shown = true;
            grab.width = at.width;
            grab.height = at.height;
            std::set<std::uint32_t> colours;
            for (int py = 0; py < at.height; ++py)
                for (int px = 0; px < at.width; ++px) {
                    const unsigned long p = XGetPixel(image, px, py);
                    const std::uint8_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                    grab.rgba.insert(grab.rgba.end(), {r, g, b, 255});
                    colours.insert(static_cast<std::uint32_t>(p & 0xffffff));
                }
            grab.colours = colours.size();
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return grab;
}

// The window on top at this point of the screen: the root's child there, or 0.
Window toplevel_at(Display* display, int x, int y) {
    const Window root = DefaultRootWindow(display);
    int at_x = 0, at_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, root, root, x, y, &at_x, &at_y, &child);
    return child;
}

// The root's child that holds `w`: itself, or a frame put around it.
Window toplevel_of(Display* display, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
}

// The title of `w`, or of the first titled window inside it.
std::string title_in(Display* display, Window w) {
    char* title = nullptr;
    if (XFetchName(display, w, &title) && title) {
        std::string found = title;
        XFree(title);
        return found;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::string found;
    if (XQueryTree(display, w, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && found.empty(); ++i)
            found = title_in(display, children[i]);
    if (children)
        XFree(children);
    return found;
}

// The GTK window of this process with this role (the host gives each its label), or null.
GtkWindow* toplevel_labelled(std::string_view label) {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !found; l = l->next) {
        const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
        if (role && role == label && gtk_widget_get_realized(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    }
    g_list_free(tops);
    return found;
}

// What stands on top at this point of the screen where window `label` should: "" when it is
// that window, else the title of the one there.
std::string in_front_of(std::string_view label, int x, int y) {
    GtkWindow* own = toplevel_labelled(label);
    if (!own)
        return "no window";
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return "no display";
    const Window mine =
        toplevel_of(display, gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(own))));
    const Window there = toplevel_at(display, x, y);
    std::string other;
    if (there != mine) {
        other = there ? title_in(display, there) : "";
        other = there ? "\"" + other + "\"" : "no window";
    }
    XCloseDisplay(display);
    return other;
}

// Whether the X server shows the window titled `titled` over any part of `own`: both mapped,
// their rectangles meeting, the other higher in the root's stack. Unknown (nullopt) when the
// server could not be asked about `own`: that is no answer either way.
std::optional<bool> stands_over(const char* titled, GtkWindow* own) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    const Window root = DefaultRootWindow(display);
    const Window mine =
        toplevel_of(display, gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(own))));
    XWindowAttributes a{}, b{};
    if (!mine || !XGetWindowAttributes(display, mine, &a)) {
        XCloseDisplay(display);
        return std::nullopt;
    }
    const Window named = find_named(display, root, titled);
    const Window other = named ? toplevel_of(display, named) : 0;
    bool over = false;
    if (other && a.map_state == IsViewable && XGetWindowAttributes(display, other, &b) &&
        b.map_state == IsViewable && a.x < b.x + b.width && b.x < a.x + a.width &&
        a.y < b.y + b.height && b.y < a.y + a.height) {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &root_return, &parent, &children, &count)) {
            // Bottom to top: the other is over it when it comes later.
            for (unsigned int i = 0; i < count; ++i) {
                if (children[i] == mine)
                    over = false;
                else if (children[i] == other)
                    over = true;
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return over;
}

// The GTK window of this process with this title, or null.
GtkWindow* toplevel_titled(const char* title) {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t && std::string_view(t) == title)
            found = GTK_WINDOW(l->data);
    }
    g_list_free(tops);
    return found;
}

const platform::sim::SimElement* element_named(const platform::sim::SimElement& under,
                                               std::u16string_view name) {
    for (const auto& child : under.children()) {
        if (child->name == name)
            return child.get();
        if (const auto* found = element_named(*child, name))
            return found;
    }
    return nullptr;
}

// The readings EXACT's perio page shows in a row of its view of the saved chart, read back
// from the simulated screen: a cell's bar height gives its reading, nothing a cell without.
std::vector<std::optional<int>> shown_readings(const capture::screenshot::RgbaImage& screen,
                                               platform::Rect row, std::size_t cells) {
    namespace exact = platform::sim::exact;
    std::vector<std::optional<int>> readings;
    const int width = (row.right - row.left) / static_cast<int>(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const int x = row.left + width * static_cast<int>(i) + width / 2;
        int bar = 0;
        for (int y = row.bottom - 1; y >= row.top; --y) {
            const std::size_t at = (static_cast<std::size_t>(y) * screen.width + x) * 4;
            if (x < 0 || y < 0 || at + 2 >= screen.pixels.size() ||
                screen.pixels[at] != exact::READING_BAR.r ||
                screen.pixels[at + 1] != exact::READING_BAR.g ||
                screen.pixels[at + 2] != exact::READING_BAR.b)
                break;
            ++bar;
        }
        if (bar == 0)
            readings.push_back(std::nullopt);
        else
            readings.push_back((bar - exact::READING_BAR_BASE) / exact::READING_BAR_STEP);
    }
    return readings;
}

// Readings typed into EXACT since the input log was cleared: each is one digit.
int typed_cells(const platform::sim::SimDesktop& desktop) {
    int n = 0;
    for (char c : desktop.typed_text())
        n += c >= '0' && c <= '9';
    return n;
}

// Pixels of a grab in the colour of a reading's bar (the view scales the screen, so near it).
std::size_t bar_pixels(const ScreenGrab& grab) {
    namespace exact = platform::sim::exact;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < grab.rgba.size(); i += 4)
        n += std::abs(grab.rgba[i] - exact::READING_BAR.r) < 24 &&
             std::abs(grab.rgba[i + 1] - exact::READING_BAR.g) < 24 &&
             std::abs(grab.rgba[i + 2] - exact::READING_BAR.b) < 24;
    return n;
}

// The phase of a probe that has printed its findings.
constexpr int DONE = 1000;

// A phase that only acts as a hand would, once, and goes on to `then`: its row in a step
// function's table stands for a case of one call. The function does its row before its switch,
// whose cases are the phases with logic of their own.
struct Act {
    enum Kind { CLICK, PRESS, FILL, WAIT } kind;
    int phase;
    std::string_view window;  // CLICK's
    std::string_view target;  // CLICK's selector, PRESS's button, FILL's field id
    std::string_view text;    // CLICK's label or text, FILL's keys, WAIT's marker
    int then;
};
// Each row maker takes the arguments of the call it stands for: click those of real_click, press
// those of click_when_enabled, fill those of real_fill, wait_for those of wait_text.
constexpr Act click(int phase, std::string_view window, std::string_view selector,
                    std::string_view text, int then) {
    return {Act::CLICK, phase, window, selector, text, then};
}
constexpr Act press(int phase, std::string_view label, int then) {
    return {Act::PRESS, phase, {}, label, {}, then};
}
constexpr Act fill(int phase, std::string_view field_id, std::string_view text, int then) {
    return {Act::FILL, phase, {}, field_id, text, then};
}
constexpr Act wait_for(int phase, std::string_view marker, int then) {
    return {Act::WAIT, phase, {}, {}, marker, then};
}

// What a phase waits to see once the recording has been heard, null for a phase whose wait
// hears nothing.
const char* heard_in(int phase) {
    switch (phase) {
        case 33:
        case 68:
            return "the caption of the dictation heard after \"Start Perio Mode\"";
        case 72:
            return "the caption of the dictation heard after \"Restart Perio Mode\"";
        case 143:
            return "a caption of what was heard";
        default:
            return nullptr;
    }
}

struct Probe {
    std::shared_ptr<shell::gtk::GtkHost> host;
    std::shared_ptr<shell::App> app;
    std::string out_dir;
    bool check_overlay = false;
    bool expect_transparent = false;
    bool welcome = false;  // check the real page's welcome and the addresses it was given
    std::string sign_in_email;
    bool chart = false;  // after signing in, dictate a perio chart in an appointment
    bool real_onboarding = false;
    bool real_chart = false;
    bool returning = false;  // signed in before: the page must go straight home
    bool context_menu = false;
    bool failing_opener = false;  // the welcome's Terms link, with an opener that fails
    // With --refused-chunk: the page's files as the host serves them, first without that chunk.
    std::string refused_chunk;
    const shell::EmbeddedAssets* packaged = nullptr;
    std::vector<shell::AssetEntry> without_chunk;
    shell::EmbeddedAssets served;
    double audio_seconds = -1;    // the recording's true length, when the player is checked
    bool recordings = false;      // a returning user records a muted and a resumed appointment
    bool kept_recording = false;  // records 20 s, then waits to be ended
    std::string kept_finished;    // the appointment a Kelm that was ended left, on the next start
    std::string kept_caption;     // the words shown when Kelm was ended
    int sending_looks = 0;        // looks at its Summary saying the appointment is being sent
    double mark_ms = -1;          // a moment on the page's clock the recording phases wait from
    json::Object recorded;        // what each recording lasted, by the page's clock
    std::size_t full_run_inputs = 0;  // what the first chart typed into EXACT
    // The overlay as the screen showed it when the first chart's first input reached EXACT.
    std::atomic<bool> grab_at_next_input{false};
    std::mutex grab_mutex;
    std::optional<ScreenGrab> grab_at_first_input;
    // The view of the simulated desktop as the X server showed it while the first chart was
    // typed: its bar pixels at each look, or -1 when it was not on screen.
    std::vector<long> view_bars_during_fill;
    guint view_watch = 0;
    bool view_over_overlay = false;         // seen over the overlay's window during that fill
    bool view_over_overlay_unread = false;  // a look at that which the X server did not answer
    bool then_chart = false;                // a new user, once onboarded, dictates a chart too
    // Another client looks at the overlay's window from the moment it is asked for until the
    // card has been read: a frame mostly white is the page's background before its card.
    std::thread overlay_watch;
    std::atomic<bool> watching_overlay{false};
    std::atomic<int> overlay_frames{0};
    std::atomic<int> white_overlay_frames{0};
    // With --first-frames another client looks at the main window from before it is opened until
    // a look shows the page: a look of one flat colour before it is the window shown blank.
    bool first_frames = false;
    std::thread main_frame_watch;
    std::atomic<bool> watching_main{false};
    std::atomic<bool> main_page_seen{false};
    std::atomic<int> main_looks{0};
    std::atomic<int> black_main_looks{0};
    std::atomic<int> white_main_looks{0};
    std::atomic<long> main_blank_ms{0};  // from the first look on screen to the page
    void watch_main_frames();
    void first_frames_step();
    int cells_at_click = -1;         // chart cells typed when the click on X landed
    double dictations_at_wait = -1;  // dictations the page had heard when perio (re)started
    double dictations_seen = -1;     // the page's count at the last look
    std::string caption_seen;        // the caption at the last look
    std::string perio_button_seen;   // and the perio mode button's label
    // What the speech stand-in says it was sent and answered (GET /control/sessions), read on a
    // thread of its own so that a slow stand-in holds up no look at the page.
    std::thread speech_poll;
    std::atomic<bool> speech_polling{false};
    std::mutex speech_mutex;
    std::string speech_report;  // the last answer's body, "" before one
    std::string speech_error;   // why the last read failed, "" when it did not
    std::chrono::steady_clock::time_point speech_read_at;
    void poll_speech();
    // A wait on what the page shows once the recording has been heard: it follows the audio
    // the stand-in takes and what it answers, not the time that passes.
    struct HeardWait {
        std::chrono::steady_clock::time_point began;
        bool based = false;  // the stand-in's figures at the start were read
        double audio_at_start = 0;
        std::size_t answered_at_start = 0;
        double audio = 0;  // the last figures read
        std::size_t answered = 0, sessions = 0;
        std::uint64_t frames = 0, bytes = 0;
        std::string last_answer;  // the last text it answered, with the audio's second then
        std::chrono::steady_clock::time_point audio_moved_at;
    };
    std::optional<HeardWait> heard_wait;
    // Whether this wait may go on; fails the run, naming what was and was not heard, when not.
    bool heard_wait_goes_on(const std::string& what);
    void give_up(const std::string& why);
    // What this wait took, in time and in audio, among the findings.
    void note_heard();
    // Once the page has heard a dictation since it received the last real click, and shows it
    // as the caption.
    void dictation_shown(std::function<void()> then);
    std::function<void()> on_clicked;  // once, when real_click's click has been sent
    // With KELM_PROBE_CLICK_HOLD_MS, each real click reaches the X server only that long after
    // the probe has gone on, as a click that reaches the page late: a measure that takes a read
    // after the click as the click's time then fails. Clicks stay in order: the next one waits.
    int click_hold_ms = 0;
    bool click_held = false;
    // Sends an xdotool click of `button` at this point of the screen; `sent` runs once it has
    // been sent, at once when clicks are held.
    void send_click(int x, int y, const char* button, const std::string& name,
                    std::function<void()> sent);
    // The last real click's text, and how many clicks the page had received before it.
    std::string click_text;
    double clicks_before = 0;
    double landed_at = -1;  // the page's time of the last real click, once seen in this phase
    // Runs `then` with the page's time of the last real click, once the page has received it.
    void click_landed(std::function<void(double)> then);
    int typed_at = -1;  // when the keys of a field were typed, in this phase
    // With --keys-before-click, on the profile step: the rounds of four letters typed into one
    // field with the next one clicked at once, and what each left in both fields.
    bool keys_before_click = false;
    json::Array key_rounds;
    void keys_step();
    void refused_chunk_step();
    json::Value page_settings;  // what the host was given for the page, null when nothing
    json::Object findings;
    bool ok = true;
    int phase = 0;
    int waited = 0;
    bool busy = false;
    GtkWidget* backing = nullptr;

    // The scripted dictation: "upper buccal, seventeen to twenty-seven, three two three on each
    // tooth". EXACT's upper buccal row runs 18 to 11, then 21 to 28, three sites a tooth: its
    // cells from 17's first to 27's last must read 3 2 3 over and over, and nothing else may
    // hold a value.
    void check_dictated_chart(const platform::sim::exact::SavedChart& saved) {
        json::Array filled;
        for (const auto& [pane, cells] : saved.panes)
            for (std::size_t i = 0; i < cells.size(); ++i)
                if (cells[i].value)
                    filled.push_back(json::Array{json::Value(pane), json::Value(i),
                                                 json::Value(*cells[i].value)});
        findings["exact_filled"] = filled;
        bool as_dictated = filled.size() == 14 * 3;
        for (std::size_t k = 0; as_dictated && k < filled.size(); ++k) {
            const json::Array& cell = *filled[k].as_array();
            as_dictated = cell[0] == filled[0].as_array()->at(0) && cell[1] == json::Value(3 + k) &&
                          cell[2] == json::Value(k % 3 == 1 ? 2 : 3);
        }
        if (!as_dictated)
            fail("EXACT's chart is not the dictated one");
    }

    // EXACT's perio page, on the simulated screen, shows the saved chart as dictated; and the
    // demo's view of that screen, raised and read from the X server, shows the same picture.
    void check_shown_chart(std::function<void()> then);

    void fail(const std::string& what) {
        ok = false;
        json::Array a;
        if (auto* prev = findings.get("failures"))
            a = *prev->as_array();
        a.push_back(what);
        findings["failures"] = std::move(a);
    }
    void stop_overlay_watch() {
        watching_overlay = false;
        if (overlay_watch.joinable())
            overlay_watch.join();
    }
    void finish() {
        stop_overlay_watch();
        if (speech_poll.joinable())
            speech_poll.join();
        watching_main = false;
        if (main_frame_watch.joinable())
            main_frame_watch.join();
        findings["ok"] = ok;
        std::string text;
        json::Writer w(text);
        w.value(json::Value(findings));
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        (void)host->exit(ok ? 0 : 1);
        phase = DONE;
    }
    void eval(const std::string& label, const std::string& script,
              std::function<void(json::Value)> then) {
        busy = true;
        host->evaluate(label, script, [this, then](Result<std::string> r) {
            busy = false;
            json::Value v;
            if (r.ok()) {
                if (auto p = json::parse(*r); p.ok())
                    v = std::move(p).value();
            }
            then(std::move(v));
        });
    }
    bool save_png(const std::string& name, int w, int h, const std::vector<std::uint8_t>& rgba) {
        capture::screenshot::RgbaImage img{static_cast<std::uint32_t>(w),
                                           static_cast<std::uint32_t>(h), rgba};
        for (std::size_t i = 3; i < img.pixels.size(); i += 4)
            img.pixels[i] = 255;
        auto png = capture::screenshot::encode_png(img);
        if (!png.ok())
            return false;
        std::filesystem::create_directories(out_dir);
        std::ofstream(out_dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
        return true;
    }

    // Snapshots the main window into a PNG; fails when it is blank.
    void shoot(const std::string& name, std::function<void()> then) {
        busy = true;
        host->snapshot("main", [this, name, then](Result<shell::gtk::Snapshot> s) {
            busy = false;
            if (!s.ok()) {
                fail(name + ": snapshot failed: " + s.error());
                then();
                return;
            }
            std::set<std::uint32_t> colours;
            for (std::size_t i = 0; i + 3 < s->rgba.size() && colours.size() < 1000; i += 4 * 7)
                colours.insert((s->rgba[i] << 16) | (s->rgba[i + 1] << 8) | s->rgba[i + 2]);
            findings[name] = json::Object{{"width", s->width},
                                          {"height", s->height},
                                          {"colours", static_cast<std::uint64_t>(colours.size())}};
            if (colours.size() < 8)
                fail(name + ": the window's snapshot is blank");
            save_png(name + ".png", s->width, s->height, s->rgba);
            then();
        });
    }
    // The page's visible text, as one string ("" before there is a body).
    void page_text(std::function<void(std::string)> then) {
        eval("main", "document.body ? document.body.innerText : ''",
             [then](json::Value v) { then(v.is_string() ? *v.as_string() : std::string()); });
    }
    void next(int p) {
        if (p != phase)
            std::fprintf(stderr, "probe: phase %d\n", p);
        phase = p;
        waited = 0;
        typed_at = -1;
        heard_wait.reset();
        dictations_at_wait = -1;
        landed_at = -1;
    }

    void step();
    void sign_in_step();
    void audio_step();
    void recording_step();
    void kept_step();
    void note_kept_unsent();
    void chart_step();
    void real_step();
    // Does this phase's row of `table`, if it has one; whether it had.
    bool act(std::span<const Act> table);
    // Clicks, with the X pointer, the centre of the first shown element of `selector` in
    // window `label` whose label or text is (or, with a trailing '*', begins with) `text`, once
    // it is enabled; then goes on to phase `then`.
    void real_click(const std::string& label, const std::string& selector, const std::string& text,
                    int then, const char* button = "1");
    // Where the point [x, y] of window `label`'s page lies on the screen; nullopt while the
    // window is not placed.
    std::optional<std::pair<int, int>> screen_point(const std::string& label, const json::Array& p);
    // Whether a click at this point of the screen would reach window `label`; where another
    // window stands there the probe fails, naming the click, and ends.
    bool lands_on(const std::string& label, const std::string& click, int x, int y) {
        const std::string other = in_front_of(label, x, y);
        if (other.empty())
            return true;
        fail("the click on \"" + click + "\" would land on " + other + ", not on the window `" +
             label + "`");
        finish();
        return false;
    }
    // The view of the simulated desktop, as the X server showed it through the first chart's
    // fill, must have shown the chart going in.
    void check_view_filled();
    // Clicks an input field, then types `text` into it with the keyboard.
    void real_fill(const std::string& field_id, const std::string& text, int then);
    // Goes on to `then` once the page's text holds `marker`.
    void wait_text(const std::string& marker, int then);
    // Clicks `label` once it is enabled, then goes on to phase `then`.
    void click_when_enabled(const std::string& label, int then);
};

std::string js_text(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.string(text);
    return out;
}

// "absent", "disabled" or "enabled": the page's button whose text is `label`.
std::string button_state(std::string_view label) {
    return "(function(l){var b=[].slice.call(document.querySelectorAll('button')).find("
           "function(b){return b.textContent.trim()===l;});return !b?'absent':b.disabled?"
           "'disabled':'enabled';})(" +
           js_text(label) + ")";
}

// Clicks the page's button whose text is `label`, as a user's click would reach React.
std::string click_button(std::string_view label) {
    return "(function(l){var b=[].slice.call(document.querySelectorAll('button')).find("
           "function(b){return b.textContent.trim()===l;});if(!b)return false;b.click();"
           "return true;})(" +
           js_text(label) + ")";
}

// Starts xdotool with these arguments; `done` runs on the main thread when it has ended, with
// whether it succeeded. The loop keeps running meanwhile: the host must read the X events that
// xdotool makes while it makes them.
void spawn(const std::vector<std::string>& args, std::function<void(bool)> done) {
    std::vector<gchar*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, nullptr)) {
        done(false);
        return;
    }
    auto* then = new std::function<void(bool)>(std::move(done));
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> f(
                static_cast<std::function<void(bool)>*>(data));
            g_spawn_close_pid(child);
            (*f)(g_spawn_check_wait_status(status, nullptr));
        },
        then);
}

void xdotool(std::vector<std::string> args, std::function<void(bool)> done) {
    args.insert(args.begin(), "xdotool");
    spawn(args, std::move(done));
}

// The centre of an element in the page (CSS pixels of the view), whether it is enabled and
// nothing of the page stands over that centre (a dialog's backdrop fading out takes a click);
// null when no such element is shown.
std::string locate(std::string_view selector, std::string_view text) {
    return "(function(sel,t){var pre=t.endsWith('*');if(pre)t=t.slice(0,-1);"
           "var el=[].slice.call(document.querySelectorAll(sel)).find(function(e){"
           "var r=e.getBoundingClientRect();if(!r.width||!r.height)return false;"
           "var l=(e.getAttribute('aria-label')||'').trim(),x=(e.textContent||'').trim();"
           "return !t||l===t||x===t||(pre&&(l.indexOf(t)===0||x.indexOf(t)===0));});"
           "if(!el)return null;"
           "var r=el.getBoundingClientRect(),x=r.left+r.width/2,y=r.top+r.height/2,"
           "h=document.elementFromPoint(x,y);return [x,y,!el.disabled&&!!h&&el.contains(h)];})(" +
           js_text(selector) + "," + js_text(text) + ")";
}

// The context menu the host shows now (its GTK menu, mapped on the screen), or null.
GtkWidget* shown_context_menu() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = child;
    }
    g_list_free(tops);
    return found;
}

constexpr const char* INSTALL = R"JS((function(){
  var b = window.__KELM_BRIDGE__;
  if (!b || !window.webkit || !window.webkit.messageHandlers.kelm) return false;
  window.__probe = {answers: {}, events: []};
  var orig = b.receive;
  b.receive = function (m) {
    try {
      var o = typeof m === "string" ? JSON.parse(m) : m;
      if (o.kind === "answer" && o.id >= 900000) window.__probe.answers[o.id] = o;
      if (o.kind === "event" && o.event === "probe:ping") window.__probe.events.push(o.payload);
    } catch (e) {}
    return orig.call(b, m);
  };
  // Final results of the scripted dictation that reach the page's speech sockets, so that a
  // dictation can be known to have been heard after a given moment.
  window.__probe.dictations = 0;
  window.__probe.heardAt = [];
  var heard = function (ev) {
    if (typeof ev.data === "string" && ev.data.indexOf("three two three") >= 0 &&
        ev.data.indexOf('"is_final":true') >= 0) {
      window.__probe.dictations++;
      window.__probe.heardAt.push(performance.now());
    }
  };
  // Each click as the page receives it, before the page's own handlers: when, and the label and
  // text of what it reached. A probe's read after xdotool returns may run before the click lands.
  window.__probe.clicks = [];
  window.addEventListener("click", function (e) {
    var el = e.target && e.target.closest &&
      e.target.closest("button,a,input,[role],[data-appointment-id]");
    window.__probe.clicks.push([performance.now(),
      el ? (el.getAttribute("aria-label") || "").trim() : "",
      el ? (el.textContent || "").trim() : ""]);
  }, true);
  var add = WebSocket.prototype.addEventListener;
  var counted = function (ws) { if (!ws.__probeHeard) { ws.__probeHeard = true; add.call(ws, "message", heard); } };
  WebSocket.prototype.addEventListener = function (type) { counted(this); return add.apply(this, arguments); };
  var onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, "onmessage");
  Object.defineProperty(WebSocket.prototype, "onmessage", {
    configurable: true,
    get: function () { return onmessage.get.call(this); },
    set: function (f) { counted(this); onmessage.set.call(this, f); },
  });
  var post = function (t) { window.webkit.messageHandlers.kelm.postMessage(JSON.stringify(t)); };
  post({kind: "invoke", id: 900001, cmd: "plugin:event|listen", args: {event: "probe:ping", target: {kind: "Any"}}});
  post({kind: "invoke", id: 900002, cmd: "check_exact_status", args: {}});
  post({kind: "invoke", id: 900003, cmd: "plugin:window|set_title", args: {title: "x"}});
  return true;
})())JS";

// Notes in the main page each run's end (workflow:complete) from now on.
constexpr const char* WATCH_RUN_ENDS = R"JS((function(){
  var b = window.__KELM_BRIDGE__, orig = b.receive;
  window.__probe.runEnds = [];
  b.receive = function (m) {
    try {
      var o = typeof m === "string" ? JSON.parse(m) : m;
      if (o.kind === "event" && o.event === "workflow:complete") window.__probe.runEnds.push(o.payload);
    } catch (e) {}
    return orig.call(b, m);
  };
  return true;
})())JS";

void Probe::check_shown_chart(std::function<void()> then) {
    namespace exact = platform::sim::exact;
    auto* desktop = platform::sim::demo_desktop();
    const auto* exact_app = platform::sim::demo_exact();
    const auto* view =
        exact_app ? element_named(desktop->root(exact_app->main_window()), exact::SAVED_CHART_VIEW)
                  : nullptr;
    auto saved_screen = capture::screenshot::capture_screen();
    if (!view || !saved_screen.ok()) {
        fail("EXACT's perio page shows no saved chart");
        return then();
    }
    // The upper buccal row, second from the top: 17 to 27 read 3 2 3 each, 18 and 28 nothing.
    const platform::Rect at = desktop->screen_bounds(*view);
    const int top = at.top + exact::SAVED_ROW_PITCH;
    const auto shown =
        shown_readings(*saved_screen, {at.left, top, at.right, top + exact::SAVED_ROW_HEIGHT}, 48);
    json::Array seen;
    bool as_dictated = true;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        seen.push_back(shown[i] ? json::Value(*shown[i]) : json::Value());
        const bool dictated = i >= 3 && i < 45;
        as_dictated = as_dictated && shown[i].has_value() == dictated &&
                      (!dictated || *shown[i] == (i % 3 == 1 ? 2 : 3));
    }
    findings["exact_shows_upper_buccal"] = seen;
    if (!as_dictated)
        fail("EXACT's perio page does not show the dictated chart");

    if (!toplevel_titled(DESKTOP_VIEW_TITLE)) {
        fail("no view of the simulated desktop");
        return then();
    }
    // Once it has drawn a capture taken after the save, where the program put it: nothing here
    // raises it, and the run's end has brought the main window forward by now.
    busy = true;
    g_timeout_add(
        1500,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<std::pair<Probe*, std::function<void()>>*>(data);
            std::unique_ptr<std::pair<Probe*, std::function<void()>>> owned(self);
            Probe& probe = *self->first;
            probe.busy = false;
            const ScreenGrab grab = grab_from_screen(DESKTOP_VIEW_TITLE);
            auto screen = capture::screenshot::capture_screen();
            if (!grab.shown || !screen.ok()) {
                probe.fail("the view of the simulated desktop is not on screen");
                self->second();
                return G_SOURCE_REMOVE;
            }
            probe.save_png("exact-view.png", grab.width, grab.height, grab.rgba);
            // The view scales the whole screen into its window, centred: each of its pixels
            // against the screen's pixel under it.
            const double scale =
                std::min(double(grab.width) / screen->width, double(grab.height) / screen->height);
            const double ox = (grab.width - screen->width * scale) / 2;
            const double oy = (grab.height - screen->height * scale) / 2;
            std::uint64_t difference = 0, compared = 0;
            for (int y = 0; y < grab.height; ++y)
                for (int x = 0; x < grab.width; ++x) {
                    const int sx = static_cast<int>((x + 0.5 - ox) / scale);
                    const int sy = static_cast<int>((y + 0.5 - oy) / scale);
                    if (sx < 0 || sy < 0 || sx >= int(screen->width) || sy >= int(screen->height))
                        continue;
                    const std::size_t s = (std::size_t(sy) * screen->width + sx) * 4;
                    const std::size_t g = (std::size_t(y) * grab.width + x) * 4;
                    for (int c = 0; c < 3; ++c)
                        difference += std::abs(int(screen->pixels[s + c]) - int(grab.rgba[g + c]));
                    compared += 3;
                }
            const double mean = compared ? double(difference) / compared : 255;
            probe.findings["exact_view"] = json::Object{
                {"width", grab.width}, {"height", grab.height}, {"mean_difference", mean}};
            if (compared == 0 || mean > 8)
                probe.fail("the view of the simulated desktop does not show its screen");
            self->second();
            return G_SOURCE_REMOVE;
        },
        new std::pair<Probe*, std::function<void()>>(this, std::move(then)));
}

void Probe::check_view_filled() {
    if (!view_watch)
        return;
    g_source_remove(std::exchange(view_watch, 0));
    json::Array seen;
    for (long bars : view_bars_during_fill)
        seen.push_back(json::Value(static_cast<std::int64_t>(bars)));
    findings["view_bars_during_fill"] = seen;
    // Where the screen has no room beside the main window the view comes up once EXACT's chart
    // dialog is open, so the first looks may find it not yet shown; from then on it stays.
    auto bars = std::span(view_bars_during_fill);
    while (!bars.empty() && bars.front() == -1)
        bars = bars.subspan(1);
    if (bars.size() < 2 || std::ranges::count(bars, -1) > 0 || bars.back() <= bars.front())
        fail("the view of the simulated desktop was not seen filling on the screen");
    if (view_over_overlay)
        fail("the view of the simulated desktop stood over the progress overlay during the fill");
    if (view_over_overlay_unread)
        fail(
            "the X server could not say whether the view of the simulated desktop stood over the "
            "progress overlay during the fill");
}

void Probe::dictation_shown(std::function<void()> then) {
    // Counted from the click as the page received it, not from a look after xdotool returned.
    click_landed([this, then](double clicked) {
        eval("main",
             "[(window.__probe||{}).dictations,(function(){"
             "var c=document.querySelector('[data-slot=session-caption]');return "
             "c?c.innerText:'';})(),"
             "[].slice.call(document.querySelectorAll('button')).map(function(b){"
             "return b.textContent.trim();}).filter(function(t){return /Perio/.test(t);}).join(),"
             "((window.__probe||{}).heardAt||[]).filter(function(t){return t<=" +
                 std::to_string(clicked) + ";}).length]",
             [this, then](json::Value v) {
                 const json::Array* look = v.as_array();
                 if (!look || look->size() != 4 || !(*look)[0].as_f64())
                     return;
                 dictations_seen = *(*look)[0].as_f64();
                 const std::string* caption = (*look)[1].as_string();
                 caption_seen = caption ? *caption : "";
                 const std::string* button = (*look)[2].as_string();
                 perio_button_seen = button ? *button : "";
                 dictations_at_wait = (*look)[3].as_f64().value_or(0);
                 if (dictations_seen <= dictations_at_wait ||
                     caption_seen.find("three two three") == std::string::npos)
                     return;
                 findings["caption"] = caption_seen;
                 note_heard();
                 then();
             });
    });
}

void Probe::note_heard() {
    if (!heard_wait)
        return;
    const HeardWait& w = *heard_wait;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w.began).count();
    json::Object heard{{"seconds", std::round(wall * 10) / 10}};
    if (w.based) {
        heard["audio_seconds"] = std::round((w.audio - w.audio_at_start) * 10) / 10;
        heard["answered"] = static_cast<std::uint64_t>(w.answered - w.answered_at_start);
    }
    findings["heard_in_phase_" + std::to_string(phase)] = std::move(heard);
}

void Probe::give_up(const std::string& why) {
    fail(why);
    // What the window showed then, for whoever reads the failure.
    const int stuck = phase;
    phase = 99;
    shoot("timed-out-" + std::to_string(stuck), [this] { finish(); });
}

// The speech stand-in's address, from the page's settings; "" when it has none.
std::string speech_stand_in(const json::Value& settings) {
    const json::Object* object = settings.as_object();
    const json::Value* origin = object ? object->get("speechOrigin") : nullptr;
    std::string url = origin && origin->is_string() ? *origin->as_string() : "";
    if (url.starts_with("ws"))
        url.replace(0, 2, "http");
    return url;
}

void Probe::poll_speech() {
    using namespace std::chrono;
    if (speech_polling || steady_clock::now() - speech_read_at < milliseconds(500))
        return;
    if (speech_poll.joinable())
        speech_poll.join();
    const std::string base = speech_stand_in(page_settings);
    if (base.empty()) {
        speech_error = "no speech stand-in in the page's settings (KELM_PAGE_SETTINGS)";
        speech_read_at = steady_clock::now();
        return;
    }
    speech_polling = true;
    speech_poll = std::thread([this, base] {
        net::http::Request request;
        request.url = base + "/control/sessions";
        request.timeouts = {2000, 5000};
        auto answer = net::http::new_client()->get(request);
        std::lock_guard lock(speech_mutex);
        if (answer.ok() && answer->success()) {
            speech_report = answer->body;
            speech_error.clear();
        } else {
            speech_error =
                answer.ok() ? "status " + std::to_string(answer->status) : answer.error();
        }
        speech_read_at = steady_clock::now();
        speech_polling = false;
    });
}

// How much audio the recording must bring the stand-in, past the wait's start, for what the
// wait asks: it answers every 4 s of audio, so this is many answers past it.
constexpr double HEARD_AUDIO_LIMIT_S = 60;
// The stand-in taking no more audio for this long ends the wait too: the recorder stopped.
constexpr int HEARD_STALL_S = 120;
// And whatever the audio does, no wait lasts longer than this.
constexpr int HEARD_WALL_S = 300;

bool Probe::heard_wait_goes_on(const std::string& what) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!heard_wait)
        heard_wait = HeardWait{.began = now, .audio_moved_at = now};
    HeardWait& w = *heard_wait;
    poll_speech();
    std::string report, error;
    steady_clock::time_point read_at;
    {
        std::lock_guard lock(speech_mutex);
        report = speech_report;
        error = speech_error;
        read_at = speech_read_at;
    }
    // The figures of every session, read after the wait began.
    if (read_at > w.began && error.empty()) {
        auto parsed = json::parse(report);
        const json::Object* top = parsed.ok() ? parsed->as_object() : nullptr;
        const json::Value* sessions = top ? top->get("sessions") : nullptr;
        if (sessions && sessions->as_array()) {
            double audio = 0;
            std::size_t answered = 0;
            std::uint64_t frames = 0, bytes = 0;
            std::string last;
            for (const auto& session : *sessions->as_array()) {
                const json::Object* o = session.as_object();
                if (!o)
                    continue;
                auto number = [o](const char* name) {
                    const json::Value* v = o->get(name);
                    return v ? v->as_f64().value_or(0) : 0.0;
                };
                audio += number("audioSeconds");
                frames += static_cast<std::uint64_t>(number("frames"));
                bytes += static_cast<std::uint64_t>(number("bytes"));
                if (const json::Value* list = o->get("answered"); list && list->as_array()) {
                    answered += list->as_array()->size();
                    if (!list->as_array()->empty()) {
                        const json::Object* a = list->as_array()->back().as_object();
                        const json::Value* text = a ? a->get("transcript") : nullptr;
                        const json::Value* at = a ? a->get("audioSeconds") : nullptr;
                        char second[32];
                        std::snprintf(second, sizeof second, "%.1f",
                                      at ? at->as_f64().value_or(0) : 0.0);
                        last = "\"" + (text && text->is_string() ? *text->as_string() : "") +
                               "\" at " + second + " s of its session's audio";
                    }
                }
            }
            if (!w.based) {
                w.based = true;
                w.audio_at_start = audio;
                w.answered_at_start = answered;
            }
            if (audio > w.audio)
                w.audio_moved_at = now;
            w.audio = audio;
            w.answered = answered;
            w.sessions = sessions->as_array()->size();
            w.frames = frames;
            w.bytes = bytes;
            w.last_answer = last;
        }
    }
    const double heard = w.based ? w.audio - w.audio_at_start : 0;
    const auto wall = duration_cast<seconds>(now - w.began).count();
    std::string over;
    if (heard > HEARD_AUDIO_LIMIT_S)
        over = "after " + std::to_string(static_cast<int>(heard)) + " s of audio";
    else if (now - w.audio_moved_at > seconds(HEARD_STALL_S))
        over = "with no audio taken for " + std::to_string(HEARD_STALL_S) + " s";
    else if (wall > HEARD_WALL_S)
        over = "in " + std::to_string(HEARD_WALL_S) + " s";
    if (over.empty())
        return true;
    char figures[320];
    std::snprintf(figures, sizeof figures,
                  "the speech stand-in took %.1f s of audio since its first report in this wait "
                  "(%.1f s in all: %llu frames, %llu bytes, over %zu session(s)) and answered %zu "
                  "results since",
                  heard, w.audio, static_cast<unsigned long long>(w.frames),
                  static_cast<unsigned long long>(w.bytes), w.sessions,
                  w.based ? w.answered - w.answered_at_start : 0);
    std::string text = "phase " + std::to_string(phase) + ": " + what + " did not come " + over +
                       ": " + (w.based ? figures : "the speech stand-in's figures were never read");
    if (w.based)
        text += w.last_answer.empty() ? " (none ever)" : " (its last " + w.last_answer + ")";
    if (!error.empty())
        text += "; its last read failed: " + error;
    if (landed_at < 0)
        text += "; the page never received the click on \"" + click_text + "\"";
    else if (dictations_seen >= 0)
        text +=
            "; the page got " +
            std::to_string(static_cast<int>(dictations_seen - std::max(0.0, dictations_at_wait))) +
            " dictations since the click";
    const auto shown = caption_seen.find_last_not_of(" \n");
    text += "; the caption shows \"" + caption_seen.substr(0, shown + 1) + "\"";
    if (!perio_button_seen.empty())
        text += "; the perio button reads \"" + perio_button_seen + "\"";
    give_up(text);
    return false;
}

void Probe::click_when_enabled(const std::string& label, int then) {
    eval("main", button_state(label), [this, label, then](json::Value state) {
        if (state != json::Value("enabled"))
            return;
        eval("main", click_button(label), [this, then](json::Value) { next(then); });
    });
}

void Probe::step() {
    if (busy || phase >= DONE)
        return;
    ++waited;
    if (const char* what = heard_in(phase)) {
        if (!heard_wait_goes_on(what))
            return;
    } else if (waited > 600) {  // 60 s
        give_up("timed out in phase " + std::to_string(phase));
        return;
    }
    switch (phase) {
        case 0:
            eval("main", "document.readyState === 'complete' && !!window.__KELM_BRIDGE__",
                 [this](json::Value v) {
                     if (v == json::Value(true)) {
                         findings["page_title"] = nullptr;
                         phase = 1;
                     }
                 });
            break;
        case 1:
            eval("main", "document.title", [this](json::Value v) { findings["page_title"] = v; });
            eval("main", INSTALL, [this](json::Value v) {
                if (v == json::Value(true))
                    phase = 2;
                else
                    fail("the probe could not reach the page's bridge");
            });
            break;
        case 2:
            eval("main", "JSON.stringify(window.__probe.answers)", [this](json::Value v) {
                auto answers = v.is_string() ? json::parse(*v.as_string()) : json::parse("{}");
                if (!answers.ok() || answers->size() < 3)
                    return;
                const json::Value& a = *answers;
                findings["listen_answered"] = a["900001"]["ok"];
                findings["exact_status"] = a["900002"]["value"];
                findings["ungranted_refused"] = a["900003"]["ok"] == json::Value(false);
                findings["ungranted_error"] = a["900003"]["error"];
                if (a["900001"]["ok"] != json::Value(true))
                    fail("plugin:event|listen was not answered with success");
                if (a["900002"]["value"]["is_running"] != json::Value(true))
                    fail("check_exact_status did not see EXACT");
                if (a["900003"]["ok"] != json::Value(false))
                    fail("an ungranted command was not refused");
                (void)app->handle().emit("probe:ping", json::Object{{"n", 1}});
                phase = 3;
            });
            break;
        case 3:
            eval("main", "window.__probe.events.length", [this](json::Value v) {
                if (v.as_f64().value_or(0) >= 1) {
                    findings["event_received"] = true;
                    phase = 4;
                }
            });
            break;
        case 4:
            eval("main",
                 "(function(){var w = window.open('https://example.invalid/');"
                 "window.location.href = 'https://example.invalid/'; return w === null;})()",
                 [this](json::Value v) {
                     findings["new_window_refused"] = v;
                     if (v != json::Value(true))
                         fail("the page opened a new window");
                     waited = 0;
                     phase = 5;
                 });
            break;
        case 5:
            if (waited < 10)  // give a refused navigation time to show itself
                break;
            eval("main", "window.location.origin", [this](json::Value v) {
                findings["origin_after_navigation"] = v;
                if (v != json::Value("kelm://localhost"))
                    fail("the page navigated away from its origin");
                phase = returning ? 40 : welcome ? 20 : 6;
            });
            break;
        case 6:
            shoot("main-window", [this] { phase = 7; });
            break;
        case 7:
            if (!refused_chunk.empty()) {
                next(190);
                break;
            }
            if (real_onboarding || real_chart || context_menu || failing_opener) {
                next(failing_opener ? 86 : context_menu ? 90 : 40);
                break;
            }
            if (!sign_in_email.empty()) {
                next(21);
                break;
            }
            if (welcome) {
                if (first_frames)
                    next(39);
                else
                    finish();
                break;
            }
            if (!check_overlay) {
                finish();
                break;
            }
            // The compositing manager, started just before, may not have taken the screen yet.
            if (expect_transparent && !gdk_screen_is_composited(gdk_screen_get_default()))
                break;
            {
                // A magenta window under the overlay shows whether the overlay lets it through.
                backing = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_set_decorated(GTK_WINDOW(backing), FALSE);
                gtk_window_move(GTK_WINDOW(backing), 1920 - 460, 0);
                gtk_window_set_default_size(GTK_WINDOW(backing), 460, 140);
                GtkCssProvider* css = gtk_css_provider_new();
                gtk_css_provider_load_from_data(css, "window { background: #ff00ff; }", -1,
                                                nullptr);
                gtk_style_context_add_provider(gtk_widget_get_style_context(backing),
                                               GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
                g_object_unref(css);
                gtk_widget_show_all(backing);
                watching_overlay = true;
                overlay_watch = std::thread([this] {
                    while (watching_overlay) {
                        const ScreenGrab grab = grab_from_screen("Kelm Progress");
                        if (grab.shown) {
                            std::size_t white = 0;
                            for (std::size_t i = 0; i + 2 < grab.rgba.size(); i += 4)
                                white += grab.rgba[i] > 235 && grab.rgba[i + 1] > 235 &&
                                         grab.rgba[i + 2] > 235;
                            ++overlay_frames;
                            if (white * 10 > grab.rgba.size() / 4 * 3)
                                ++white_overlay_frames;
                        }
                        // A look every few frames of a 60 Hz screen.
                        std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    }
                });
                auto r = commands::workflow::open_progress_overlay(app->handle(), "Probe run", 3,
                                                                   "probe-execution");
                if (!r.ok()) {
                    fail("overlay: " + r.error());
                    finish();
                    break;
                }
                waited = 0;
                phase = 8;
            }
            break;
        case 8:
            eval("progress-overlay",
                 "document.readyState === 'complete' ? [getComputedStyle(document.documentElement)"
                 ".backgroundColor, getComputedStyle(document.body).backgroundColor, "
                 "document.body.className] : null",
                 [this](json::Value v) {
                     if (v.is_array()) {
                         findings["overlay_page_backgrounds"] = v;
                         waited = 0;
                         phase = 9;
                     }
                 });
            break;
        case 9: {
            if (waited < 20)  // the compositor needs a moment after the page paints
                break;
            GdkWindow* root = gdk_get_default_root_window();
            const int x = 1920 - 360 - 16, y = 16, w = 360, h = 96;
            GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, x, y, w, h);
            if (!pb) {
                fail("the screen could not be captured");
                finish();
                break;
            }
            const int n = gdk_pixbuf_get_n_channels(pb);
            const int stride = gdk_pixbuf_get_rowstride(pb);
            const guchar* px = gdk_pixbuf_get_pixels(pb);
            auto at = [&](int cx, int cy) {
                const guchar* p = px + cy * stride + cx * n;
                return json::Array{json::Value(p[0]), json::Value(p[1]), json::Value(p[2])};
            };
            auto magenta = [&](int cx, int cy) {
                const guchar* p = px + cy * stride + cx * n;
                return p[0] > 200 && p[1] < 80 && p[2] > 200;
            };
            std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx)
                    for (int c = 0; c < 3; ++c)
                        rgba[(static_cast<std::size_t>(yy) * w + xx) * 4 + c] =
                            px[yy * stride + xx * n + c];
            save_png("overlay.png", w, h, rgba);
            const bool margin_clear = magenta(1, 48) && magenta(w - 2, 48);
            const bool card_drawn = !magenta(w / 2, 20);
            findings["overlay_margin_pixel"] = at(1, 48);
            findings["overlay_card_pixel"] = at(w / 2, 20);
            findings["overlay_transparent"] = margin_clear && card_drawn;
            g_object_unref(pb);
            // A loaded machine's compositor may show the first frames opaque: look again.
            if (expect_transparent && !(margin_clear && card_drawn) && waited < 300)
                break;
            if (expect_transparent && !(margin_clear && card_drawn))
                fail("the overlay is not see-through around its card");
            stop_overlay_watch();
            findings["overlay_frames_seen"] = overlay_frames.load();
            findings["overlay_white_frames"] = white_overlay_frames.load();
            if (white_overlay_frames > 0)
                fail("the overlay showed a white frame before its card");
            finish();
            break;
        }
        case 39:
            first_frames_step();
            break;
        default:
            if (phase >= 110 && phase < 140)
                recording_step();
            else if (phase >= 140 && phase < 170)
                kept_step();
            else if (phase >= 170 && phase < 180)
                keys_step();
            else if (phase >= 190 && phase < 200)
                refused_chunk_step();
            else if (phase >= 40)
                real_step();
            else if (phase >= 10 && phase < 20)
                audio_step();
            else
                sign_in_step();
            break;
    }
}

void Probe::sign_in_step() {
    switch (phase) {
        case 20:
            // The real page's welcome, with the addresses the host handed it.
            page_text([this](std::string text) {
                if (text.find("Welcome to Kelm") == std::string::npos ||
                    text.find("Get Started") == std::string::npos)
                    return;
                findings["welcome_shown"] = true;
                eval("main", "JSON.stringify(window.__KELM_SETTINGS__ || null)",
                     [this](json::Value v) {
                         auto seen =
                             v.is_string() ? json::parse(*v.as_string()) : json::parse("null");
                         findings["page_settings"] = seen.ok() ? *seen : json::Value();
                         if (!seen.ok() || *seen != page_settings)
                             fail("the page did not get the service addresses it was given");
                         phase = 6;
                     });
            });
            break;
        case 21:
            eval("main", click_button("Get Started"), [this](json::Value v) {
                if (v != json::Value(true))
                    fail("no \"Get Started\" button");
                next(22);
            });
            break;
        case 22:
            page_text([this](std::string text) {
                if (text.find("Log in to Kelm") == std::string::npos)
                    return;
                const std::string fill =
                    "(function(v){var i=document.querySelector('input[type=email]');if(!i)"
                    "return false;Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"
                    "'value').set.call(i,v);i.dispatchEvent(new Event('input',{bubbles:true}));"
                    "return true;})(" +
                    js_text(sign_in_email) + ")";
                eval("main", fill, [this](json::Value filled) {
                    if (filled != json::Value(true))
                        fail("no e-mail field on the sign-in step");
                    eval("main", click_button("Send login link"), [this](json::Value v) {
                        if (v != json::Value(true))
                            fail("no \"Send login link\" button");
                        next(23);
                    });
                });
            });
            break;
        case 23:
            // The relay session and the link request went to the stand-ins from inside the web
            // view; a refused request shows its error instead.
            page_text([this](std::string text) {
                for (const char* error :
                     {"Failed to establish secure login session", "Failed to send login link",
                      "Please enter a valid email address"}) {
                    if (text.find(error) != std::string::npos) {
                        fail(std::string("the sign-in step shows \"") + error + "\"");
                        finish();
                        return;
                    }
                }
                if (text.find("Login link sent to " + sign_in_email) == std::string::npos)
                    return;
                findings["login_link_sent"] = true;
                shoot("login-link-sent", [this] {
                    // Whoever holds the mailed link opens it now.
                    std::fprintf(stderr, "probe: waiting for the login link to be opened\n");
                    next(24);
                });
            });
            break;
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
            chart_step();
            break;
        case 24:
            page_text([this](std::string text) {
                if (chart) {
                    if (text.find("Ready for your next patient?") == std::string::npos)
                        return;
                    findings["signed_in"] = true;
                    next(30);
                    return;
                }
                if (text.find("Complete your profile") == std::string::npos)
                    return;
                findings["signed_in"] = true;
                shoot("profile-step", [this] { finish(); });
            });
            break;
        default:
            break;
    }
}

// A signed-in user's chart (--chart): an appointment, the template dialog with the user's
// default chosen, perio mode; then the dictation, below.
constexpr Act CHART_STEPS[] = {
    press(30, "Start Appointment", 31),
    press(31, "Continue", 32),
    press(32, "Start Perio Mode", 33),
};

void Probe::chart_step() {
    if (act(CHART_STEPS))
        return;
    switch (phase) {
        case 33:
            // The dictation reaches the live caption through the speech stand-in, then perio
            // mode ends and the chart goes its way: transcription, model, workflow, EXACT.
            dictation_shown([this] {
                shoot("perio-dictation", [this] { click_when_enabled("End Perio Charting", 34); });
            });
            break;
        case 34:
            eval("main", button_state("Restart Perio Mode"), [this](json::Value state) {
                if (state == json::Value("absent"))
                    return;
                shoot("perio-charted", [this] { next(35); });
            });
            break;
        case 35: {
            // What EXACT saved, against the dictation.
            const auto* exact = platform::sim::demo_exact();
            auto saved = exact ? exact->saved_chart() : std::nullopt;
            if (!saved) {
                fail("EXACT saved no chart");
                finish();
                break;
            }
            check_dictated_chart(*saved);
            finish();
            break;
        }
        default:
            break;
    }
}

// xdotool's arguments for a click at this point. Its move waits until the pointer has moved,
// and one to where the pointer already is (a button clicked again) waits some 15 s first.
std::vector<std::string> click_args(int x, int y, const char* button) {
    std::vector<std::string> args{"click", button};
    Display* display = XOpenDisplay(nullptr);
    Window root = 0, child = 0;
    int at_x = -1, at_y = -1, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (display) {
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at_x, &at_y, &win_x,
                      &win_y, &mask);
        XCloseDisplay(display);
    }
    if (at_x != x || at_y != y)
        args.insert(args.begin(), {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    return args;
}

void Probe::send_click(int x, int y, const char* button, const std::string& name,
                       std::function<void()> sent) {
    if (click_hold_ms <= 0) {
        busy = true;
        xdotool(click_args(x, y, button), [this, name, sent](bool worked) {
            busy = false;
            if (!worked)
                fail("xdotool could not click \"" + name + "\"");
            sent();
        });
        return;
    }
    click_held = true;
    struct Held {
        Probe* probe;
        int x, y;
        const char* button;
        std::string name;
    };
    g_timeout_add(
        static_cast<guint>(click_hold_ms),
        [](gpointer data) -> gboolean {
            std::unique_ptr<Held> held(static_cast<Held*>(data));
            Probe* probe = held->probe;
            xdotool(click_args(held->x, held->y, held->button),
                    [probe, name = held->name](bool worked) {
                        probe->click_held = false;
                        if (!worked)
                            probe->fail("xdotool could not click \"" + name + "\"");
                    });
            return G_SOURCE_REMOVE;
        },
        new Held{this, x, y, button, name});
    sent();
}

void Probe::click_landed(std::function<void(double)> then) {
    if (landed_at >= 0)
        return then(landed_at);
    eval("main",
         "(function(t,from){var c=(window.__probe||{}).clicks||[];for(var i=from;i<c.length;i++)"
         "if(c[i][1]===t||c[i][2]===t)return c[i][0];return null;})(" +
             js_text(click_text) + "," + std::to_string(static_cast<long>(clicks_before)) + ")",
         [this, then](json::Value v) {
             if (!v.as_f64())
                 return;
             landed_at = *v.as_f64();
             then(landed_at);
         });
}

std::optional<std::pair<int, int>> Probe::screen_point(const std::string& label,
                                                       const json::Array& p) {
    auto origin = host->screen_origin(label);
    if (!origin.ok()) {
        fail(origin.error());
        return std::nullopt;
    }
    if (origin->first < 0 || origin->second < 0)
        return std::nullopt;  // not yet placed on the screen: no one could click it
    return std::pair{origin->first + static_cast<int>(p[0].as_f64().value_or(0)),
                     origin->second + static_cast<int>(p[1].as_f64().value_or(0))};
}

void Probe::real_click(const std::string& label, const std::string& selector,
                       const std::string& text, int then, const char* button) {
    if (click_held)
        return;  // the one before is still held
    const std::string name = text.empty() ? selector : text;
    eval(label, "[" + locate(selector, text) + ",((window.__probe||{}).clicks||[]).length]",
         [this, label, name, text, then, button](json::Value found) {
             const json::Array* both = found.as_array();
             const json::Array* p = both && both->size() == 2 ? (*both)[0].as_array() : nullptr;
             if (!p || p->size() != 3 || (*p)[2] != json::Value(true))
                 return;
             const auto at = screen_point(label, *p);
             if (!at || !lands_on(label, name, at->first, at->second))
                 return;
             click_text = text;
             clicks_before = (*both)[1].as_f64().value_or(0);
             send_click(at->first, at->second, button, name, [this, then] {
                 if (auto clicked = std::exchange(on_clicked, nullptr))
                     clicked();
                 next(then);
             });
         });
}

void Probe::real_fill(const std::string& field_id, const std::string& text, int then) {
    if (typed_at >= 0) {
        // Typed: on once the field holds all of it (the page takes the keys in its own time).
        eval("main", "(document.getElementById(" + js_text(field_id) + ")||{}).value",
             [this, text, then](json::Value v) {
                 if (v == json::Value(text))
                     next(then);
                 else if (waited - typed_at > 50)
                     typed_at = -1;  // keys went elsewhere (focus still moving): all again
             });
        return;
    }
    eval("main", locate("#" + field_id, ""), [this, field_id, text](json::Value at) {
        const json::Array* p = at.as_array();
        if (!p || p->size() != 3)
            return;
        const auto point = screen_point("main", *p);
        if (!point || !lands_on("main", "#" + field_id, point->first, point->second))
            return;
        const auto [x, y] = *point;
        busy = true;
        // What a hand that missed some keys would do: select what is there and type it again.
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1", "sleep",
                 "0.3", "key", "ctrl+a", "type", "--delay", "40", text},
                [this, field_id](bool worked) {
                    busy = false;
                    typed_at = waited;
                    if (!worked)
                        fail("xdotool could not type into #" + field_id);
                });
    });
}

void Probe::wait_text(const std::string& marker, int then) {
    page_text([this, marker, then](std::string text) {
        if (text.find(marker) != std::string::npos)
            next(then);
    });
}

bool Probe::act(std::span<const Act> table) {
    const auto row = std::ranges::find(table, phase, &Act::phase);
    if (row == table.end())
        return false;
    const std::string target(row->target), text(row->text);
    switch (row->kind) {
        case Act::CLICK:
            real_click(std::string(row->window), target, text, row->then);
            break;
        case Act::PRESS:
            click_when_enabled(target, row->then);
            break;
        case Act::FILL:
            real_fill(target, text, row->then);
            break;
        case Act::WAIT:
            wait_text(text, row->then);
            break;
    }
    return true;
}

// The player's shown position and length in seconds, or null before it knows the length.
constexpr const char* PLAYER_TIMES = R"JS((function(){
  var p = document.querySelector("[data-slot=audio-player]");
  if (!p || p.getAttribute("data-state") !== "ready") return null;
  var secs = function (part) {
    var t = p.querySelector("[data-part=" + part + "]").textContent.split(":");
    return Number(t[0]) * 60 + Number(t[1]);
  };
  return [secs("position"), secs("duration")];
})())JS";

// The returning user's player (--audio-length): the Audio tab of "Audio Demo"; then its length
// and a seek, below.
constexpr Act AUDIO_STEPS[] = {
    click(10, "main", "[data-appointment-id]", "Audio Demo*", 11),
    click(11, "main", "[role=tab]", "Audio", 12),
};

void Probe::audio_step() {
    // Within a second of the truth: the player shows whole seconds, rounded down.
    auto near = [](double shown, double truth) { return shown > truth - 1.01 && shown <= truth; };
    if (act(AUDIO_STEPS))
        return;
    switch (phase) {
        case 12:
            eval("main", PLAYER_TIMES, [this, near](json::Value v) {
                const json::Array* t = v.as_array();
                if (!t)
                    return;
                const double length = (*t)[1].as_f64().value_or(0);
                findings["audio_length_shown"] = length;
                if (!near(length, audio_seconds))
                    fail("the player shows a length of " + std::to_string(length) +
                         " s for a recording of " + std::to_string(audio_seconds) + " s");
                shoot("audio-player", [this] { next(13); });
            });
            break;
        case 13:
            eval("main",
                 "(function(){var r=document.querySelector('[data-slot=audio-player] "
                 "input[type=range]').getBoundingClientRect();"
                 "return [r.left+r.width*0.75,r.top+r.height/2];})()",
                 [this](json::Value at) {
                     const json::Array* p = at.as_array();
                     auto origin = host->screen_origin("main");
                     if (!p || !origin.ok())
                         return fail("the player's bar was not found");
                     const int x = origin->first + static_cast<int>((*p)[0].as_f64().value_or(0));
                     const int y = origin->second + static_cast<int>((*p)[1].as_f64().value_or(0));
                     send_click(x, y, "1", "the player's bar", [this] { next(14); });
                 });
            break;
        case 14:
            eval("main", PLAYER_TIMES, [this, near](json::Value v) {
                const json::Array* t = v.as_array();
                const double at = t ? (*t)[0].as_f64().value_or(0) : 0;
                // The click lands and the element answers its seek in their own time: wait for
                // the position itself, with a bound.
                if (at == 0 && waited < 300)
                    return;
                findings["audio_seeked_to"] = at;
                if (std::abs(at - 0.75 * audio_seconds) > 1.01)
                    fail("a click three quarters along the bar sought to " + std::to_string(at) +
                         " s of " + std::to_string(audio_seconds) + " s");
                finish();
            });
            break;
        default:
            break;
    }
}

// The page's speech sockets as they open and close, its recorders as they start and stop, and
// the uploads the store took, on the page's clock; installed before the appointments start.
constexpr const char* WATCH_RECORDINGS = R"JS((function(){
  if (window.__recordings) return true;
  var seen = window.__recordings = {opened: [], closed: [], stored: 0, takes: []};
  var add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function () {
    if (!this.__watched) {
      this.__watched = true;
      add.call(this, "open", function () { seen.opened.push(performance.now()); });
      add.call(this, "close", function () { seen.closed.push(performance.now()); });
    }
    return add.apply(this, arguments);
  };
  // Each recorder's take: [started, stopped] (0 while it records). A stored recording joins its
  // appointment's takes; the page stops a recorder in the handler of the click that ends it.
  var start = MediaRecorder.prototype.start, stop = MediaRecorder.prototype.stop;
  MediaRecorder.prototype.start = function () {
    var started = start.apply(this, arguments);
    var take = [performance.now(), 0];
    seen.takes.push(take);
    this.addEventListener("stop", function () { if (!take[1]) take[1] = performance.now(); });
    this.__take = take;
    return started;
  };
  MediaRecorder.prototype.stop = function () {
    if (this.__take && !this.__take[1] && this.state !== "inactive") this.__take[1] = performance.now();
    return stop.apply(this, arguments);
  };
  // A recording goes up through XMLHttpRequest, whose upload tells its progress.
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method) {
    if (String(method).toUpperCase() === "PUT")
      this.addEventListener("load", function () {
        if (this.status >= 200 && this.status < 300) seen.stored++;
      });
    return open.apply(this, arguments);
  };
  return true;
})())JS";

// What the page's clock says of its recordings now.
struct PageRecordings {
    double at = 0;         // now
    double opened = 0;     // speech sockets opened
    double last_open = 0;  // the last opening
    double stored = 0;     // uploads stored
    json::Array takes;     // the recorders' takes from the one asked for on, [started, stopped]
};

// [now, sockets opened, the last opening, uploads stored, takes from FROM on] on the page's
// clock; null while a toast may lie over the session's controls.
std::string recordings_now(std::size_t from) {
    return "(function(s){if(document.querySelector('[data-sonner-toast]'))return null;"
           "return [performance.now(),s.opened.length,s.opened[s.opened.length-1]||0,"
           "s.stored,s.takes.slice(" +
           std::to_string(from) + ")];})(window.__recordings)";
}

// How long these takes recorded, in seconds, once every one has stopped; nullopt before.
std::optional<double> recorded_seconds(const json::Array& takes, std::size_t count) {
    if (takes.size() < count)
        return std::nullopt;
    double ms = 0;
    for (const auto& take : takes) {
        const json::Array* t = take.as_array();
        if (!t || t->size() != 2 || (*t)[1].as_f64().value_or(0) <= 0)
            return std::nullopt;
        ms += (*t)[1].as_f64().value_or(0) - (*t)[0].as_f64().value_or(0);
    }
    return ms / 1000;
}

// The returning user's two recordings (--recordings). The muted one: an appointment with the
// template chosen, then the take, the mute and the take after it (113 to 116, below), and the
// confirmation that ends it. The resumed one: another appointment, "Resume listening" once the
// service has ended its session (121, below), and the confirmation that ends it.
constexpr Act RECORDING_STEPS[] = {
    click(111, "main", "button", "Start Appointment", 112),
    click(112, "main", "button", "Continue", 113),
    click(130, "main", "button", "End appointment", 117),  // its handler stops the recorder
    click(119, "main", "button", "Start Appointment", 120),
    click(120, "main", "button", "Continue", 121),
    click(122, "main", "button", "Resume listening", 123),
    click(131, "main", "button", "End appointment", 124),
};

void Probe::recording_step() {
    // How long each take records before the next step, on the page's clock.
    constexpr double TAKE_MS = 4000;
    constexpr double MUTE_MS = 2000;
    // Runs `then` with the page's recordings from take `from` on, or not at all while it has none.
    auto now = [this](std::size_t from, std::function<void(const PageRecordings&)> then) {
        eval("main", recordings_now(from), [then](json::Value v) {
            const json::Array* a = v.as_array();
            if (!a || a->size() != 5 || !(*a)[4].as_array())
                return;
            auto at = [&](std::size_t i) { return (*a)[i].as_f64().value_or(0); };
            then({at(0), at(1), at(2), at(3), *(*a)[4].as_array()});
        });
    };
    // Once the appointment's `count` takes from `from` on have stopped (the click that ends it
    // may reach the page long after xdotool returned): what they recorded, under `name`.
    auto ended = [this, now](std::size_t from, std::size_t count, const std::string& name,
                             int then) {
        now(from, [this, count, name, then](const PageRecordings& r) {
            if (mark_ms < 0)
                mark_ms = r.at;  // the look a measure by reads would have taken as the end
            const auto seconds = recorded_seconds(r.takes, count);
            if (!seconds) {
                if (waited > 300) {
                    fail(
                        "the page's recorder did not stop within 30 s of the click on \"End "
                        "appointment\" (" +
                        std::to_string(r.takes.size()) + " takes seen)");
                    finish();
                }
                return;
            }
            recorded[name + "_seconds"] = *seconds;
            json::Array lengths;
            for (const auto& take : r.takes)
                lengths.push_back(((*take.as_array())[1].as_f64().value_or(0) -
                                   (*take.as_array())[0].as_f64().value_or(0)) /
                                  1000);
            recorded[name + "_takes"] = lengths;
            // How long after the first look the recorder stopped: the click landing late.
            const json::Array& last = *r.takes.back().as_array();
            recorded[name + "_stopped_after_look_ms"] = last[1].as_f64().value_or(0) - mark_ms;
            mark_ms = -1;
            next(then);
        });
    };
    if (act(RECORDING_STEPS))
        return;
    switch (phase) {
        case 110:
            eval("main", WATCH_RECORDINGS, [this](json::Value v) {
                if (v == json::Value(true))
                    next(111);
            });
            break;
        case 113:
            // Recording since the socket opened; then muted.
            now(0, [this](const PageRecordings& r) {
                if (r.opened < 1 || r.takes.empty() || r.at - r.last_open < TAKE_MS)
                    return;
                recorded["muted_from_take"] = static_cast<std::uint64_t>(r.takes.size() - 1);
                real_click("main", "button", "Mute microphone", 114);
            });
            break;
        case 114:
            // Muted from the click as the page received it.
            click_landed([this, now](double muted) {
                recorded["muted_at"] = muted;
                now(0, [this, muted](const PageRecordings& r) {
                    if (r.at - muted >= MUTE_MS)
                        real_click("main", "button", "Unmute microphone", 115);
                });
            });
            break;
        case 115:
            click_landed([this](double unmuted) {
                recorded["mute_seconds"] =
                    (unmuted - recorded["muted_at"].as_f64().value_or(0)) / 1000;
                mark_ms = unmuted;
                next(116);
            });
            break;
        case 116:
            now(0, [this](const PageRecordings& r) {
                if (r.at - mark_ms >= TAKE_MS) {
                    mark_ms = -1;
                    real_click("main", "button", "End Appointment", 130);
                }
            });
            break;
        case 117:
            ended(static_cast<std::size_t>(recorded["muted_from_take"].as_f64().value_or(0)), 1,
                  "muted", 118);
            break;
        case 118:
            now(0, [this](const PageRecordings& r) {
                if (r.stored < 1)
                    return;
                recorded["resumed_from_take"] = static_cast<std::uint64_t>(r.takes.size());
                real_click("main", "button", "Home", 119);
            });
            break;
        case 121:
            // The first take; then the service ends the session, as it may at any time.
            now(0, [this](const PageRecordings& r) {
                if (r.opened < 2 || r.at - r.last_open < TAKE_MS)
                    return;
                const std::string base = speech_stand_in(page_settings);
                if (base.empty()) {
                    fail("no speech stand-in to end the session (KELM_PAGE_SETTINGS)");
                    return finish();
                }
                const std::string url = base + "/control/end-stream";
                busy = true;
                spawn({"node", "-e",
                       "fetch(process.argv[1],{method:'POST'}).then((r)=>process.exit(r.ok?0:1),"
                       "()=>process.exit(1))",
                       url},
                      [this](bool worked) {
                          busy = false;
                          if (!worked)
                              fail("the speech stand-in did not end the session");
                          next(122);
                      });
            });
            break;
        case 123:
            now(0, [this](const PageRecordings& r) {
                if (r.opened < 3 || r.at - r.last_open < TAKE_MS)
                    return;
                real_click("main", "button", "End Appointment", 131);
            });
            break;
        case 124:
            // Two takes: the one the service ended, and the one "Resume listening" began.
            ended(static_cast<std::size_t>(recorded["resumed_from_take"].as_f64().value_or(0)), 2,
                  "resumed", 125);
            break;
        case 125:
            now(0, [this](const PageRecordings& r) {
                if (r.stored < 2)
                    return;
                findings["recorded"] = recorded;
                finish();
            });
            break;
        default:
            break;
    }
}

// The appointment recorded until Kelm is ended (--kept-recording), and its finish on the next
// start (--kept-finished).
constexpr Act KEPT_STEPS[] = {
    click(141, "main", "button", "Start Appointment", 142),
    click(142, "main", "button", "Continue", 143),
    click(153, "main", "[role=tab]", "Transcript", 154),
    click(155, "main", "[role=tab]", "Audio", 156),
};

// What the program's data folder keeps of recordings: each folder's name and the text of its
// transcript file, and whether the folder holds any of the recording.
struct KeptFolder {
    std::string name;
    std::string transcript;
    bool audio = false;
};
std::vector<KeptFolder> kept_folders(const shell::App& app) {
    std::vector<KeptFolder> found;
    auto data = shell::path::app_data_dir(app.config().identifier);
    std::error_code ec;
    if (!data.ok() || !std::filesystem::is_directory(*data / "recordings", ec))
        return found;
    for (const auto& dir : std::filesystem::directory_iterator(*data / "recordings", ec)) {
        KeptFolder folder{dir.path().filename().string()};
        std::ifstream in(dir.path() / "transcript.txt");
        folder.transcript.assign(std::istreambuf_iterator<char>(in), {});
        for (const auto& file : std::filesystem::directory_iterator(dir.path(), ec))
            folder.audio |=
                file.path().filename().string().starts_with("take-") && file.file_size(ec) > 0;
        found.push_back(std::move(folder));
    }
    return found;
}

// How long the appointment records before Kelm is ended.
constexpr double KEPT_RECORD_MS = 20000;

// While the leftover is still on the device (the store refusing it at first), the page says it is
// kept here and not sent yet.
void Probe::note_kept_unsent() {
    if (findings.contains("kept_unsent_said"))
        return;
    page_text([this](std::string text) {
        if (text.find("An unfinished appointment is not sent yet") != std::string::npos &&
            text.find("Try again") != std::string::npos)
            findings["kept_unsent_said"] = true;
    });
}

void Probe::kept_step() {
    if (act(KEPT_STEPS))
        return;
    switch (phase) {
        case 140:
            eval("main", WATCH_RECORDINGS, [this](json::Value v) {
                if (v == json::Value(true))
                    next(141);
            });
            break;
        case 143:
            eval("main", recordings_now(0), [this](json::Value v) {
                const json::Array* a = v.as_array();
                if (!a || a->size() != 5 || (*a)[1].as_f64().value_or(0) < 1)
                    return;
                const double at = (*a)[0].as_f64().value_or(0);
                const double opened = (*a)[2].as_f64().value_or(0);
                if (at - opened < KEPT_RECORD_MS)
                    return;
                recorded["kept_seconds"] = (at - opened) / 1000;
                // The caption is the last sentence, in quotation marks, "..." before a long one.
                eval("main",
                     "((document.querySelector('[data-slot=session-caption]')||{}).innerText||'')"
                     ".replace(/^[\\s\u201c\"]+|[\\s\u201d\"]+$/g,'').replace(/^\\.\\.\\./,'')",
                     [this](json::Value caption) {
                         std::string text = caption.is_string() ? *caption.as_string() : "";
                         caption_seen = text;
                         if (text.empty() || text.starts_with("Waiting for speech"))
                             return;
                         kept_caption = text;
                         note_heard();
                         next(144);
                     });
            });
            break;
        case 144:
            // Kept on the device as it is made: the audio and the words shown.
            for (const auto& folder : kept_folders(*app)) {
                if (folder.audio && folder.transcript.find(kept_caption) != std::string::npos) {
                    findings["kept"] = json::Object{{"appointment", folder.name},
                                                    {"caption", kept_caption},
                                                    {"recorded", recorded}};
                    findings["ok"] = ok;
                    std::string text;
                    json::Writer w(text);
                    w.value(json::Value(findings));
                    std::printf("%s\n", text.c_str());
                    std::fflush(stdout);
                    next(145);
                    return;
                }
            }
            // The words shown may have been said again as their final: read them again.
            if (waited > 20)
                next(143);
            break;
        case 145:
            waited = 0;  // ended from outside
            break;
        case 150: {
            // Finished on this start, the device's copy goes.
            bool left = false;
            for (const auto& folder : kept_folders(*app))
                left |= folder.name == kept_finished;
            if (!left)
                real_click("main", "[data-appointment-id=\"" + kept_finished + "\"]", "", 152);
            else
                note_kept_unsent();
            break;
        }
        case 152:
            page_text([this](std::string text) {
                // While the page still sends the recording or its end, its Summary says so; the
                // note's bound counts from then on.
                if (text.find("Sending the recording...") != std::string::npos ||
                    text.find("Sending the transcript...") != std::string::npos) {
                    findings["kept_sending_said"] = true;
                    waited = 0;
                    if (++sending_looks > 1200) {
                        fail("the Summary still says that the appointment is being sent");
                        finish();
                    }
                    return;
                }
                const bool spinning = text.find("Generating summary") != std::string::npos;
                // The note the stand-in makes holds the transcript it was sent.
                if (!spinning && text.find(kept_caption) != std::string::npos) {
                    findings["kept_note"] = true;
                    next(153);
                } else if (waited >= 400) {
                    fail(spinning ? "the Summary still says \"Generating summary...\""
                                  : "the note does not hold the words shown before Kelm ended");
                    finish();
                }
            });
            break;
        case 154:
            page_text([this](std::string text) {
                if (text.find(kept_caption) == std::string::npos)
                    return;
                findings["kept_transcript"] = true;
                next(155);
            });
            break;
        case 156:
            eval("main",
                 "document.body.innerText.indexOf('The recording of this appointment was lost.')>=0"
                 "?'lost':document.querySelector('input[aria-label=Seek]')?'player':''",
                 [this](json::Value v) {
                     if (v != json::Value("lost") && v != json::Value("player"))
                         return;
                     findings["kept_lost"] = v == json::Value("lost");
                     shoot("kept-finished", [this] { finish(); });
                 });
            break;
        default:
            break;
    }
}

// The scenarios driven through the X server alone.
constexpr Act REAL_STEPS[] = {
    // A new user, from the welcome to home (--real-onboarding): the Terms link, the sign-in,
    // the profile's name, role and program, the steps after it.
    click(41, "main", "a", "Terms", 42),
    wait_for(43, "Log in to Kelm", 44),
    click(45, "main", "button", "Send login link", 46),
    wait_for(47, "Complete your profile", 48),
    fill(49, "profile-last-name", "Okafor", 50),
    click(50, "main", "#profile-role", "", 51),
    click(51, "main", "[role=option]", "Dentist", 52),
    click(54, "main", "[role=option]", "ExACT", 55),
    click(58, "main", "button", "Start using Kelm", 59),
    // A returning user (--real-chart) signed in, home; after the copied note home again, and
    // (with the new user of --then-chart too) an appointment with the template chosen.
    wait_for(60, "Ready for your next patient?", 61),
    click(80, "main", "button", "Home", 65),
    click(65, "main", "button", "Start Appointment", 66),
    click(66, "main", "button", "Continue", 67),
    // The second chart, being typed: a hurried hand lands beside the X first, on the card
    // (where a press drags it).
    click(75, "progress-overlay", "[data-part=title]", "", 76),
    // An opener that fails (--failing-opener): the welcome's Terms link.
    wait_for(86, "Welcome to Kelm", 87),
    click(87, "main", "a", "Terms", 88),
    // The context menu (--context-menu): on to the sign-in step.
    wait_for(90, "Welcome to Kelm", 91),
    click(91, "main", "button", "Get Started", 92),
};

void Probe::real_step() {
    if (act(REAL_STEPS))
        return;
    auto* desktop = platform::sim::demo_desktop();
    switch (phase) {
        // ---- a new user, from the welcome to home
        case 40:
            page_text([this](std::string text) {
                if (returning) {
                    if (text.find("Ready for your next patient?") != std::string::npos) {
                        findings["straight_home"] = true;
                        shoot("returning-home", [this] {
                            if (audio_seconds >= 0)
                                next(10);
                            else if (recordings)
                                next(110);
                            else if (kept_recording)
                                next(140);
                            else if (!kept_finished.empty())
                                next(150);
                            else
                                finish();
                        });
                    } else if (text.find("Welcome to Kelm") != std::string::npos) {
                        fail("a returning user is back at the welcome");
                        finish();
                    }
                    return;
                }
                if (text.find("Welcome to Kelm") != std::string::npos)
                    next(41);
            });
            break;
        case 42:
            if (waited > 5)  // the opener runs beside the page
                real_click("main", "button", "Get Started", 43);
            break;
        case 44:
            real_fill("login-email", sign_in_email, 45);
            break;
        case 46:
            page_text([this](std::string text) {
                // An idle machine opens the printed link before the sent screen is read.
                if (real_chart && text.find("Ready for your next patient?") != std::string::npos)
                    return next(60);
                if (text.find("Login link sent to " + sign_in_email) == std::string::npos)
                    return;
                findings["login_link_sent"] = true;
                shoot("login-link-sent", [this] {
                    std::fprintf(stderr, "probe: waiting for the login link to be opened\n");
                    next(real_chart ? 60 : 47);
                });
            });
            break;
        case 48:
            findings["signed_in"] = true;
            if (keys_before_click)
                return next(170);
            shoot("profile-step", [this] { real_fill("profile-first-name", "Nia", 49); });
            break;
        case 52:
            if (waited > 10)  // the closed list hands the focus back first
                real_click("main", "#profile-pms", "", 54);
            break;
        case 55:
            if (waited > 10)
                real_click("main", "button", "Next", 56);
            break;
        case 56:  // the charting layout, then the microphone's page
            eval("main", "!!document.querySelector('[data-screen=charting]')",
                 [this](json::Value v) {
                     if (v == json::Value(true))
                         real_click("main", "button", "Next", 57);
                 });
            break;
        case 57:
            eval("main", "!!document.querySelector('[data-screen=mic-info]')",
                 [this](json::Value v) {
                     if (v == json::Value(true))
                         real_click("main", "button", "Next", 58);
                 });
            break;
        case 59:
            page_text([this](std::string text) {
                if (text.find("Ready for your next patient?") == std::string::npos)
                    return;
                findings["onboarded"] = true;
                // The README's path goes on from here as a new user meets it.
                shoot("home", [this] { then_chart ? next(79) : finish(); });
            });
            break;

        // ---- a returning user: copy a note, chart, stop a chart from the overlay
        case 61:
            findings["signed_in"] = true;
            real_click("main", "[data-appointment-id]", "Copy Demo*", 62);
            break;
        case 62:
            eval("main",
                 "[typeof ClipboardItem, typeof (navigator.clipboard||{}).write, "
                 "typeof (navigator.clipboard||{}).writeText]",
                 [this](json::Value v) { findings["clipboard_api"] = v; });
            real_click("main", "button", "Copy summary", 63);
            break;
        case 63:
            if (waited % 10 == 0)
                page_text([this](std::string text) {
                    if (text.find("Failed to copy summary") != std::string::npos)
                        findings["copy_failed_toast"] = true;
                });
            wait_text("Summary copied to clipboard", 64);
            break;
        case 64: {
            // Read by another client of the X server, as a paste elsewhere would; the page's
            // process owns the selection and answers it while the loop runs.
            const std::string file = out_dir + "/clipboard.txt";
            busy = true;
            spawn({"sh", "-c", "xclip -o -selection clipboard >\"$0\"", file},
                  [this, file](bool worked) {
                      busy = false;
                      std::ifstream in(file, std::ios::binary);
                      std::string text((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                      if (worked)
                          findings["clipboard"] = text;
                      else
                          fail("the X clipboard could not be read");
                      shoot("note-copied", [this] { next(80); });
                  });
            next(81);  // waits for the read above
            break;
        }
        case 79:
            // A notice that stays (the sign-in kept until Kelm ends, without a keyring) is put
            // away with its own close button, as the user would, before the appointment starts.
            eval("main", "!!document.querySelector('[data-sonner-toast] [data-close-button]')",
                 [this](json::Value closable) {
                     if (closable == json::Value(true))
                         real_click("main", "[data-sonner-toast] [data-close-button]", "", 79);
                     else if (waited > 10)
                         next(65);
                 });
            break;
        case 81:
            break;
        case 67:
            // A toast still sliding over the session's controls would take the click.
            eval("main", "!document.querySelector('[data-sonner-toast]')",
                 [this](json::Value none) {
                     if (none == json::Value(true))
                         next(82);
                 });
            break;
        case 82:
            if (desktop) {
                desktop->clear_input_log();
                // Seen from the X server at the moment the run's first input arrives, without
                // holding it: the card must be drawn by then.
                grab_at_next_input = true;
                desktop->observe_input([this](std::span<const platform::Input>) {
                    if (!grab_at_next_input.exchange(false))
                        return;
                    ScreenGrab grab = grab_from_screen("Kelm Progress");
                    std::lock_guard lock(grab_mutex);
                    grab_at_first_input = std::move(grab);
                });
            }
            if ((real_chart || then_chart) && !view_watch)
                view_watch = g_timeout_add(
                    300,
                    [](gpointer data) -> gboolean {
                        auto* self = static_cast<Probe*>(data);
                        const auto* exact = platform::sim::demo_exact();
                        if (!exact || exact->perio_dialog() == 0)
                            return G_SOURCE_CONTINUE;
                        const ScreenGrab grab = grab_from_screen(DESKTOP_VIEW_TITLE);
                        self->view_bars_during_fill.push_back(
                            grab.shown ? static_cast<long>(bar_pixels(grab)) : -1);
                        // The overlay's X is clicked during a fill: the view stays off it.
                        if (GtkWindow* overlay = toplevel_labelled("progress-overlay")) {
                            const auto over = stands_over(DESKTOP_VIEW_TITLE, overlay);
                            if (!over)
                                self->view_over_overlay_unread = true;
                            else if (*over)
                                self->view_over_overlay = true;
                        }
                        return G_SOURCE_CONTINUE;
                    },
                    this);
            real_click("main", "button", "Start Perio Mode", 68);
            break;
        case 68:
        case 72:
            // The caption may still show a dictation heard before the click: perio mode charts
            // only one heard after it.
            dictation_shown([this] {
                const bool again = phase == 72;
                shoot(again ? "perio-dictation-again" : "perio-dictation",
                      [this, again] { next(again ? 85 : 71); });
            });
            break;
        case 71:
        case 85:
            real_click("main", "button", "End Perio Charting", phase == 85 ? 73 : 69);
            break;
        case 69:
            eval("main", button_state("Restart Perio Mode"), [this](json::Value state) {
                if (state == json::Value("absent"))
                    return;
                // The page says what went into EXACT: the dictation's fourteen teeth, 17 to
                // 27, three readings each.
                page_text([this](std::string text) {
                    const std::string said = "Saved in EXACT: 42 readings on 14 teeth.";
                    findings["page_says_saved"] = text.find(said) != std::string::npos;
                    if (text.find(said) == std::string::npos)
                        fail("the page does not say what was saved in EXACT");
                    shoot("perio-charted", [this] { next(70); });
                });
            });
            break;
        case 70: {
            const auto* exact = platform::sim::demo_exact();
            auto saved = exact ? exact->saved_chart() : std::nullopt;
            if (!saved) {
                if (waited > 300)
                    fail("EXACT saved no chart");
                break;
            }
            check_dictated_chart(*saved);
            if (then_chart) {
                check_view_filled();
                next(180);
                break;
            }
            check_shown_chart([this] { next(84); });
            next(83);
            break;
        }
        case 180: {
            // Once EXACT's chart dialog has closed, the view stands over none of the main
            // window again.
            GtkWindow* main = toplevel_labelled("main");
            const auto over = main ? stands_over(DESKTOP_VIEW_TITLE, main) : std::nullopt;
            if (over == false) {
                findings["view_off_main_after_fill"] = true;
                finish();
            } else if (waited > 300) {
                const std::string view = "the view of the simulated desktop";
                fail(over ? view + " stands over the main window after the fill"
                          : "the X server could not say whether " + view +
                                " stands over the main window after the fill");
                finish();
            }
            break;
        }
        case 83:
            break;  // the view of the screen is being read
        case 84: {
            if (!desktop) {
                fail("no simulated desktop");
                finish();
                break;
            }
            desktop->observe_input(nullptr);
            check_view_filled();
            {
                std::lock_guard lock(grab_mutex);
                if (!grab_at_first_input || !grab_at_first_input->shown) {
                    findings["overlay_at_first_input"] = json::Object{{"shown", false}};
                    fail("the overlay was not on screen when the first input reached EXACT");
                } else {
                    const ScreenGrab& g = *grab_at_first_input;
                    findings["overlay_at_first_input"] =
                        json::Object{{"shown", true},
                                     {"width", g.width},
                                     {"height", g.height},
                                     {"colours", static_cast<std::uint64_t>(g.colours)}};
                    save_png("overlay-at-first-input.png", g.width, g.height, g.rgba);
                    if (g.colours < 8)
                        fail("the overlay was a blank box when the first input reached EXACT");
                }
            }
            full_run_inputs = desktop->input_log().size();
            findings["full_run_inputs"] = static_cast<std::uint64_t>(full_run_inputs);
            desktop->clear_input_log();
            eval("main", WATCH_RUN_ENDS, [](json::Value) {});
            real_click("main", "button", "Restart Perio Mode", 72);
            break;
        }
        case 73:
            // The run types on; once the first tooth is in, the overlay is looked at and stopped.
            // EXACT takes no more input meanwhile: on a loaded machine the run would otherwise
            // type the whole chart before the probe's looks and its click are done.
            if (desktop && typed_cells(*desktop) >= 3 && host->has_window("progress-overlay")) {
                if (!desktop->input_held())
                    desktop->hold_input(0);
                eval("progress-overlay", "[window.innerWidth, window.innerHeight]",
                     [this](json::Value size) {
                         findings["overlay_size"] = size;
                         if (size != json::Value(json::Array{360, 96}))
                             fail("the overlay is not 360 x 96");
                         next(74);
                     });
            }
            break;
        case 74:
            // Once its card has slid in: the overlay did not take the keyboard when it appeared.
            eval("progress-overlay",
                 "(function(c){return [!!c&&c.getAnimations().every(function(a){"
                 "return a.playState==='finished';}),document.hasFocus()];})("
                 "document.querySelector('.overlay-card'))",
                 [this](json::Value v) {
                     const json::Array* seen = v.as_array();
                     if (!seen || seen->size() != 2 || (*seen)[0] != json::Value(true))
                         return;
                     findings["overlay_has_focus"] = (*seen)[1];
                     if ((*seen)[1] != json::Value(false))
                         fail("the overlay took the focus when it appeared");
                     const std::string file = out_dir + "/focused-window.txt";
                     busy = true;
                     spawn({"sh", "-c", "xdotool getwindowfocus getwindowname >\"$0\"", file},
                           [this, file](bool worked) {
                               busy = false;
                               std::ifstream in(file);
                               std::string name;
                               std::getline(in, name);
                               findings["x_focus"] = name;
                               if (!worked || name == "Kelm Progress")
                                   fail("the X focus is on the overlay");
                               next(75);
                           });
                 });
            break;
        case 76:
            if (waited > 10) {  // a drag begun after the button came up would hold the pointer now
                on_clicked = [this] {
                    cells_at_click = typed_cells(*platform::sim::demo_desktop());
                };
                real_click("progress-overlay", "button", "Cancel workflow", 77);
            }
            break;
        case 77:
            // The overlay closes after it asked for the stop; the typing held since 73 then goes on
            // to meet it.
            if (host->has_window("progress-overlay")) {
                if (waited > 100) {
                    platform::sim::demo_desktop()->release_input();
                    fail("one click on the overlay's X did not stop the run");
                    finish();
                }
                break;
            }
            platform::sim::demo_desktop()->release_input();
            next(78);
            break;
        case 78:
            // The run ends without typing the rest of the chart, and EXACT's dialog is closed.
            eval("main", "JSON.stringify(window.__probe.runEnds || [])", [this](json::Value v) {
                auto ends = v.is_string() ? json::parse(*v.as_string()) : json::parse("[]");
                if (!ends.ok() || !ends->as_array() || ends->as_array()->empty())
                    return;
                const json::Value& end = ends->as_array()->front();
                const auto* exact = platform::sim::demo_exact();
                const std::size_t typed = platform::sim::demo_desktop()->input_log().size();
                const int cells = typed_cells(*platform::sim::demo_desktop());
                findings["cancelled_run"] =
                    json::Object{{"success", end["success"]},
                                 {"error", end["error"]},
                                 {"inputs", static_cast<std::uint64_t>(typed)},
                                 {"cells_at_click", cells_at_click},
                                 {"cells", cells},
                                 {"dialog_open", exact && exact->perio_dialog() != 0}};
                if (end["success"] != json::Value(false) || typed >= full_run_inputs || !exact ||
                    exact->perio_dialog() != 0)
                    fail("the run went on after its overlay's X was clicked");
                // The tooth being typed when the click landed may be finished, and one more
                // begun before the stop reaches the typing; no other.
                const int teeth_at_click = (cells_at_click + 2) / 3;
                if (cells_at_click < 0 || cells > 3 * (teeth_at_click + 1))
                    fail("the run typed more than one tooth after its overlay's X was clicked");
                shoot("perio-cancelled", [this] { finish(); });
            });
            break;
        // ---- an opener that fails: the page says so
        case 88:
            page_text([this](std::string text) {
                if (text.find("Could not open the link") == std::string::npos)
                    return;
                findings["opener_failure_shown"] = true;
                if (text.find("ended with status 4") == std::string::npos)
                    fail("the page does not say why the link was not opened");
                shoot("opener-failed", [this] { finish(); });
            });
            break;
        // ---- the context menu, on the sign-in step
        case 92:
            page_text([this](std::string text) {
                if (text.find("Log in to Kelm") == std::string::npos)
                    return;
                eval("main",
                     "window.__probe.menus=0;window.addEventListener('contextmenu',"
                     "function(){window.__probe.menus++;});true",
                     [this](json::Value) { real_click("main", "h1", "Log in to Kelm", 93, "3"); });
            });
            break;
        case 93:
            // Once the page has had the right-click, the host has had its chance to show a menu.
            eval("main", "window.__probe.menus", [this](json::Value v) {
                if (v.as_f64().value_or(0) >= 1)
                    next(94);
            });
            break;
        case 94:
            if (waited < 10)
                break;
            if (shown_context_menu()) {
                fail("a right-click beside the fields opened a menu");
                finish();
                break;
            }
            real_click("main", "#login-email", "", 95, "3");
            break;
        case 95:
            eval("main", "window.__probe.menus", [this](json::Value v) {
                if (v.as_f64().value_or(0) >= 2)
                    next(96);
            });
            break;
        case 96:
            if (waited < 10)
                break;
            if (shown_context_menu())
                fail("a right-click in the e-mail field opened a menu");
            shoot("context-menu-none", [this] { finish(); });
            break;
        default:
            break;
    }
}
// ---- a chunk of the page that did not arrive, then did
constexpr Act REFUSED_CHUNK_STEPS[] = {
    wait_for(190, "Welcome to Kelm", 191),
    click(191, "main", "button", "Get Started", 192),
    wait_for(192, "The sign-in step could not be loaded.", 193),
};

void Probe::refused_chunk_step() {
    if (act(REFUSED_CHUNK_STEPS))
        return;
    switch (phase) {
        case 193:
            findings["refused_chunk_said"] = true;
            served = *packaged;
            real_click("main", "button", "Try again", 194);
            break;
        case 194:
            page_text([this](std::string text) {
                if (text.find("Log in to Kelm") != std::string::npos) {
                    findings["drawn_after_try_again"] = true;
                    shoot("refused-chunk-drawn", [this] { finish(); });
                } else if (waited > 300) {  // 30 s with the file served again
                    fail(
                        "\"Try again\" did not draw the step with its file back; the page shows: " +
                        text);
                    shoot("refused-chunk-left", [this] { finish(); });
                }
            });
            break;
        default:
            break;
    }
}
}  // namespace

void Probe::watch_main_frames() {
    watching_main = true;
    main_frame_watch = std::thread([this] {
        std::optional<std::chrono::steady_clock::time_point> first_shown;
        while (watching_main && !main_page_seen) {
            const ScreenGrab grab = grab_from_screen("Kelm");
            if (grab.shown) {
                const auto now = std::chrono::steady_clock::now();
                if (!first_shown)
                    first_shown = now;
                ++main_looks;
                // Text and its anti-aliasing give any drawn screen many colours.
                if (grab.colours > 4) {
                    main_page_seen = true;
                    main_blank_ms =
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - *first_shown)
                            .count();
                } else {
                    std::size_t white = 0;
                    for (std::size_t i = 0; i + 2 < grab.rgba.size(); i += 4)
                        white +=
                            grab.rgba[i] > 235 && grab.rgba[i + 1] > 235 && grab.rgba[i + 2] > 235;
                    ++(white * 4 > grab.rgba.size() / 4 * 3 ? white_main_looks : black_main_looks);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
}

void Probe::first_frames_step() {
    if (!main_page_seen && waited < 300)
        return;
    watching_main = false;
    if (main_frame_watch.joinable())
        main_frame_watch.join();
    findings["main_looks"] = main_looks.load();
    findings["main_white_looks"] = white_main_looks.load();
    findings["main_black_looks"] = black_main_looks.load();
    findings["main_blank_ms"] = main_blank_ms.load();
    if (!main_page_seen)
        fail("the main window was never seen showing its page");
    if (white_main_looks + black_main_looks > 0)
        fail("the main window was seen blank before its page");
    finish();
}

// Ten rounds on the profile step, each with both name fields emptied by the keyboard first
// (with pauses, so that those keys are no test of their own), then four letters typed into First
// name at 40 ms a key and Last name clicked at once, as a quick hand does: every letter must
// stay in First name.
void Probe::keys_step() {
    static constexpr std::string_view WORDS[] = {"Anna", "Bert", "Cleo", "Dirk", "Emma",
                                                 "Finn", "Gwen", "Hugo", "Iris", "Joel"};
    const std::size_t round = key_rounds.size();
    const std::string word(WORDS[round]);
    // Runs an xdotool script of these lines with both fields' centres on the screen.
    auto act = [this](std::function<std::string(const std::string&, const std::string&)> lines,
                      int then) {
        eval("main",
             "[" + locate("#profile-first-name", "") + "," + locate("#profile-last-name", "") + "]",
             [this, lines, then](json::Value at) {
                 auto origin = host->screen_origin("main");
                 const json::Array* both = at.as_array();
                 if (!origin.ok() || origin->first < 0 || !both || both->size() != 2 ||
                     !(*both)[0].as_array() || !(*both)[1].as_array())
                     return;
                 auto point = [&](const json::Value& p) {
                     const json::Array& xy = *p.as_array();
                     return std::to_string(origin->first +
                                           static_cast<int>(xy[0].as_f64().value_or(0))) +
                            " " +
                            std::to_string(origin->second +
                                           static_cast<int>(xy[1].as_f64().value_or(0)));
                 };
                 // Probes may share the folder.
                 const std::string file = out_dir + "/keys-" + std::to_string(::getpid()) + ".xdo";
                 std::ofstream(file) << lines(point((*both)[0]), point((*both)[1]));
                 busy = true;
                 xdotool({file}, [this, then, file](bool worked) {
                     busy = false;
                     std::filesystem::remove(file);
                     if (!worked)
                         fail("xdotool could not run the keys' script");
                     next(then);
                 });
             });
    };
    const std::string fields =
        "[document.getElementById('profile-first-name').value,"
        "document.getElementById('profile-last-name').value,"
        "(document.activeElement||{}).id||'']";
    switch (phase) {
        case 170:  // both fields emptied
            act(
                [](const std::string& first, const std::string& last) {
                    return "mousemove " + first + "\nclick 1\nsleep 0.4\nkey ctrl+a BackSpace\n" +
                           "sleep 0.4\nmousemove " + last + "\nclick 1\nsleep 0.4\n" +
                           "key ctrl+a BackSpace\nsleep 0.4\nmousemove " + first +
                           "\nclick 1\nsleep 0.4\n";
                },
                171);
            break;
        case 171:
            eval("main", fields, [this](json::Value v) {
                if (v == json::Value(json::Array{"", "", "profile-first-name"}))
                    next(172);
                else if (waited > 30)
                    next(170);  // a key of the emptying went astray: again
            });
            break;
        case 172:  // the four letters and, at once, the click on the next field
            act(
                [word](const std::string&, const std::string& last) {
                    return "type --delay 40 " + word + "\nmousemove " + last + "\nclick 1\n";
                },
                173);
            break;
        case 173:  // on once every letter has landed in one field or the other
            eval("main", fields, [this, word](json::Value v) {
                const json::Array* got = v.as_array();
                if (!got || got->size() != 3)
                    return;
                const std::string first = (*got)[0].as_string() ? *(*got)[0].as_string() : "";
                const std::string last = (*got)[1].as_string() ? *(*got)[1].as_string() : "";
                if (first.size() + last.size() < word.size() && waited < 100)
                    return;
                key_rounds.push_back(json::Array{json::Value(first), json::Value(last)});
                findings["keys_before_click"] = key_rounds;
                if (first != word || !last.empty())
                    fail("typed \"" + word +
                         "\" and clicked Last name at once: First name holds \"" + first +
                         "\", Last name \"" + last + "\"");
                if (key_rounds.size() < std::size(WORDS))
                    next(170);
                else
                    shoot("keys-before-click", [this] { finish(); });
            });
            break;
        default:
            break;
    }
}

int main(int argc, char** argv) {
    Probe probe;
    probe.out_dir = "artifacts/desktop";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--overlay")
            probe.check_overlay = true;
        else if (a == "--first-frames")
            probe.first_frames = true;
        else if (a == "--expect-transparent")
            probe.expect_transparent = true;
        else if (a.starts_with("--out="))
            probe.out_dir = a.substr(6);
        else if (a == "--welcome")
            probe.welcome = true;
        else if (a.starts_with("--sign-in=")) {
            probe.sign_in_email = a.substr(10);
            probe.welcome = true;
        } else if (a.starts_with("--real-onboarding=")) {
            probe.sign_in_email = a.substr(18);
            probe.real_onboarding = true;
            probe.welcome = true;
        } else if (a == "--then-chart") {
            probe.then_chart = true;
        } else if (a == "--returning") {
            probe.returning = true;
            probe.real_onboarding = true;
        } else if (a.starts_with("--audio-length=")) {
            probe.audio_seconds = std::strtod(a.c_str() + 15, nullptr);
        } else if (a == "--recordings") {
            probe.recordings = true;
        } else if (a == "--kept-recording") {
            probe.kept_recording = true;
        } else if (a.starts_with("--kept-finished=")) {
            probe.kept_finished = a.substr(16);
        } else if (a.starts_with("--kept-caption=")) {
            probe.kept_caption = a.substr(15);
        } else if (a.starts_with("--refused-chunk=")) {
            probe.refused_chunk = a.substr(16);
            probe.welcome = true;
        } else if (a == "--failing-opener") {
            probe.failing_opener = true;
            probe.welcome = true;
        } else if (a.starts_with("--keys-before-click=")) {
            probe.sign_in_email = a.substr(20);
            probe.real_onboarding = true;
            probe.welcome = true;
            probe.keys_before_click = true;
        } else if (a == "--context-menu") {
            probe.context_menu = true;
            probe.welcome = true;
        } else if (a.starts_with("--real-chart=")) {
            probe.sign_in_email = a.substr(13);
            probe.real_chart = true;
            probe.welcome = true;
        } else if (a.starts_with("--chart=")) {
            probe.sign_in_email = a.substr(8);
            probe.welcome = true;
            probe.chart = true;
        }
    }
    if (auto hold = base::env::get("KELM_PROBE_CLICK_HOLD_MS"); hold && !hold->empty()) {
        char* end = nullptr;
        const long ms = std::strtol(hold->c_str(), &end, 10);
        if (*end || ms < 0 || ms > 60000) {
            std::fprintf(stderr, "probe: KELM_PROBE_CLICK_HOLD_MS is %s, not a number of ms\n",
                         hold->c_str());
            return 2;
        }
        probe.click_hold_ms = static_cast<int>(ms);
    }
    base::log::LoggerOptions lo;
    lo.console = stderr;
    lo.colour = false;
    if (auto logger = base::log::Logger::create(lo); logger.ok())
        (void)base::log::install_logger(*logger);

    platform::sim::install_demo_desktop();
    shell::Builder builder;
    auto assembly = assemble(builder);
    if (!assembly.ok()) {
        std::fprintf(stderr, "probe: %s\n", assembly.error().c_str());
        return 2;
    }
    auto context = config::build_context(config::packaged_assets());
    if (!context.ok())
        return 2;
    std::string settings_script = shell::page_settings::script_from_environment().value_or("");
    if (auto given = base::env::get(shell::page_settings::ENV_NAME);
        given && !settings_script.empty()) {
        if (auto parsed = json::parse(*given); parsed.ok())
            probe.page_settings = std::move(parsed).value();
    }
    probe.packaged = context->assets;
    if (!probe.refused_chunk.empty()) {
        const std::string prefix = "/assets/" + probe.refused_chunk + "-";
        for (const auto& entry : context->assets->entries())
            if (!entry.path.starts_with(prefix) || !entry.path.ends_with(".js"))
                probe.without_chunk.push_back(entry);
        if (probe.without_chunk.size() == context->assets->size()) {
            std::fprintf(stderr, "probe: the page has no chunk %s\n", probe.refused_chunk.c_str());
            return 2;
        }
        probe.served = shell::EmbeddedAssets(probe.without_chunk);
    }
    auto host =
        shell::gtk::GtkHost::create({probe.refused_chunk.empty() ? context->assets : &probe.served,
                                     {},
                                     settings_script,
                                     probe.chart || probe.real_chart || probe.then_chart ||
                                         probe.recordings || probe.kept_recording});
    if (!host.ok()) {
        std::fprintf(stderr, "probe: %s\n", host.error().c_str());
        return 2;
    }
    auto app = builder.build(*host, context->shell);
    if (!app.ok())
        return 2;
    (*host)->attach(*app);
    probe.host = *host;
    probe.app = *app;
    if (probe.real_chart || probe.then_chart)
        show_desktop_view();  // as the program shows it, where it places it
    if (probe.first_frames)
        probe.watch_main_frames();
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            static_cast<Probe*>(data)->step();
            return G_SOURCE_CONTINUE;
        },
        &probe);
    return (*host)->run();
}
