/*
 * Exercises the application handle against a headless host that keeps windows, events and queued
 * work in memory, so that tests can inspect them. Requests go in through AppHandle or a window
 * handle, and the host records them, changes its window state or returns a failure planted by the
 * test. The later tests post messages as a page would and read the answers and events from that
 * window's received list. Main-thread work stays queued until the test runs it, while events and
 * answers may also come from other threads.
 */
#include "shell/headless/host.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"

namespace kelm::shell::headless {
namespace {

using base::json::Object;
using base::json::Value;

// Sets many fields away from a plain window's, so that comparing the recorded options with a fresh
// copy would show a field lost on the way to the host.
WindowOptions overlay_options() {
    WindowOptions w;
    w.label = "progress-overlay";
    w.url = "index.html?overlay=true&name=Check%20In&total=5&eid=abc";
    w.title = "Kelm Progress";
    w.inner_size = {360, 96};
    w.position = LogicalPosition{1544, 16};
    w.resizable = false;
    w.decorations = false;
    w.transparent = true;
    w.always_on_top = true;
    w.focused = false;
    w.skip_taskbar = true;
    return w;
}

WindowOptions plain(std::string label) {
    WindowOptions w;
    w.label = std::move(label);
    return w;
}

// The application is held in an optional because it exists only once build has succeeded inside
// the constructor body. It is declared after the builder and is therefore destroyed before it.
struct Fixture {
    Fixture() {
        auto built = HeadlessApp::build(builder);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
    }
    Builder builder;
    std::optional<HeadlessApp> app;
    HeadlessHost& host() { return app->host(); }
    AppHandle handle() { return app->handle(); }
};

TEST(HeadlessWindows, CreatedWithTheirOptionsAndLookedUpByLabel) {
    Fixture f;
    auto handle = f.handle();
    EXPECT_FALSE(handle.get_window("progress-overlay").has_value());
    auto w = handle.create_window(overlay_options());
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->label(), "progress-overlay");

    // The same label a second time is refused, but the attempt still reaches the host and is
    // recorded with its error. That is why requests() holds two entries while created_windows()
    // holds one.
    auto again = handle.create_window(overlay_options());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "a window with label `progress-overlay` already exists");
    EXPECT_FALSE(handle.create_window(plain("")).ok());

    ASSERT_EQ(f.host().created_windows().size(), 1u);
    EXPECT_EQ(f.host().created_windows()[0], overlay_options());
    auto reqs = f.host().requests();
    ASSERT_EQ(reqs.size(), 2u);  // the empty label never reached the host
    EXPECT_EQ(reqs[0].options, overlay_options());
    EXPECT_FALSE(reqs[0].error.has_value());
    EXPECT_TRUE(reqs[1].error.has_value());

    auto state = f.host().window("progress-overlay");
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->focused);  // created without focus
    ASSERT_TRUE(handle.get_window("progress-overlay").has_value());
}

TEST(HeadlessWindows, RequestsAreRecordedInOrderAndChangeTheWindow) {
    Fixture f;
    auto handle = f.handle();
    ASSERT_TRUE(handle.create_window(plain("main")).ok());
    ASSERT_TRUE(handle.create_window(overlay_options()).ok());
    // Both handles are taken while the windows are open; the overlay's is used again after the
    // close to show that it does not keep the window alive.
    auto main = *handle.get_window("main");
    auto overlay = *handle.get_window("progress-overlay");

    // A screenshot capture: main minimized, overlay hidden, then both back.
    ASSERT_TRUE(main.minimize().ok());
    ASSERT_TRUE(overlay.hide().ok());
    EXPECT_TRUE(f.host().window("main")->minimized);
    EXPECT_FALSE(f.host().window("progress-overlay")->visible);
    ASSERT_TRUE(main.unminimize().ok());
    ASSERT_TRUE(overlay.show().ok());
    ASSERT_TRUE(main.set_focus().ok());
    ASSERT_TRUE(overlay.close().ok());

    EXPECT_EQ(f.host().request_log(),
              (std::vector<std::string>{"main:create", "progress-overlay:create", "main:minimize",
                                        "progress-overlay:hide", "main:unminimize",
                                        "progress-overlay:show", "main:set_focus",
                                        "progress-overlay:close"}));
    EXPECT_TRUE(f.host().window("main")->focused);
    // The host still reports the state of a closed window, with open set to false, although the
    // handle's lookup no longer finds it.
    EXPECT_FALSE(f.host().window("progress-overlay")->open);

    // Closed: gone from lookups, and a handle kept from before fails its requests.
    EXPECT_FALSE(handle.get_window("progress-overlay").has_value());
    auto late = overlay.show();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "window `progress-overlay` not found");
    // The label is free again.
    EXPECT_TRUE(handle.create_window(overlay_options()).ok());
}

TEST(HeadlessWindows, FocusNeedsAVisibleRestoredWindow) {
    Fixture f;
    auto handle = f.handle();
    ASSERT_TRUE(handle.create_window(plain("main")).ok());
    ASSERT_TRUE(handle.create_window(plain("other")).ok());
    // The window created last has taken the focus from the first.
    EXPECT_TRUE(f.host().window("other")->focused);
    EXPECT_FALSE(f.host().window("main")->focused);
    auto main = *handle.get_window("main");
    ASSERT_TRUE(main.minimize().ok());
    // The request succeeds but has no effect while the window is minimized, so a caller cannot
    // take an ok result as proof of focus. Only the repeat after unminimize moves the focus away
    // from the other window.
    ASSERT_TRUE(main.set_focus().ok());
    EXPECT_FALSE(f.host().window("main")->focused);
    ASSERT_TRUE(main.unminimize().ok());
    ASSERT_TRUE(main.set_focus().ok());
    EXPECT_TRUE(f.host().window("main")->focused);
    EXPECT_FALSE(f.host().window("other")->focused);
}

TEST(HeadlessWindows, RequestsFailOnDemand) {
    Fixture f;
    auto handle = f.handle();
    ASSERT_TRUE(handle.create_window(plain("main")).ok());
    ASSERT_TRUE(handle.create_window(plain("other")).ok());
    auto main = *handle.get_window("main");
    auto other = *handle.get_window("other");

    // The last argument limits how often the failure strikes. Without it, as in the next line, the
    // failure stays until clear_failures, and a missing label makes it apply to each window.
    f.host().fail(Op::Minimize, "main", "access denied", 1);
    f.host().fail(Op::Hide, std::nullopt, "hidden elsewhere");

    auto first = main.minimize();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "access denied");
    EXPECT_FALSE(f.host().window("main")->minimized);  // a failed request changes nothing
    EXPECT_TRUE(main.minimize().ok());                 // it failed once only
    EXPECT_TRUE(other.minimize().ok());                // and for main only
    EXPECT_FALSE(main.hide().ok());
    EXPECT_FALSE(other.hide().ok());  // always, for every window
    f.host().clear_failures();
    EXPECT_TRUE(other.hide().ok());

    // Failed requests stay in the log, marked as such, so the order of attempts can be checked as
    // well as their effects.
    EXPECT_EQ(f.host().request_log(),
              (std::vector<std::string>{"main:create", "other:create", "main:minimize (failed)",
                                        "main:minimize", "other:minimize", "main:hide (failed)",
                                        "other:hide (failed)", "other:hide"}));

    // A failure can be planted for a label that has no window yet. The refused creation must not
    // leave a window behind that a lookup could find.
    f.host().fail(Op::CreateWindow, "progress-overlay", "no visual");
    auto created = handle.create_window(overlay_options());
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "no visual");
    EXPECT_FALSE(handle.get_window("progress-overlay").has_value());
}

TEST(HeadlessMonitor, PresentAbsentOrFailing) {
    Fixture f;
    auto handle = f.handle();
    auto m = handle.primary_monitor();
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ((*m)->width, 1920u);

    // Logical width is the physical width divided by the scale: 1920 / 1.5 = 1280.
    f.host().set_primary_monitor(Monitor{1920, 1080, 1.5});
    m = handle.primary_monitor();
    ASSERT_TRUE(m.ok() && m->has_value());
    EXPECT_DOUBLE_EQ((*m)->logical_width(), 1280.0);

    // Having no monitor is a successful result with an empty optional, which callers must tell
    // apart from the failed query below.
    f.host().set_primary_monitor(std::nullopt);
    m = handle.primary_monitor();
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(m->has_value());

    f.host().fail(Op::PrimaryMonitor, std::nullopt, "no display", 1);
    EXPECT_FALSE(handle.primary_monitor().ok());
    EXPECT_TRUE(handle.primary_monitor().ok());
}

TEST(HeadlessEvents, RecordedWithTargetAndPayloadFromAnyThread) {
    Fixture f;
    auto handle = f.handle();
    ASSERT_TRUE(
        handle.emit("workflow:started", Object{{"execution_id", "e1"}, {"total_nodes", 5}}).ok());
    ASSERT_TRUE(handle.emit_to("main", "usage:flush_seconds", Object{{"seconds", 60}}).ok());
    // A label without a window is no error: the event reaches nobody.
    ASSERT_TRUE(handle.emit_to("nobody", "x", nullptr).ok());

    auto events = f.host().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, "workflow:started");
    EXPECT_FALSE(events[0].target.has_value());
    // The members are listed in a different order than when they were emitted; equality of objects
    // does not depend on it.
    EXPECT_EQ(events[0].payload, Value(Object{{"total_nodes", 5}, {"execution_id", "e1"}}));
    EXPECT_EQ(events[1].target, "main");
    EXPECT_EQ(events[1].payload["seconds"], Value(60));

    std::vector<std::thread> threads;
    // Four threads emit 50 events each, and the 200 expected below show that none is lost when
    // they record at the same time. The handle is copied into each thread, and joining them before
    // the count makes the number final.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([handle, t] {
            for (int i = 0; i < 50; ++i)
                (void)handle.emit("cost:event", Object{{"thread", t}, {"i", i}});
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(f.host().events_named("cost:event").size(), 200u);
}

TEST(HeadlessEvents, AFailedEmitIsReportedToTheCaller) {
    Fixture f;
    auto handle = f.handle();
    // The planted failure is used up by the first emit, which has no target. That event is not
    // recorded, so only the two later ones are counted.
    f.host().fail(Op::Emit, "*", "webview gone", 1);
    auto r = handle.emit("cost:event", Object{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "webview gone");
    EXPECT_TRUE(handle.emit_to("main", "usage:flush_seconds", Object{}).ok());
    EXPECT_TRUE(handle.emit("cost:event", Object{}).ok());
    EXPECT_EQ(f.host().events().size(), 2u);
}

TEST(HeadlessMainThread, WorkWaitsUntilTheTestRunsIt) {
    Fixture f;
    auto handle = f.handle();
    std::vector<int> order;
    // The outer work queues more work while it runs. That goes behind what is already waiting,
    // giving the order 1, 2, 3, and the single run reports 3 although just 2 were pending before
    // it.
    ASSERT_TRUE(handle
                    .run_on_main_thread([&] {
                        order.push_back(1);
                        // Work queued by work runs in the same turn.
                        (void)handle.run_on_main_thread([&] { order.push_back(3); });
                    })
                    .ok());
    ASSERT_TRUE(handle.run_on_main_thread([&] { order.push_back(2); }).ok());
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(f.host().pending_main_thread(), 2u);
    EXPECT_EQ(f.host().run_main_thread(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(f.host().run_main_thread(), 0u);

    // Work that is refused must not be queued either, or it would run later although its caller
    // was told that it failed.
    f.host().fail(Op::RunOnMainThread, std::nullopt, "event loop closed");
    EXPECT_FALSE(handle.run_on_main_thread([] {}).ok());
    EXPECT_EQ(f.host().pending_main_thread(), 0u);
}

// ---- the hosts' shared core, through the headless windows' pages

bool wait_until(const std::function<bool()>& done) {
    // Real time is needed here because the awaited answer comes from a real thread. The condition
    // is tried every 10 ms for up to 5 seconds, and a timeout gives false.
    base::SystemClock real;
    return base::poll_until(real, std::chrono::seconds(5), std::chrono::milliseconds(10), done) ==
           base::PollEnd::Done;
}

// A page of the application with one command that answers later, from another thread.
struct PageFixture {
    PageFixture() {
        // Returning true claims the command, even if its answer comes later; returning false lets
        // the host answer that the command was not found.
        builder.invoke_handler([](const Invocation& inv) {
            if (inv.command() == "echo") {
                inv.resolve(*inv.args());
                return true;
            }
            if (inv.command() == "later") {
                // The thread gets its own copy of the invocation, since the handler returns, and
                // its reference parameter ends, before the answer is given.
                std::thread([inv] { inv.resolve(std::string("done")); }).detach();
                return true;
            }
            return false;
        });
        auto built = HeadlessApp::build(builder);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
        EXPECT_TRUE(handle().create_window(plain("main")).ok());
        EXPECT_TRUE(handle().create_window(plain("other")).ok());
    }
    Builder builder;
    std::optional<HeadlessApp> app;
    HeadlessHost& host() { return app->host(); }
    AppHandle handle() { return app->handle(); }
    // Returns a copy, so a list taken before an action stays as it was and can be compared with a
    // later one.
    std::vector<std::string> received(std::string_view label) {
        return host().window(label)->received;
    }
    // Subscribes a page to an event and returns the newest text it received, which is the answer
    // to this call because the host answers before post_message returns. The event name goes into
    // the JSON unescaped, so it must not contain quotes or backslashes; the doubled braces are
    // fmt's way to write single ones.
    std::string listen(std::string_view label, std::string_view event) {
        host().post_message(
            label,
            fmt::format(
                R"({{"kind":"invoke","id":7,"cmd":"plugin:event|listen","args":{{"event":"{}","handler":1}}}})",
                event));
        return received(label).back();
    }
};

TEST(HostCorePages, EachCallIsAnsweredToTheCallingPageOnly) {
    PageFixture f;
    f.host().post_message("main", R"({"kind":"invoke","id":3,"cmd":"echo","args":{"b":1,"a":2}})");
    f.host().post_message("main", R"({"kind":"invoke","id":4,"cmd":"nobody"})");
    f.host().post_message("main", R"({"kind":"invoke","id":5})");
    f.host().post_message("main", R"({"kind":"invoke","id":"6","cmd":"echo"})");
    f.host().post_message("main", R"({"kind":"ready"})");
    f.host().post_message("main", "not json");
    // Six messages give four answers: "ready" is not a call, and the text that is not JSON has no
    // id to answer to. The echoed object comes back with its keys in the order a, b. The string id
    // "6" is refused as malformed but still returned as a string, because here the message was
    // read whole.
    EXPECT_EQ(f.received("main"),
              (std::vector<std::string>{
                  R"({"kind":"answer","id":3,"ok":true,"value":{"a":2,"b":1}})",
                  R"({"kind":"answer","id":4,"ok":false,"error":"Command nobody not found"})",
                  R"({"kind":"answer","id":5,"ok":false,"error":"malformed invoke message"})",
                  R"({"kind":"answer","id":"6","ok":false,"error":"malformed invoke message"})",
              }));
    EXPECT_TRUE(f.received("other").empty());

    // An answer from a worker thread reaches the page all the same.
    f.host().post_message("other", R"({"kind":"invoke","id":9,"cmd":"later"})");
    ASSERT_TRUE(wait_until([&] { return !f.received("other").empty(); }));
    EXPECT_EQ(f.received("other").front(), R"({"kind":"answer","id":9,"ok":true,"value":"done"})");
}

// Whatever a page posts, a call whose id can be read is answered, so its promise settles.
TEST(HostCorePages, AMessageThatDoesNotReadIsAnsweredWhenItsIdCanBeRead) {
    PageFixture f;
    // At 17 MiB plus the envelope this is over the 16 MiB limit, so it is refused by size alone.
    // Its id stands near the start, where the search can still find it.
    std::string over_limit = R"({"kind":"invoke","id":11,"cmd":"echo","args":{"s":")";
    over_limit += std::string(17u * 1024u * 1024u, 'a') + "\"}}";
    // The envelope takes 45 bytes and counts as one level itself, so the 127th bracket, at column
    // 172, opens level 128 and is where the expected error points.
    const std::string deep = R"({"kind":"invoke","id":14,"cmd":"echo","args":)" +
                             std::string(200, '[') + std::string(200, ']') + "}";
    struct Case {
        std::string message;
        std::optional<std::string> answer;  // none: logged and dropped
    } cases[] = {
        {over_limit,
         fmt::format(R"({{"kind":"answer","id":11,"ok":false,"error":"request refused: {} bytes )"
                     R"x(is more than the limit of 16777216 bytes (KELM_MAX_REQUEST_BYTES)"}})x",
                     over_limit.size())},
        {R"({"kind":"invoke","id":12,"cmd":"echo","args":{"a":)",
         R"({"kind":"answer","id":12,"ok":false,"error":"unreadable invoke message: EOF while )"
         R"(parsing a value at line 1 column 50"})"},
        {"{\"kind\":\"invoke\",\"id\":13,\"cmd\":\"echo\",\"args\":{\"a\":\"\xff\"}}",
         R"({"kind":"answer","id":13,"ok":false,"error":"unreadable invoke message: invalid )"
         R"(unicode code point at line 1 column 52"})"},
        {deep,
         R"({"kind":"answer","id":14,"ok":false,"error":"unreadable invoke message: recursion )"
         R"(limit exceeded at line 1 column 172"})"},
        // A readable envelope of a bad shape.
        {R"({"kind":"invoke","id":15,"cmd":7})",
         R"({"kind":"answer","id":15,"ok":false,"error":"malformed invoke message"})"},
        {R"({"kind":"invoke","id":16,"cmd":"echo","args":5})",
         R"({"kind":"answer","id":16,"ok":true,"value":5})"},
        // No call's id to be read: nobody waits for an answer the host could give.
        {R"({"kind":7,"id":17,"cmd":"echo"})", std::nullopt},
        {R"({"kind":"ready","id":18,"cmd":)", std::nullopt},
        {R"({"kind":"invoke","cmd":"echo","args":{)", std::nullopt},
        {std::string(17u * 1024u * 1024u, '['), std::nullopt},
        {"not json", std::nullopt},
    };
    // All cases go to the same page one after another, so a message that cannot be read must not
    // stop the page from being heard afterwards.
    for (const Case& c : cases) {
        const std::size_t before = f.received("main").size();
        f.host().post_message("main", c.message);
        const auto got = f.received("main");
        // The exact count catches a second answer as well as a missing one. It also ends the test
        // before back() could be called on an empty list.
        ASSERT_EQ(got.size(), before + (c.answer ? 1 : 0)) << c.message.substr(0, 80);
        if (c.answer) {
            EXPECT_EQ(got.back(), *c.answer);
        }
    }
    EXPECT_TRUE(f.received("other").empty());
}

TEST(HostCorePages, ADocumentOfAnotherOriginIsNeitherHeardNorAnswered) {
    PageFixture f;
    for (const char* away :
         {"https://elsewhere.example/", "kelm://localhost.example/", "kelm://localhostx"}) {
        f.host().navigate("main", away);
        f.host().post_message("main", R"({"kind":"invoke","id":1,"cmd":"echo"})");
        EXPECT_TRUE(f.received("main").empty()) << away;
    }
    // Back on the own origin, the page is heard again.
    f.host().navigate("main", "kelm://localhost/index.html");
    f.host().post_message("main", R"({"kind":"invoke","id":2,"cmd":"echo","args":{}})");
    EXPECT_EQ(f.received("main").size(), 1u);
}

TEST(HostCorePages, EventsReachTheListeningPagesOfTheTarget) {
    PageFixture f;
    ASSERT_EQ(f.listen("main", "tick"), R"({"kind":"answer","id":7,"ok":true,"value":1})");
    f.listen("other", "tick");
    // Counted after both pages have subscribed, so that the answers to listen are left out and
    // only events are compared below.
    const std::size_t main_before = f.received("main").size();
    const std::size_t other_before = f.received("other").size();

    ASSERT_TRUE(f.handle().emit_to("other", "tick", Object{{"n", 1}}).ok());
    ASSERT_TRUE(f.handle().emit("tock", Object{{"n", 2}}).ok());  // nobody listens
    // Emitted from another thread to show that delivery does not depend on the caller's thread;
    // the join makes sure it is finished before the lists are read.
    std::thread([&] { EXPECT_TRUE(f.handle().emit("tick", Object{{"n", 3}}).ok()); }).join();
    const auto main_got = f.received("main");
    const auto other_got = f.received("other");
    EXPECT_EQ(std::vector<std::string>(main_got.begin() + main_before, main_got.end()),
              (std::vector<std::string>{R"({"kind":"event","event":"tick","payload":{"n":3}})"}));
    EXPECT_EQ(std::vector<std::string>(other_got.begin() + other_before, other_got.end()),
              (std::vector<std::string>{R"({"kind":"event","event":"tick","payload":{"n":1}})",
                                        R"({"kind":"event","event":"tick","payload":{"n":3}})"}));

    // A new document drops the old one's listeners; a closed window gets nothing.
    f.host().navigate("main", "kelm://localhost/index.html");
    ASSERT_TRUE(f.handle().get_window("other")->close().ok());
    const std::size_t main_now = f.received("main").size();
    const std::size_t other_now = f.received("other").size();
    ASSERT_TRUE(f.handle().emit("tick", Object{{"n", 4}}).ok());
    EXPECT_EQ(f.received("main").size(), main_now);
    EXPECT_EQ(f.received("other").size(), other_now);
    // The host records emitted events apart from their delivery: n = 1, 3 and 4 are counted,
    // although the last reached no page.
    EXPECT_EQ(f.host().events_named("tick").size(), 3u);
}

}  // namespace
}  // namespace kelm::shell::headless
