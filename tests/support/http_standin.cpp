/*
 * Runs a small HTTP server on threads of its own: one thread accepts connections, and each
 * connection gets a worker that reads one request, records it, waits out the answer delay, takes
 * the next reply and sends it in the way its kind asks. The mutex guards the script, the records,
 * the counters and the lists of connections and workers, while the condition variable cuts short
 * the timed and endless waits when the server stops. Shutdown depends on its order: the stop flag
 * goes up first, then the accepting thread is joined, and only then are the connections shut down
 * and the workers joined.
 */
#include "support/http_standin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelm::test {

namespace {

#ifdef _WIN32
using Sock = SOCKET;
void close_sock(std::intptr_t s) {
    ::closesocket(static_cast<Sock>(s));
}
// Ends both directions but leaves the descriptor open: a worker blocked in recv or send comes
// back, and closes the socket itself.
void shutdown_sock(std::intptr_t s) {
    ::shutdown(static_cast<Sock>(s), SD_BOTH);
}
// Winsock has to be started before the first socket call. The static local does it once for the
// process, even with several servers; a failed start surfaces as the constructor's listen error.
void net_init() {
    static const bool once = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)once;
}
#else
using Sock = int;
void close_sock(std::intptr_t s) {
    ::close(static_cast<Sock>(s));
}
void shutdown_sock(std::intptr_t s) {
    ::shutdown(static_cast<Sock>(s), SHUT_RDWR);
}
void net_init() {}
#endif

// A client that hangs up early must not end the test process with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// A send may take only part of the data: if 6 of 10 bytes go out, the next turn sends the other 4.
// False means the connection is of no more use; empty data succeeds without a call.
bool send_all(std::intptr_t fd, std::string_view data) {
    while (!data.empty()) {
        const int n = static_cast<int>(
            ::send(static_cast<Sock>(fd), data.data(), static_cast<int>(data.size()), SEND_FLAGS));
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Changes A to Z only, whatever the locale, which is enough for header names.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Codes not listed, such as 404, get a filler phrase; the number is what tells the client the
// outcome.
std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// Both names are lowered for the comparison. A missing header and one with an empty value give the
// same result.
std::string ReceivedRequest::header(std::string_view name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == want)
            return v;
    }
    return {};
}

Reply Reply::json(int status, std::string body) {
    return text(status, "application/json", std::move(body));
}
Reply Reply::text(int status, std::string content_type, std::string body) {
    Reply r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    return r;
}
// The length is not checked against the body. With the body "abc" and a length of 10, the client
// is promised 10 bytes, gets 3 and then sees the connection close.
Reply Reply::truncated(int status, std::string body, std::size_t declared_length) {
    Reply r = json(status, std::move(body));
    r.kind = Kind::Truncated;
    r.declared_length = declared_length;
    return r;
}
Reply Reply::close() {
    Reply r;
    r.kind = Kind::Close;
    return r;
}
Reply Reply::silent() {
    Reply r;
    r.kind = Kind::Silent;
    return r;
}
Reply Reply::stalled(std::string body, std::size_t declared_length) {
    Reply r = truncated(200, std::move(body), declared_length);
    r.kind = Kind::Stalled;
    return r;
}
Reply Reply::unsized(std::string body) {
    Reply r = json(200, std::move(body));
    r.kind = Kind::Unsized;
    return r;
}
// The length has to be filled in here, because serve takes it from the body only for a full reply;
// otherwise 0 would be announced.
Reply Reply::trickle(std::string body, int pause_ms) {
    Reply r = json(200, std::move(body));
    r.kind = Kind::Trickle;
    r.declared_length = r.body.size();
    r.pause_ms = pause_ms;
    return r;
}

// The piece needs at least one byte when the length is above zero, since the sending loop counts
// down by the bytes it takes from it.
Reply Reply::repeated(std::string piece, std::size_t length, bool sized) {
    Reply r = json(200, std::move(piece));
    r.kind = Kind::Repeated;
    r.declared_length = length;
    r.sized = sized;
    return r;
}

// The socket is already listening when this returns, so a test can connect at once.
HttpStandIn::HttpStandIn(Reply fallback) : fallback_(std::move(fallback)) {
    net_init();
    const Sock s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads back which one it was.
    addr.sin_port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0)
        throw std::runtime_error("stand-in: cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listener_ = static_cast<std::intptr_t>(s);
    // Started last, in the body and not in the initializer list: the thread uses the listener, the
    // mutex and the lists, some of which are declared after it.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpStandIn::~HttpStandIn() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex although it is atomic: a worker that has just found it false and is
        // about to sleep would otherwise miss the notification.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    wake_acceptor();
    // After this join no connection or worker can be added, so the lists below can only shrink.
    acceptor_.join();
    close_sock(listener_);
    std::vector<std::thread> workers;
    {
        // Workers close their sockets under this same lock, so a descriptor still listed is still
        // open and cannot have been reused.
        std::lock_guard lock(mutex_);
        for (auto fd : open_fds_)
            shutdown_sock(fd);
        // Taken out so that the joins run without the lock: a worker needs it to finish, and
        // joining while holding it would deadlock.
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

void HttpStandIn::push(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

std::string HttpStandIn::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<ReceivedRequest> HttpStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> HttpStandIn::raw_requests() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

// A scripted reply is used up, while the fallback is copied and stays for later requests.
Reply HttpStandIn::next_reply() {
    std::lock_guard lock(mutex_);
    if (script_.empty())
        return fallback_;
    Reply r = std::move(script_.front());
    script_.pop_front();
    return r;
}

void HttpStandIn::accept_loop() {
    for (;;) {
        const Sock c = ::accept(static_cast<Sock>(listener_), nullptr, nullptr);
        // Tested before the result of accept, since the connection that ends the wait is usually
        // our own. A client accepted at this moment is closed without an answer.
        if (stopping_) {
            close_sock(static_cast<std::intptr_t>(c));
            return;
        }
#ifdef _WIN32
        if (c == INVALID_SOCKET)
            continue;
#else
        if (c < 0)
            continue;
#endif
        // Held across both additions, so a worker that ends at once cannot take its descriptor off
        // the list before it is there.
        std::lock_guard lock(mutex_);
        const auto fd = static_cast<std::intptr_t>(c);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Wakes the blocking accept with a connection of our own.
void HttpStandIn::wake_acceptor() {
    // Works only once the stop flag is up; before that, the connection would be served like a
    // client's.
    const Sock s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close_sock(static_cast<std::intptr_t>(s));
}

void HttpStandIn::set_answer_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    answer_delay_ = delay;
}

std::size_t HttpStandIn::most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
}

// Handles one connection from its first byte to its close. Every way out goes through finish,
// which takes the descriptor off the list.
void HttpStandIn::serve(std::intptr_t fd) {
    std::string data;
    char buf[4096];
    // Appends what has arrived, at most 4096 bytes. False covers both a client that has closed and
    // an error.
    auto fill = [&]() {
        const int n = static_cast<int>(::recv(static_cast<Sock>(fd), buf, sizeof buf, 0));
        if (n <= 0)
            return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    // Removal and close happen under one lock, so the destructor never shuts down a number that
    // has already been closed.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        close_sock(fd);
    };

    std::size_t head_end;
    // The whole buffer is searched again after each read, so a blank line split between two reads
    // is still found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            return finish();
    }
    ReceivedRequest req;
    // This view points into data, which may move when the body is read below; whatever is kept is
    // therefore copied into req first.
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, which leaves the 6 characters from index 4.
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.rfind(' ');
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t content_length = 0;
    // line_end marks the break before the next header line. It becomes npos on the last line,
    // which is still handled before the loop ends.
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line = head.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        const std::size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        // Text that is no number counts as 0, and a repeated header overrides the earlier one.
        if (lower(name) == "content-length")
            content_length =
                static_cast<std::size_t>(std::strtoull(std::string(value).c_str(), nullptr, 10));
        req.headers.emplace_back(std::move(name), std::string(value));
    }
    // The 4 is the blank line's "\\r\\n\\r\\n": with the head ending at 60 and a length of 5,
    // reading goes on until 69 bytes are in. A client that leaves earlier is not recorded.
    while (data.size() < head_end + 4 + content_length) {
        if (!fill())
            return finish();
    }
    req.body = data.substr(head_end + 4, content_length);
    {
        // Recorded before any answer goes out, so a test that has its answer also finds its
        // request. One lock for both lists keeps their order the same.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        raw_.push_back(data.substr(0, head_end + 4 + content_length));
    }

    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        delay = answer_delay_;
        // Counted up first, then compared: a second request arriving while one is waiting makes
        // the count 2, and the peak becomes 2.
        most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
    }
    if (delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so other requests overlap with this one; stopping ends it
        // early.
        stop_cv_.wait_for(lock, delay, [this] { return stopping_.load(); });
    }
    {
        // Counted out before the answer leaves, so the caller's next request is never early.
        std::lock_guard lock(mutex_);
        --in_flight_;
    }
    // Taken after the delay, so requests in flight together get their replies in the order their
    // workers reach this line, not by arrival.
    const Reply reply = next_reply();
    switch (reply.kind) {
        case Reply::Kind::Close:
            break;
        case Reply::Kind::Silent: {
            std::unique_lock lock(mutex_);
            stop_cv_.wait(lock, [this] { return stopping_.load(); });
            break;
        }
        case Reply::Kind::Full:
        case Reply::Kind::Truncated:
        case Reply::Kind::Stalled:
        case Reply::Kind::Unsized:
        case Reply::Kind::Trickle:
        case Reply::Kind::Repeated: {
            const std::size_t length =
                reply.kind == Reply::Kind::Full ? reply.body.size() : reply.declared_length;
            std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
            if (!reply.content_type.empty())
                out += fmt::format("Content-Type: {}\r\n", reply.content_type);
            if (reply.kind != Reply::Kind::Unsized &&
                (reply.kind != Reply::Kind::Repeated || reply.sized))
                out += fmt::format("Content-Length: {}\r\n", length);
            out += "Connection: close\r\n\r\n";
            if (reply.kind == Reply::Kind::Repeated) {
                bool sent = send_all(fd, out);
                // A length of 10 with a piece of 4 bytes goes out as 4, 4 and 2. The stop flag is
                // read each round so that a huge length cannot hold up the destructor.
                for (std::size_t left = length; sent && left > 0 && !stopping_.load();) {
                    const std::size_t n = std::min(left, reply.body.size());
                    sent = send_all(fd, std::string_view(reply.body.data(), n));
                    left -= n;
                }
            } else if (reply.kind != Reply::Kind::Trickle) {
                out += reply.body;
                send_all(fd, out);
            } else {
                bool sent = send_all(fd, out);
                for (std::size_t i = 0; sent && i < reply.body.size(); ++i) {
                    std::unique_lock lock(mutex_);
                    if (stop_cv_.wait_for(lock, std::chrono::milliseconds(reply.pause_ms),
                                          [this] { return stopping_.load(); }))
                        break;
                    // Released before sending, so a slow client does not block the other workers.
                    lock.unlock();
                    sent = send_all(fd, std::string_view(&reply.body[i], 1));
                }
            }
            // The body has gone out and the client waits for the rest; the connection stays open
            // until the server stops.
            if (reply.kind == Reply::Kind::Stalled) {
                std::unique_lock lock(mutex_);
                stop_cv_.wait(lock, [this] { return stopping_.load(); });
            }
            break;
        }
    }
    // For an unsized body this close marks the end, and for a truncated one it is what cuts the
    // body short.
    finish();
}

}  // namespace kelm::test
