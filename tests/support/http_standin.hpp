// A stand-in HTTP service on 127.0.0.1 with a random port, for tests of the transport and the
// back ends. Each request is recorded and answered by the script: a full answer, a body cut
// short (the declared length is larger than what is sent before the connection closes), a
// connection closed without an answer, or no answer at all until the server stops; a body that
// stops arriving (the declared length is larger and the connection stays open), a body without a
// declared length (the connection's end ends it), a body that trickles in byte by byte, a large
// body made of one piece sent over and over (with or without its length), kept nowhere whole.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelm::test {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    // Header lines in the order received, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header with this name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

struct Reply {
    enum class Kind { Full, Truncated, Close, Silent, Stalled, Unsized, Trickle, Repeated };
    Kind kind = Kind::Full;
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // For Truncated, Stalled and Trickle: the Content-Length announced; only `body` is sent.
    std::size_t declared_length = 0;
    // For Trickle: the pause before each byte of `body`.
    int pause_ms = 0;
    // For Repeated: whether the Content-Length is announced.
    bool sized = true;

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string content_type, std::string body);
    static Reply truncated(int status, std::string body, std::size_t declared_length);
    static Reply close();
    static Reply silent();
    static Reply stalled(std::string body, std::size_t declared_length);
    static Reply unsized(std::string body);
    static Reply trickle(std::string body, int pause_ms);
    // `piece` sent again and again until `length` bytes have gone (the last one cut short), or
    // until the client closes the connection.
    static Reply repeated(std::string piece, std::size_t length, bool sized);
};

class HttpStandIn {
  public:
    // Every request gets the next scripted reply; when the script is empty, `fallback`.
    explicit HttpStandIn(Reply fallback = Reply::json(200, "{}"));
    ~HttpStandIn();
    HttpStandIn(const HttpStandIn&) = delete;
    HttpStandIn& operator=(const HttpStandIn&) = delete;

    void push(Reply reply);
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "") const;

    // Every answer waits this long (real time) after its request has arrived.
    void set_answer_delay(std::chrono::milliseconds delay);
    // The most requests that were being answered at the same time.
    std::size_t most_in_flight() const;

    std::vector<ReceivedRequest> requests() const;
    // The raw bytes of every request, in arrival order.
    std::vector<std::string> raw_requests() const;

  private:
    void accept_loop();
    void wake_acceptor();
    void serve(std::intptr_t fd);
    Reply next_reply();

    std::intptr_t listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::deque<Reply> script_;
    Reply fallback_;
    std::vector<ReceivedRequest> requests_;
    std::chrono::milliseconds answer_delay_{0};
    std::size_t in_flight_ = 0;
    std::size_t most_in_flight_ = 0;
    std::vector<std::string> raw_;
    std::vector<std::intptr_t> open_fds_;
    std::vector<std::thread> workers_;
};

}  // namespace kelm::test
