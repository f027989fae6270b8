#include "net/http/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "support/http_standin.hpp"
#include "support/wine.hpp"

namespace kelm::net::http {
namespace {

using test::HttpStandIn;
using test::Reply;

TEST(HttpUrl, ParsesAndRefusesAsTheTransportRules) {
    struct Case {
        std::string url;
        bool ok;
        std::string host;
        int port;
        std::string path;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/messages", true, "api.example.com", 443, "/v1/messages"},
        {"HTTPS://Api.Example.com:8443/a?key=k#frag", true, "Api.Example.com", 8443, "/a?key=k"},
        {"https://example.com", true, "example.com", 443, "/"},
        {"https://example.com?x=1", true, "example.com", 443, "/?x=1"},
        {"http://127.0.0.1:5000/v1", true, "127.0.0.1", 5000, "/v1"},
        {"http://localhost/v1", true, "localhost", 80, "/v1"},
        {"http://[::1]:81/", true, "::1", 81, "/"},
        {"https://[2001:db8::1]/x", true, "2001:db8::1", 443, "/x"},
        {"http://example.com/v1", false, "", 0, ""},       // cleartext off loopback
        {"http://127.0.0.1.evil.com/", false, "", 0, ""},  // not a loopback address
        {"http://128.0.0.1/", false, "", 0, ""},
        {"ftp://example.com/", false, "", 0, ""},
        {"file:///etc/passwd", false, "", 0, ""},
        {"example.com/v1", false, "", 0, ""},
        {"https://user:pw@example.com/", false, "", 0, ""},
        {"https://exa mple.com/", false, "", 0, ""},
        {"https://example.com/a\r\nX-Evil: 1", false, "", 0, ""},
        {"https://example.com:0/", false, "", 0, ""},
        {"https://example.com:65536/", false, "", 0, ""},
        {"https://example.com:12ab/", false, "", 0, ""},
        {"https:///path", false, "", 0, ""},
        {"https://[::1/", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        auto r = check_request(Request{c.url, {}, "", {}});
        ASSERT_EQ(r.ok(), c.ok) << c.url << (r.ok() ? "" : " -> " + r.error());
        if (c.ok) {
            EXPECT_EQ(r->host, c.host) << c.url;
            EXPECT_EQ(r->port, c.port) << c.url;
            EXPECT_EQ(r->path_and_query, c.path) << c.url;
        }
    }
}

TEST(HttpHeaders, LineBreaksAndBadNamesAreRefusedWithoutShowingTheValue) {
    const std::string secret = "sk-canary-7f3a9";
    for (const std::string& value : {secret + "\r\nX-Injected: 1", secret + "\n", secret + "\r",
                                     secret + std::string(1, '\0')}) {
        auto r = check_request(
            Request{"https://example.com/v1/messages", {{"x-api-key", value}}, "", {}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "invalid value for header `x-api-key`: it holds a line break or NUL");
        EXPECT_EQ(r.error().find(secret), std::string::npos);
    }
    EXPECT_FALSE(check_request(Request{"https://example.com/", {{"bad name", "v"}}, "", {}}).ok());
    EXPECT_FALSE(check_request(Request{"https://example.com/", {{"", "v"}}, "", {}}).ok());
    EXPECT_TRUE(
        check_request(Request{"https://example.com/", {{"x-api-key", " a\tb "}}, "", {}}).ok());
}

TEST(HttpBodyText, DecodesByTheNamedCharset) {
    struct Case {
        std::string content_type;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"application/json", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"application/json; charset=utf-8",
         "a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain;charset=\"latin1\"", "\xe9", "\xc3\xa9"},
        {"text/plain; format=flowed; charset=us-ascii", "\xe9", "\xc3\xa9"},
        {"text/plain; charset=x-unknown", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        Response r;
        r.content_type = c.content_type;
        r.body = c.body;
        EXPECT_EQ(body_text(r), c.text) << c.content_type;
    }
}

TEST(HttpScrub, TheQueryNeverSurvivesInADescription) {
    const std::string url = "https://h.example/m:generateContent?key=AIzaCanary";
    EXPECT_EQ(scrub_query("Could not resolve host for " + url, url),
              "Could not resolve host for https://h.example/m:generateContent?<query omitted>");
    EXPECT_EQ(scrub_query("nothing here", url), "nothing here");
    EXPECT_EQ(scrub_query("key=AIzaCanary twice key=AIzaCanary", url),
              "<query omitted> twice <query omitted>");
}

Request post_to(const HttpStandIn& server, std::string body, std::uint64_t total_ms = 10'000) {
    Request r;
    r.url = server.url("/v1/messages?x=1");
    r.headers = {{"x-api-key", "k1"},
                 {"anthropic-version", "2023-06-01"},
                 {"content-type", "application/json"}};
    r.body = std::move(body);
    r.timeouts = {5'000, total_ms};
    return r;
}

TEST(HttpTransport, SendsThePostAsGivenAndReadsTheAnswer) {
    HttpStandIn server;
    server.push(Reply::text(201, "application/json; charset=utf-8", "{\"ok\":true}"));
    auto client = new_client();
    const std::string body(3000, 'b');  // long enough that a 100-continue round trip would show
    auto r = client->post(post_to(server, body));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 201);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->content_type, "application/json; charset=utf-8");
    EXPECT_EQ(r->body, "{\"ok\":true}");
    EXPECT_FALSE(r->body_error.has_value());

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/messages?x=1");
    EXPECT_EQ(reqs[0].body, body);
    EXPECT_EQ(reqs[0].header("Expect"), "");
    EXPECT_EQ(reqs[0].header("content-length"), "3000");
    // Our headers arrive in the order given, with their names' case kept.
    std::vector<std::string> ours;
    for (const auto& [k, v] : reqs[0].headers) {
        if (k == "x-api-key" || k == "anthropic-version" || k == "content-type")
            ours.push_back(k + ": " + v);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"x-api-key: k1", "anthropic-version: 2023-06-01",
                                              "content-type: application/json"}));
}

TEST(HttpTransport, ErrorStatusesAreAnswersNotFailures) {
    HttpStandIn server;
    server.push(Reply::json(429, "{\"error\":\"slow down\"}"));
    auto r = new_client()->post(post_to(server, "{}"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 429);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->body, "{\"error\":\"slow down\"}");
}

TEST(HttpTransport, ABodyCutShortIsABodyErrorAfterTheHead) {
    HttpStandIn server;
    server.push(Reply::truncated(200, "{\"candidates\":[", 400));
    auto r = new_client()->post(post_to(server, "{}"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_FALSE(r->body_error->empty());
}

TEST(HttpTransport, NoAnswerIsAFailure) {
    HttpStandIn server;
    server.push(Reply::close());
    auto closed = new_client()->post(post_to(server, "{}"));
    ASSERT_FALSE(closed.ok());
    EXPECT_FALSE(closed.error().empty());

    const auto port = server.port();
    std::string refused_url;
    {
        HttpStandIn gone;
        refused_url = gone.url("/v1?key=AIzaGone");
    }
    Request r;
    r.url = refused_url;
    r.timeouts = {2'000, 2'000};
    auto refused = new_client()->post(r);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find("AIzaGone"), std::string::npos) << refused.error();
    (void)port;
}

// Each transport words its time-out its own way; both say "timeout".
bool says_timeout(std::string text) {
    for (auto& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text.find("timeout") != std::string::npos;
}

TEST(HttpTransport, ASilentServerEndsInTheTimeout) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not time out a synchronous request";
    HttpStandIn server;
    server.push(Reply::silent());
    auto silent = new_client()->post(post_to(server, "{}", 300));
    ASSERT_FALSE(silent.ok());
    EXPECT_TRUE(says_timeout(silent.error())) << silent.error();
}

TEST(HttpTransport, AnAbandonedRequestEndsWithTheCancelText) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not end a synchronous request whose handle is closed";
    // A server that never answers, and a time-out far beyond the test's own.
    HttpStandIn server;
    server.push(Reply::silent());
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped_before_return{false};
    Request r = post_to(server, "{}", 600'000);
    r.cancelled = [&] { return stop.load(); };
    Result<Response, std::string> answer = err(std::string("not returned"));
    std::thread caller([&] {
        answer = new_client()->post(r);
        stopped_before_return = stop.load();
    });
    while (server.requests().empty())
        std::this_thread::yield();
    stop = true;
    caller.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), CANCELLED);
    EXPECT_TRUE(stopped_before_return.load());

    // Abandoned before it starts: nothing is sent.
    HttpStandIn unused;
    Request early = post_to(unused, "{}");
    early.cancelled = [] { return true; };
    auto refused = new_client()->post(early);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), CANCELLED);
    EXPECT_TRUE(unused.requests().empty());

    // A signal that stays false changes nothing.
    HttpStandIn answering;
    Request fine = post_to(answering, "{}");
    fine.cancelled = [] { return false; };
    auto ok = new_client()->post(fine);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->status, 200);
}

TEST(HttpTransport, ABodyOverTheLimitIsNotReadAndSaysSo) {
    const std::string body(100'000, 'p');
    struct Case {
        const char* what;
        Reply reply;
        std::uint64_t limit;
        bool refused;
    } cases[] = {
        {"declared length over the limit", Reply::stalled("", std::size_t{1} << 40), 99'999, true},
        {"declared length over 32 bits", Reply::stalled("", (std::size_t{1} << 32) + 7), 1'000,
         true},
        {"no declared length, body grows past the limit", Reply::unsized(body), 99'999, true},
        {"declared length that lies", Reply::truncated(200, body, 10), 50'000, false},
        {"exactly the limit", Reply::json(200, body), 100'000, false},
        {"no declared length, within the limit", Reply::unsized(body), 100'000, false},
    };
    for (auto& c : cases) {
        HttpStandIn server;
        server.push(c.reply);
        Request r;
        r.url = server.url("/kelm-setup.exe");
        r.timeouts = {5'000, 60'000};
        r.max_body_bytes = c.limit;
        auto answer = new_client()->get(r);
        ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
        EXPECT_EQ(answer->status, 200) << c.what;
        if (c.refused) {
            EXPECT_EQ(answer->body_error, too_large_text(c.limit)) << c.what;
            EXPECT_TRUE(answer->body.empty()) << c.what;
        } else {
            EXPECT_LE(answer->body.size(), c.limit) << c.what;
            // Wine's WinHTTP reads on past a declared length that lies, so the limit may end it.
            const bool lying = std::string_view(c.what) == "declared length that lies";
            if (!(lying && test::running_under_wine())) {
                EXPECT_NE(answer->body_error, too_large_text(c.limit)) << c.what;
            }
        }
    }
}

TEST(HttpTransport, NothingArrivingForTheStallLimitEndsTheExchange) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not time out a synchronous request";
    // A body that stops half-way, and an answer whose head never comes; the overall time-out is
    // far beyond both.
    HttpStandIn server;
    server.push(Reply::stalled("half", 8));
    Request r;
    r.url = server.url("/kelm-setup.exe");
    r.timeouts = {5'000, 600'000};
    r.stall_ms = 1'000;
    auto stalled = new_client()->get(r);
    ASSERT_TRUE(stalled.ok()) << stalled.error();
    EXPECT_EQ(stalled->body_error, stalled_text(1'000));
    EXPECT_EQ(stalled->body, "half");

    server.push(Reply::silent());
    auto silent = new_client()->get(r);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error(), stalled_text(1'000));

    // Bytes that keep coming, if slowly, are no stall.
    server.push(Reply::trickle("slow but steady", 20));
    auto steady = new_client()->get(r);
    ASSERT_TRUE(steady.ok()) << steady.error();
    EXPECT_FALSE(steady->body_error) << *steady->body_error;
    EXPECT_EQ(steady->body, "slow but steady");
}

TEST(HttpTransport, ASlowBodyEndsAtTheOverallDeadlineAndAtACancel) {
    if (test::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP neither times out nor ends a closed synchronous request";
    // A byte every 20 ms: a minute for the whole body, far beyond both bounds.
    const std::string whole(3'000, 'k');
    HttpStandIn server;
    server.push(Reply::trickle(whole, 20));
    Request r;
    r.url = server.url("/kelm-setup.exe");
    r.timeouts = {5'000, 1'500};
    auto late = new_client()->get(r);
    ASSERT_TRUE(late.ok()) << late.error();
    ASSERT_TRUE(late->body_error.has_value());
    EXPECT_TRUE(says_timeout(*late->body_error)) << *late->body_error;
    EXPECT_LT(late->body.size(), whole.size());

    server.push(Reply::trickle(whole, 20));
    r.timeouts = {5'000, 600'000};
    std::atomic<bool> stop{false};
    r.cancelled = [&] { return stop.load(); };
    Result<Response, std::string> answer = err(std::string("not returned"));
    std::thread caller([&] { answer = new_client()->get(r); });
    while (server.requests().size() < 2)
        std::this_thread::yield();
    stop = true;
    caller.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), CANCELLED);
}

TEST(HttpTransport, RefusesBeforeSendingWhatItMayNotSend) {
    HttpStandIn server;
    Request r = post_to(server, "{}");
    r.headers[0].value = "k1\r\nX-Injected: yes";
    auto res = new_client()->post(r);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTransport, OneClientServesConcurrentRequests) {
    HttpStandIn server(Reply::json(200, "{\"n\":1}"));
    auto client = new_client();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 5; ++j) {
                auto r = client->post(post_to(server, fmt::format("{{\"i\":{},\"j\":{}}}", i, j)));
                if (r.ok() && r->status == 200 && r->body == "{\"n\":1}")
                    ++good;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 40);
    EXPECT_EQ(server.requests().size(), 40u);
}

}  // namespace
}  // namespace kelm::net::http
