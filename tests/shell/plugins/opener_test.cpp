/*
 * Checks which addresses the opener plugin accepts and what a caller gets back when opening
 * succeeds, is refused or fails. The address rules are tried directly against the scope from the
 * program's grants. The plugin tests then send calls through a headless app to a launcher given by
 * the test, so no real browser starts. The last test leaves the app out and runs the system
 * launcher itself, with a shell script standing in for the desktop's opener.
 */
#include "shell/plugins/opener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "config/context.hpp"
#include "shell/headless/host.hpp"

namespace kelm::shell::plugins {
namespace {

using base::json::Object;
using headless::HeadlessApp;

TEST(Opener, AddressesAreParsedNotPrefixMatched) {
    // The scope comes from the program's real grants, so a change to those can turn a row of this
    // table as well as a change to the parser.
    const Scope scope = config::grants().scope("opener");
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/path?q=1#f", true},
        {"http://localhost:8080/", true},
        {"HTTPS://Example.com", true},
        {"https://user@example.com", true},
        {"https://[::1]:443/x", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", true},
        {"https:example.com", false},
        {"https://", false},
        {"https:///path", false},
        {"https://example.com:80x/", false},
        {"https://exa mple.com", false},
        {" https://example.com", false},
        {"https://example.com\n", false},
        {"https:\\\\evil.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"data:text/html,hi", false},
        {"mailto:", false},
        {"example.com", false},
        {"", false},
        {"1https://x.com", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(url_allowed(scope, k.url), k.allowed) << k.url;
}

// The plugin with the program's grants, opening through `launcher`.
std::optional<HeadlessApp> opener_app(UrlLauncher launcher) {
    Builder b;
    EXPECT_TRUE(b.plugin(std::make_shared<OpenerPlugin>(std::move(launcher))).ok());
    AppConfig config;
    config.acl = config::grants();
    auto app = HeadlessApp::build(b, config);
    // A failed build gives nullopt, so each caller has to assert has_value() before it invokes
    // anything.
    if (!app.ok())
        return std::nullopt;
    return std::move(app).value();
}

TEST(Opener, OpensOnlyWhatTheScopeAllows) {
    // Declared before the app because the launcher holds a reference to it, so it is destroyed
    // after the app. Each call is waited for before the list is read.
    std::vector<std::string> opened;
    auto app = opener_app([&](const std::string& url) -> Result<void> {
        opened.push_back(url);
        // The address is recorded before the failure is returned, so the list below shows that the
        // launcher was reached for it.
        if (url.find("fail") != std::string::npos)
            return err("no handler");
        return {};
    });
    ASSERT_TRUE(app.has_value());
    EXPECT_TRUE(app->invoke("plugin:opener|open_url", Object{{"url", "HTTPS://example.com/a"}})
                    .wait()
                    .ok());
    auto refused = app->invoke("plugin:opener|open_url", Object{{"url", "file:///etc"}}).wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc");
    auto failing =
        app->invoke("plugin:opener|open_url", Object{{"url", "https://fail.example"}}).wait();
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error(), "no handler");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "https://fail.example"}));
    // The page script is offered to the host for every page.
    EXPECT_EQ(app->app().page_scripts().size(), 1u);
}

#ifndef _WIN32
// The launcher runs on a thread of its own that nothing joins: what it throws answers the call
// and the next call is served.
TEST(Opener, ALauncherThatThrowsAnswersItsCallWithAnError) {
    auto app = opener_app([](const std::string& url) -> Result<void> {
        // The address decides whether it throws, so one app can serve the failing call and then a
        // good one.
        if (url.find("throw") != std::string::npos)
            throw std::runtime_error("no display");
        return {};
    });
    ASSERT_TRUE(app.has_value());
    auto thrown =
        app->invoke("plugin:opener|open_url", Object{{"url", "https://throw.example"}}).wait();
    ASSERT_FALSE(thrown.ok());
    // An exception's text is prefixed with the command's name, unlike an error the launcher
    // returns, which reaches the caller unchanged ("no handler" above).
    EXPECT_EQ(thrown.error(), "command plugin:opener|open_url failed: no display");
    EXPECT_TRUE(
        app->invoke("plugin:opener|open_url", Object{{"url", "https://example.com"}}).wait().ok());
}

// The desktop's opener as a stand-in on PATH: what it ends with is the answer, once it has
// ended (the one that takes a while included).
TEST(Opener, TheSystemOpenerIsWaitedForAndItsFailureAnswered) {
    // The process id keeps the folders of test runs going on at the same time apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelm-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Copied into a string because setenv may invalidate the pointer getenv returned. The old
    // value stays behind the new folder on PATH, so the script still finds sleep, and it is put
    // back after the loop.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
    struct Case {
        const char* body;
        const char* error;  // nullptr: opened
    };
    // In the last case the shell kills itself with a signal, so there is no exit status to report
    // and the error has another wording.
    const Case cases[] = {
        {"exit 0", nullptr},
        {"exit 3", "ended with status 3"},
        {"sleep 0.3; exit 4", "ended with status 4"},
        {"kill -9 $$", "ended before opening"},
    };
    for (const auto& c : cases) {
        {
            // The inner block closes the stream before the launch, so the script is complete on
            // disk and no longer open for writing when it is run.
            std::ofstream script(dir / "xdg-open");
            script << "#!/bin/sh\n" << c.body << "\n";
        }
        // A file made by ofstream has no execute permission, and without it the script could not
        // be run as a program.
        std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
        auto opened = system_url_launcher()("https://example.com/terms");
        if (!c.error) {
            EXPECT_TRUE(opened.ok()) << c.body << ": " << opened.error();
        } else {
            ASSERT_FALSE(opened.ok()) << c.body;
            EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
            // The error also names the address that could not be opened.
            EXPECT_NE(opened.error().find("https://example.com/terms"), std::string::npos);
        }
    }
    ::setenv("PATH", path.c_str(), 1);
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace kelm::shell::plugins
