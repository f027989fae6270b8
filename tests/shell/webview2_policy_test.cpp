/*
 * Checks which addresses count as the shell's own page, and what that decides for request paths,
 * navigation, permissions and the start script. The functions under test are called directly with
 * plain strings and ints, so no browser is started. The first test sets the base rule, and the
 * navigation and permission tests put one of its look-alike hosts through their own functions.
 */
#include "shell/webview2_policy.hpp"

#include <gtest/gtest.h>

namespace kelm::shell::webview2 {
namespace {

TEST(WebView2Policy, OwnOriginAndRequestPaths) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"https://kelm.localhost", "/"},
        {"https://kelm.localhost/", "/"},
        {"https://kelm.localhost/index.html", "/index.html"},
        {"https://kelm.localhost/index.html?overlay=true&name=A",
         "/index.html?overlay=true&name=A"},
        {"https://kelm.localhost?x=1", "/?x=1"},
        {"https://kelm.localhost#top", "/#top"},
        {"https://kelm.localhost/assets/index-oFEPwpUI.js", "/assets/index-oFEPwpUI.js"},
        // Look-alikes that are other hosts, ports, users or schemes.
        {"https://kelm.localhost.evil.example/", std::nullopt},
        {"https://kelm.localhost:8443/", std::nullopt},
        {"https://kelm.localhost@evil.example/", std::nullopt},
        {"https://kelm.localhostx/", std::nullopt},
        {"http://kelm.localhost/", std::nullopt},
        {"https://evil.example/https://kelm.localhost/", std::nullopt},
        {"kelm://localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(own_request_path(c.uri), c.path) << c.uri;
        // Both functions must agree on every row, so a new row needs only the expected path.
        EXPECT_EQ(is_own_origin(c.uri), c.path.has_value()) << c.uri;
    }
}

TEST(WebView2Policy, NavigationStaysHome) {
    EXPECT_TRUE(navigation_allowed("https://kelm.localhost/index.html?overlay=true"));
    // Allowed here although is_own_origin rejects it above: navigation accepts slightly more than
    // the own origin.
    EXPECT_TRUE(navigation_allowed("about:blank"));
    EXPECT_FALSE(navigation_allowed("https://example.org/"));
    EXPECT_FALSE(navigation_allowed("file:///C:/Windows/win.ini"));
    EXPECT_FALSE(navigation_allowed("javascript:alert(1)"));
    EXPECT_FALSE(navigation_allowed("https://kelm.localhost.evil.example/"));
    EXPECT_EQ(page_address("index.html?overlay=true&eid=1"),
              "https://kelm.localhost/index.html?overlay=true&eid=1");
    // A leading slash must not be doubled, so both spellings of a page give the same form of
    // address.
    EXPECT_EQ(page_address("/index.html"), "https://kelm.localhost/index.html");
}

TEST(WebView2Policy, MicrophoneForTheOwnOriginOnly) {
    // The kinds are passed as plain ints. Anything but MICROPHONE is denied even for the own
    // origin, including the out-of-range -1 below.
    constexpr int UNKNOWN = 0, MICROPHONE = 1, CAMERA = 2, GEOLOCATION = 3;
    struct Case {
        int kind;
        const char* uri;
        int state;
    } cases[] = {
        {MICROPHONE, "https://kelm.localhost/index.html", PERMISSION_STATE_ALLOW},
        {MICROPHONE, "https://evil.example/", PERMISSION_STATE_DENY},
        {MICROPHONE, "https://kelm.localhost.evil.example/", PERMISSION_STATE_DENY},
        {MICROPHONE, "", PERMISSION_STATE_DENY},
        {CAMERA, "https://kelm.localhost/index.html", PERMISSION_STATE_DENY},
        {GEOLOCATION, "https://kelm.localhost/index.html", PERMISSION_STATE_DENY},
        {UNKNOWN, "https://kelm.localhost/index.html", PERMISSION_STATE_DENY},
        {-1, "https://kelm.localhost/index.html", PERMISSION_STATE_DENY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permission_state(c.kind, c.uri), c.state) << c.kind << " " << c.uri;
}

TEST(WebView2Policy, StartScriptCarriesTheLabelThenThePluginScripts) {
    const std::string s = start_script("progress-overlay\"</script>", {"A();", "B();"});
    // Position 0 means the label is set before any other script text runs. The quote inside the
    // label must come out as \" or it would end the string early.
    EXPECT_EQ(s.find("window.__KELM_WINDOW_LABEL__=\"progress-overlay\\\"</script>\";"), 0u) << s;
    const auto ready = s.find("postMessage('{\"kind\":\"ready\"}')");
    const auto a = s.find("A();");
    const auto b = s.find("B();");
    ASSERT_NE(ready, std::string::npos);
    EXPECT_LT(ready, a);
    EXPECT_LT(a, b);
}

}  // namespace
}  // namespace kelm::shell::webview2
