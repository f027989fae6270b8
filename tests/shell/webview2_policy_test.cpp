#include "shell/webview2_policy.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "shell/bridge_message.hpp"

namespace kelm::shell::webview2 {
namespace {

namespace json = base::json;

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
        EXPECT_EQ(is_own_origin(c.uri), c.path.has_value()) << c.uri;
    }
}

TEST(WebView2Policy, NavigationStaysHome) {
    EXPECT_TRUE(navigation_allowed("https://kelm.localhost/index.html?overlay=true"));
    EXPECT_TRUE(navigation_allowed("about:blank"));
    EXPECT_FALSE(navigation_allowed("https://example.org/"));
    EXPECT_FALSE(navigation_allowed("file:///C:/Windows/win.ini"));
    EXPECT_FALSE(navigation_allowed("javascript:alert(1)"));
    EXPECT_FALSE(navigation_allowed("https://kelm.localhost.evil.example/"));
    EXPECT_EQ(page_address("index.html?overlay=true&eid=1"),
              "https://kelm.localhost/index.html?overlay=true&eid=1");
    EXPECT_EQ(page_address("/index.html"), "https://kelm.localhost/index.html");
}

TEST(WebView2Policy, MicrophoneForTheOwnOriginOnly) {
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

TEST(WebView2Policy, PageMessages) {
    using K = PageMessage::Kind;
    struct Case {
        const char* text;
        K kind;
    } cases[] = {
        {R"({"kind":"ready"})", K::Ready},
        {R"({"kind":"invoke","id":7,"cmd":"check_api_key","args":{}})", K::Invoke},
        {R"({"kind":"invoke","id":7,"cmd":"check_api_key"})", K::Invoke},
        {R"({"kind":"invoke","id":"7","cmd":"check_api_key"})", K::MalformedInvoke},
        {R"({"kind":"invoke","id":7,"cmd":5})", K::MalformedInvoke},
        {R"({"kind":"invoke","cmd":"x"})", K::MalformedInvoke},
        {R"({"kind":"answer","id":1})", K::Other},
        {R"({"id":1})", K::Other},
        {R"([1,2])", K::Unreadable},
        {R"({"kind":"invoke",)", K::Unreadable},
        {"", K::Unreadable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_page_message(c.text).kind, c.kind) << c.text;

    auto m = read_page_message(R"({"kind":"invoke","id":3,"cmd":"start_workflow","args":null})");
    EXPECT_EQ(m.command, "start_workflow");
    EXPECT_TRUE(m.args.is_object());
    EXPECT_EQ(m.id.text(), "3");
}

TEST(WebView2Policy, AnswerAndEventTexts) {
    auto ok = json::parse(bridge::answer_text(json::Value(4), Answer(json::Value("0.1.4"))));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)["kind"], json::Value("answer"));
    EXPECT_EQ((*ok)["id"], json::Value(4));
    EXPECT_EQ((*ok)["ok"], json::Value(true));
    EXPECT_EQ((*ok)["value"], json::Value("0.1.4"));
    auto bad = json::parse(bridge::answer_text(json::Value(5), Answer(err(std::string("no \"such\"")))));
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ((*bad)["ok"], json::Value(false));
    EXPECT_EQ((*bad)["error"], json::Value("no \"such\""));
    auto ev = json::parse(bridge::event_text("workflow:started", json::Value(json::Object{{"a", 1}})));
    ASSERT_TRUE(ev.ok());
    EXPECT_EQ((*ev)["kind"], json::Value("event"));
    EXPECT_EQ((*ev)["event"], json::Value("workflow:started"));
    EXPECT_EQ((*ev)["payload"]["a"], json::Value(1));
}

TEST(WebView2Policy, StartScriptCarriesTheLabelThenThePluginScripts) {
    const std::string s = start_script("progress-overlay\"</script>", {"A();", "B();"});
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
