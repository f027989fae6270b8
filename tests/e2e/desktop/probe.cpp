// Starts the program's own assembly in the desktop host and checks, on a real display, that the
// main window loads the packaged page, that the page calls commands through the bridge (a
// granted one answers, an ungranted one is refused) and receives an event, that navigation
// away and new windows are refused, that a snapshot of the window is not blank, and (with
// --overlay) that the progress overlay is see-through where its page is transparent.
// With --welcome the probe reads the real page's welcome screen and checks that the page holds
// exactly the service addresses that KELM_PAGE_SETTINGS gave the host (none when the host
// refused them). With --sign-in=EMAIL, besides, the page talks to the loopback stand-ins at
// those addresses: the probe asks for a login link for EMAIL and waits, with the sent screen
// showing, until whoever holds the mailed link opens it and the page has signed in (the profile
// step of a new user). Prints one JSON line of findings; exit code 0 when every check held.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "base/env.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/logger.hpp"
#include "capture/screenshot.hpp"
#include "commands/workflow.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "desktop_backend.hpp"
#include "lib.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "shell/gtk/host.hpp"
#include "shell/page_settings.hpp"

namespace json = kelm::base::json;
using namespace kelm;

namespace {

struct Probe {
    std::shared_ptr<shell::gtk::GtkHost> host;
    std::shared_ptr<shell::App> app;
    std::string out_dir;
    bool check_overlay = false;
    bool expect_transparent = false;
    bool welcome = false;  // check the real page's welcome and the addresses it was given
    std::string sign_in_email;
    bool chart = false;         // after signing in, dictate a perio chart in an appointment
    json::Value page_settings;  // what the host was given for the page, null when nothing
    json::Object findings;
    bool ok = true;
    int phase = 0;
    int waited = 0;
    bool busy = false;
    GtkWidget* backing = nullptr;

    void fail(const std::string& what) {
        ok = false;
        json::Array a;
        if (auto* prev = findings.get("failures"))
            a = *prev->as_array();
        a.push_back(what);
        findings["failures"] = std::move(a);
    }
    void finish() {
        findings["ok"] = ok;
        std::string text;
        json::Writer w(text);
        w.value(json::Value(findings));
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        (void)host->exit(ok ? 0 : 1);
        phase = 100;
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
        phase = p;
        waited = 0;
    }

    void step();
    void sign_in_step();
    void chart_step();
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
  var post = function (t) { window.webkit.messageHandlers.kelm.postMessage(JSON.stringify(t)); };
  post({kind: "invoke", id: 900001, cmd: "plugin:event|listen", args: {event: "probe:ping", target: {kind: "Any"}}});
  post({kind: "invoke", id: 900002, cmd: "check_exact_status", args: {}});
  post({kind: "invoke", id: 900003, cmd: "plugin:window|set_title", args: {title: "x"}});
  return true;
})())JS";

void Probe::click_when_enabled(const std::string& label, int then) {
    eval("main", button_state(label), [this, label, then](json::Value state) {
        if (state != json::Value("enabled"))
            return;
        eval("main", click_button(label), [this, then](json::Value) { next(then); });
    });
}

void Probe::step() {
    if (busy || phase >= 100)
        return;
    if (++waited > 600) {  // 60 s
        fail("timed out in phase " + std::to_string(phase));
        finish();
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
                phase = welcome ? 20 : 6;
            });
            break;
        case 6:
            shoot("main-window", [this] { phase = 7; });
            break;
        case 7:
            if (!sign_in_email.empty()) {
                next(21);
                break;
            }
            if (welcome) {
                finish();
                break;
            }
            if (!check_overlay) {
                finish();
                break;
            }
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
            if (expect_transparent && !(margin_clear && card_drawn))
                fail("the overlay is not see-through around its card");
            g_object_unref(pb);
            finish();
            break;
        }
        default:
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

void Probe::chart_step() {
    switch (phase) {
        case 30:
            click_when_enabled("Start Appointment", 31);
            break;
        case 31:
            // The template dialog, with the user's default chosen.
            click_when_enabled("Continue", 32);
            break;
        case 32:
            click_when_enabled("Start Perio Mode", 33);
            break;
        case 33:
            // The dictation reaches the live caption through the speech stand-in, then perio
            // mode ends and the chart goes its way: transcription, model, workflow, EXACT.
            eval("main",
                 "(function(){var c=document.querySelector('[data-slot=session-caption]');"
                 "return c?c.innerText:'';})()",
                 [this](json::Value v) {
                     const std::string* caption = v.as_string();
                     if (!caption || caption->find("three two three") == std::string::npos)
                         return;
                     findings["caption"] = *caption;
                     shoot("perio-dictation",
                           [this] { click_when_enabled("End Perio Charting", 34); });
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
            // What EXACT saved: tooth 16 (the third tooth of the upper jaw's rows from the
            // left, its three buccal sites) reads 3, 2 and 3, and nothing else holds a value.
            const auto* exact = simulated_exact();
            auto saved = exact ? exact->saved_chart() : std::nullopt;
            if (!saved) {
                fail("EXACT saved no chart");
                finish();
                break;
            }
            json::Array filled;
            for (const auto& [pane, cells] : saved->panes)
                for (std::size_t i = 0; i < cells.size(); ++i)
                    if (cells[i].value)
                        filled.push_back(json::Array{json::Value(pane), json::Value(i),
                                                     json::Value(*cells[i].value)});
            findings["exact_filled"] = filled;
            bool as_dictated = filled.size() == 3;
            for (std::size_t k = 0; as_dictated && k < 3; ++k) {
                const json::Array& cell = *filled[k].as_array();
                as_dictated = cell[0] == filled[0].as_array()->at(0) &&
                              cell[1] == json::Value(6 + k) &&
                              cell[2] == json::Value(k == 1 ? 2 : 3);
            }
            if (!as_dictated)
                fail("EXACT's chart is not the dictated one");
            finish();
            break;
        }
        default:
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Probe probe;
    probe.out_dir = "artifacts/desktop";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--overlay")
            probe.check_overlay = true;
        else if (a == "--expect-transparent")
            probe.expect_transparent = true;
        else if (a.starts_with("--out="))
            probe.out_dir = a.substr(6);
        else if (a == "--welcome")
            probe.welcome = true;
        else if (a.starts_with("--sign-in=")) {
            probe.sign_in_email = a.substr(10);
            probe.welcome = true;
        } else if (a.starts_with("--chart=")) {
            probe.sign_in_email = a.substr(8);
            probe.welcome = true;
            probe.chart = true;
        }
    }
    base::log::LoggerOptions lo;
    lo.console = stderr;
    lo.colour = false;
    if (auto logger = base::log::Logger::create(lo); logger.ok())
        (void)base::log::install_logger(*logger);

    install_desktop_backend();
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
    auto host = shell::gtk::GtkHost::create({context->assets, {}, settings_script, probe.chart});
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
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            static_cast<Probe*>(data)->step();
            return G_SOURCE_CONTINUE;
        },
        &probe);
    return (*host)->run();
}
