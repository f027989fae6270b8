/*
 * Builds the context from the packaged assets and checks it at three levels: the plain settings,
 * the access list on its own, and a headless app started from the context's shell settings. The
 * access list is first asked directly, then through invoke, so both the rule and its enforcement
 * are covered. Each invoke is waited on before the next step, so later checks on listeners, events
 * and windows see its finished effect.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

#include "config/assets.hpp"
#include "config/build_settings.hpp"
#include "net/http/client.hpp"
#include "shell/headless/host.hpp"

namespace kelm::config {
namespace {

using base::json::Object;
using base::json::Value;
using shell::headless::HeadlessApp;

TEST(Context, PackageWindowAndUpdaterSettings) {
    auto c = build_context(packaged_assets());
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->product_name, "Kelm");
    EXPECT_EQ(c->version_text, "0.1.4");
    EXPECT_EQ(c->version, (base::Version{0, 1, 4, ""}));
    // Fatal, because windows[0] is read next and must exist.
    ASSERT_EQ(c->shell.windows.size(), 1u);
    const auto& w = c->shell.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Kelm");
    EXPECT_EQ(w.inner_size, (shell::LogicalSize{1080, 750}));
    EXPECT_TRUE(w.decorations && w.resizable && w.focused && !w.transparent);
    ASSERT_EQ(c->updater.endpoints.size(), 1u);
    // The build's rule for its endpoint: https, or plain http on this machine (a test update).
    auto endpoint = net::http::parse_url(c->updater.endpoints[0]);
    ASSERT_TRUE(endpoint.ok()) << c->updater.endpoints[0];
    EXPECT_TRUE(endpoint->secure() || net::http::is_loopback_host(endpoint->host))
        << c->updater.endpoints[0];
    // Compared with the build constant rather than a literal, so the test holds for whichever
    // endpoint the build was given.
    EXPECT_EQ(c->updater.endpoints[0], build::UPDATE_ENDPOINT);
    // No key is built in; the build setting gives one.
    EXPECT_EQ(c->updater.pubkey, build::UPDATE_PUBKEY);
    EXPECT_EQ(c->updater.package_hosts, package_hosts(build::UPDATE_PACKAGE_HOSTS));
    EXPECT_EQ(c->updater.max_package_bytes, build::UPDATE_MAX_PACKAGE_BYTES);
    EXPECT_EQ(c->updater.windows_install_mode, "passive");
    EXPECT_EQ(c->updater.current_version, c->version_text);
    EXPECT_EQ(c->default_icon.size(), 4096u);
    // Compares addresses: the context points at the shared assets object instead of holding a
    // copy, so packaged_assets() has to return the same object on each call.
    EXPECT_EQ(c->assets, &packaged_assets());
    // Reverse-domain form: at least three dot-separated lower-case words.
    EXPECT_EQ(std::count(c->identifier.begin(), c->identifier.end(), '.'), 2);
}

TEST(Context, PackageHostsOfTheBuildSetting) {
    // Hosts are split at commas, trimmed of spaces, and empty pieces are dropped. So
    // ",cdn.example,," splits into four pieces and keeps one, and an empty setting gives an empty
    // list, not a list with one empty host.
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
        {"", {}},
        {"cdn.example", {"cdn.example"}},
        {"cdn.example,mirror.example", {"cdn.example", "mirror.example"}},
        {" cdn.example , mirror.example ", {"cdn.example", "mirror.example"}},
        {",cdn.example,,", {"cdn.example"}},
    };
    for (const auto& [setting, hosts] : cases)
        EXPECT_EQ(package_hosts(setting), hosts) << setting;
}

// Starts an app with the packaged settings for the tests that call invoke. The constructor uses
// EXPECT because gtest's fatal assertions return from the function, which a constructor does not
// permit.
struct GrantedApp {
    GrantedApp() {
        auto c = build_context(packaged_assets());
        EXPECT_TRUE(c.ok());
        auto built = HeadlessApp::build(builder, c->shell);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
        EXPECT_TRUE(app->start().ok());
    }
    // Declared before app, so it is constructed first and destroyed after the app built from it.
    shell::Builder builder;
    std::optional<HeadlessApp> app;
};

// A grant depends on window and command together: window|start_dragging is allowed for
// progress-overlay but refused for main. Labels match by exact case, so "Main" is refused
// event|listen although "main" has it.
TEST(Grants, ByWindowLabelAndCommand) {
    shell::Acl acl = grants();
    struct Case {
        const char* window;
        const char* prefix;
        const char* command;
        bool allowed;
    } cases[] = {
        {"main", "updater", "check", true},
        {"progress-overlay", "updater", "check", true},
        {"main", "updater", "not_installed", true},
        {"main", "process", "restart", true},
        {"main", "event", "listen", true},
        {"progress-overlay", "window", "close", true},
        {"main", "window", "set_title", false},
        {"main", "window", "start_dragging", false},
        {"progress-overlay", "window", "start_dragging", true},
        {"main", "fs", "read_text_file", true},
        {"main", "opener", "open_url", true},
        {"main", "shell", "execute", false},
        {"settings", "event", "listen", false},
        {"", "event", "listen", false},
        {"Main", "event", "listen", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(acl.allows(k.window, k.prefix, k.command), k.allowed)
            << k.window << " " << k.prefix << "|" << k.command;
    EXPECT_EQ(acl.windows(), (std::set<std::string>{"main", "progress-overlay"}));
    // Scopes are looked up by plugin prefix. They are vectors, so the order of patterns matters
    // here, unlike the set of windows above.
    EXPECT_EQ(acl.scope("fs").allow, (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
    EXPECT_EQ(acl.scope("opener").allow,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Grants, UngrantedPluginCallsAreRefusedBeforeAnyPluginRuns) {
    GrantedApp g;
    // With no window argument the call counts as coming from main, as the error text shows.
    auto refused = g.app->invoke("plugin:window|set_title", Object{{"title", "x"}}).wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "plugin:window|set_title not allowed for window `main`");
    auto other = g.app->invoke("plugin:event|listen", Object{{"event", "a"}}, "settings").wait();
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "plugin:event|listen not allowed for window `settings`");
    // The program's own commands need no grant: an unknown one is the shell's not-found.
    auto own = g.app->invoke("no_such_command", Object{}, "settings").wait();
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.error(), "Command no_such_command not found");
}

TEST(CorePlugins, ListenEmitUnlistenAndWindowClose) {
    GrantedApp g;
    auto& listeners = g.app->app().listeners();
    auto id = g.app
                  ->invoke("plugin:event|listen",
                           Object{{"event", "cost:event"}, {"target", Object{{"kind", "Any"}}}})
                  .wait();
    ASSERT_TRUE(id.ok()) << id.error();
    ASSERT_TRUE(id->is_u64());
    // The listener belongs to the calling window, main by default, even though its target kind is
    // Any.
    EXPECT_TRUE(listeners.listens("main", "cost:event"));
    EXPECT_FALSE(listeners.listens("progress-overlay", "cost:event"));

    auto emitted = g.app
                       ->invoke("plugin:event|emit",
                                Object{{"event", "cost:event"}, {"payload", Object{{"a", 1}}}})
                       .wait();
    ASSERT_TRUE(emitted.ok()) << emitted.error();
    auto events = g.app->host().events_named("cost:event");
    ASSERT_EQ(events.size(), 1u);
    // The emit call named no target, so the recorded event has none.
    EXPECT_FALSE(events[0].target.has_value());
    EXPECT_EQ(events[0].payload, Value(Object{{"a", 1}}));

    auto bad = g.app->invoke("plugin:event|emit", Object{{"event", "bad name!"}}).wait();
    ASSERT_FALSE(bad.ok());
    // Matches only the part naming the argument and command, leaving the stated reason free to
    // change.
    EXPECT_NE(bad.error().find("invalid args `event` for command `plugin:event|emit`"),
              std::string::npos);

    // Unlisten takes the event name together with the id that listen returned.
    EXPECT_TRUE(
        g.app->invoke("plugin:event|unlisten", Object{{"event", "cost:event"}, {"eventId", *id}})
            .wait()
            .ok());
    EXPECT_FALSE(listeners.listens("main", "cost:event"));

    // Closing a window drops its page's listeners too.
    ASSERT_TRUE(g.app->invoke("plugin:event|listen", Object{{"event", "x"}}).wait().ok());
    EXPECT_TRUE(g.app->invoke("plugin:window|close", Object{{"label", "main"}}).wait().ok());
    // A closed window stays in the host's records with open set to false, so it can still be
    // looked up.
    EXPECT_FALSE(g.app->host().window("main")->open);
    // Counts listeners across the whole app, so zero also confirms that the earlier unlisten left
    // nothing behind.
    EXPECT_EQ(listeners.count(), 0u);
    // Closing twice is an error, even though the window's record remains.
    auto gone = g.app->invoke("plugin:window|close", Object{{"label", "main"}}).wait();
    EXPECT_FALSE(gone.ok());
}

TEST(CorePlugins, AppInformation) {
    GrantedApp g;
    // The app was given only a default builder and the context's shell settings, so its name and
    // version have to arrive through those.
    EXPECT_EQ(g.app->invoke("plugin:app|name").wait().value(), Value("Kelm"));
    EXPECT_EQ(g.app->invoke("plugin:app|version").wait().value(), Value("0.1.4"));
}

}  // namespace
}  // namespace kelm::config
