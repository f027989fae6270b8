// The one HTTPS transport of the program (the language-model back ends, the updater): a POST with
// a JSON body or a GET, one answer read whole. libcurl carries it in the Linux build, WinHTTP in
// the Windows build.
//
// Rules both implementations keep:
// - Only http and https URLs; plain http only to a loopback host, since requests carry API keys.
// - A header value holding CR, LF or NUL is refused before anything is sent.
// - Error descriptions never contain the URL's query, which may carry a key.
// - Redirects are not followed; nothing is retried; no cookies are kept.
// - A connect time-out and an overall time-out (0 = none) bound every exchange.
// - One client serves concurrent requests from any thread.
// - A request whose `cancelled` answers true is abandoned: the transfer is aborted and the
//   answer is the failure CANCELLED, also when part of the answer had arrived.
// - A body larger than the request's `max_body_bytes` is not read: a larger Content-Length ends
//   the exchange before the body, a body that grows past the limit ends it there; the answer
//   then has an empty body and the body error too_large_text(limit). The body never takes more
//   than the limit in memory.
// - Nothing received for the request's `stall_ms` ends the exchange with stalled_text(ms): the
//   failure before the answer's head, the body error after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelm::net::http {

struct Header {
    std::string name;
    std::string value;
};

struct Timeouts {
    std::uint64_t connect_ms = 0;
    std::uint64_t total_ms = 0;
};

enum class Method { Post, Get };

// The failure of an abandoned request.
inline constexpr std::string_view CANCELLED = "the request was cancelled";

struct Request {
    std::string url;
    // Sent in this order, after the transport's own Host and before Content-Length.
    std::vector<Header> headers;
    std::string body;
    Timeouts timeouts;
    Method method = Method::Post;
    // Asked from the transport's own thread while the exchange runs; empty: never.
    std::function<bool()> cancelled;
    // 0 = no limit.
    std::uint64_t max_body_bytes = 0;
    // 0 = only the time-outs bound a silent peer.
    std::uint64_t stall_ms = 0;
};

struct Response {
    std::uint16_t status = 0;
    // The Content-Type header as received; empty when there was none.
    std::string content_type;
    // The bytes received; when body_error is set they are what arrived before the failure.
    std::string body;
    // Set when the answer's head arrived but its body could not be read whole (a connection cut
    // short, a time-out while the body was arriving).
    std::optional<std::string> body_error;

    bool success() const { return status >= 200 && status <= 299; }
};

class Client {
  public:
    virtual ~Client() = default;
    // Sends the request with its method. Fails, with a description of the failure, only when no
    // answer head arrived.
    virtual Result<Response, std::string> post(const Request& request) const = 0;
    Result<Response, std::string> get(Request request) const {
        request.method = Method::Get;
        request.body.clear();
        return post(request);
    }
};

// A new client of the build's transport.
std::shared_ptr<Client> new_client();

// ---- shared by both transports -----------------------------------------------------------------

struct Url {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // without brackets for IPv6
    std::uint16_t port = 0;
    std::string path_and_query;  // begins with '/'
    bool secure() const { return scheme == "https"; }
};

// Checks what a transport may send: the URL's form and scheme (https, or http to loopback) and
// the header names and values.
Result<Url, std::string> check_request(const Request& request);
Result<Url, std::string> parse_url(std::string_view url);
bool is_loopback_host(std::string_view host);

// Percent-encodes every byte beyond the unreserved characters (upper-case hex), so that a value
// cannot add parameters to a query or cut the URL short.
std::string query_escape(std::string_view s);
std::string too_large_text(std::uint64_t limit);
std::string stalled_text(std::uint64_t stall_ms);
// The capacity to grow a body of `capacity` bytes to so that `needed` fit, within `limit`
// (0 = none): doubling without a limit, the limit at once with one.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t limit);

// Removes the URL's query from a description produced by a lower layer.
std::string scrub_query(std::string description, std::string_view url);

// The body as text, decoded by the charset that the content type names (UTF-8 when it names
// none or one this program does not know), with malformed sequences replaced.
std::string body_text(const Response& response);

}  // namespace kelm::net::http
