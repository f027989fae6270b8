// The transport over WinHTTP in synchronous mode. One session per client; each request opens
// its own connection and request handles, so concurrent requests share nothing but the session.
// WinHTTP has no overall time-out, so every blocking step gets what is left of the deadline.
#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text/utf.hpp"
#include "net/http/body_reader.hpp"
#include "net/http/client.hpp"

namespace kelm::net::http {

namespace {

// wchar_t has 16 bits on Windows, so each UTF-16 unit becomes one wchar_t and surrogate pairs pass
// through unchanged.
std::wstring wide(std::string_view s) {
    const std::u16string u = base::text::utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

// n counts UTF-16 units, not bytes, and no terminator is needed.
std::string narrow(const wchar_t* s, std::size_t n) {
    return base::text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// The code stays in the text, so failures that share a wording, or fall to the default, can still
// be told apart: a time-out gives "timeout was reached (WinHTTP error 12002)".
std::string describe(DWORD code) {
    std::string_view text;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            text = "timeout was reached";
            break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            text = "could not resolve the host name";
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            text = "could not connect to the server";
            break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
            text = "the connection to the server was reset or closed";
            break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            text = "the server sent an invalid answer";
            break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            text = "a secure connection could not be established";
            break;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            text = "the URL is not usable";
            break;
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            text = "the operation was cancelled";
            break;
        default:
            text = "the request failed";
            break;
    }
    return fmt::format("{} (WinHTTP error {})", text, code);
}

// WinHTTP's session, connection and request handles are all plain pointers closed by the same
// call, so one owner type serves the three.
struct HandleCloser {
    void operator()(void* h) const {
        if (h != nullptr)
            WinHttpCloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The time budget of one exchange, fixed when the object is built. Later steps ask for the
// remainder, so time spent in one step shortens the waits of the next. A total of 0 sets none_,
// and end_ is then not consulted.
class Deadline {
  public:
    explicit Deadline(std::uint64_t total_ms)
        : none_(total_ms == 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms)) {}
    // Milliseconds left for WinHttpSetTimeouts: 0 means "no limit" there, so an expired
    // deadline yields 1.
    int left_ms() const {
        if (none_)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end_ - std::chrono::steady_clock::now())
                              .count();
        // The cast drops fractions, so 0.4 ms left counts as 0 here and also becomes 1; passing 0
        // on would turn a nearly spent deadline into an endless wait.
        if (left <= 0)
            return 1;
        return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
    }
    bool expired() const { return !none_ && std::chrono::steady_clock::now() >= end_; }
    // On steady_ms()'s scale; 0 = none.
    std::uint64_t end_ms() const { return none_ ? 0 : as_ms(end_); }
    static std::uint64_t steady_ms() { return as_ms(std::chrono::steady_clock::now()); }

  private:
    // Both the end of the deadline and the current time go through this one conversion, which is
    // what makes them comparable as plain numbers.
    static std::uint64_t as_ms(std::chrono::steady_clock::time_point t) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    }
    bool none_;
    std::chrono::steady_clock::time_point end_;
};

int clamp_ms(std::uint64_t ms) {
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// Each receive waits for what is left of the deadline, or the stall limit when that is shorter.
void set_receive_timeout(HINTERNET req, const Deadline& deadline, std::uint64_t stall_ms) {
    DWORD left = static_cast<DWORD>(deadline.left_ms());
    // A left of 0 means there is no deadline, so the stall limit applies whatever its size. With a
    // stall limit of 30000, 120000 left gives 30000, while 5000 left stays 5000.
    if (stall_ms != 0 && (left == 0 || stall_ms < left))
        left = static_cast<DWORD>(clamp_ms(stall_ms));
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
}

// How often a watched request asks whether it was abandoned. WinHTTP's synchronous calls cannot
// poll, so a watcher closes the request handle, which ends the blocking call at once.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);

// Ties a helper thread to one request handle. The handle must outlive this object, since the
// destructor may still release it; declaring the watch after the handle ensures that. Without a
// callback no thread is started and fired() stays false.
class CancelWatch {
  public:
    CancelWatch(const std::function<bool()>& cancelled, Handle& request) : request_(request) {
        if (!cancelled)
            return;
        // The thread keeps its own copy of the callback but refers to this object, so the
        // destructor has to join it. It starts in the constructor's body, when the mutex and flags
        // already exist.
        watcher_ = std::thread([this, cancelled] {
            std::unique_lock lock(mutex_);
            while (!done_) {
                if (cancelled()) {
                    // Set before the handle is closed, with the lock held throughout. A caller
                    // whose blocking call ends because of the close therefore finds fired() true
                    // and can report a cancellation instead of WinHTTP's error.
                    fired_ = true;
                    WinHttpCloseHandle(request_.get());
                    return;
                }
                // Ends early when the exchange does.
                wake_.wait_for(lock, kCancelCheck);
            }
        });
    }
    ~CancelWatch() {
        if (watcher_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                // Changed under the lock so that the wake-up cannot fall between the watcher's
                // test of done_ and its wait, which would delay the join by up to one check
                // interval.
                done_ = true;
            }
            wake_.notify_all();
            watcher_.join();
        }
        // The watcher closed it already.
        if (fired_)
            (void)request_.release();
    }
    // The thread holds this object's address, and a second owner would release the handle again.
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    // Waits while the watcher is inside the callback, because the lock is held during that call.
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    Handle& request_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread watcher_;
};

// The body loop's calls, each one WinHTTP call.
class WinHttpBody final : public BodySource {
  public:
    using Failed = std::function<std::string(DWORD)>;
    // Keeps references only: the deadline, request and watch must outlive the body source, as the
    // locals of post() do.
    WinHttpBody(HINTERNET req, const Deadline& deadline, const Request& request, CancelWatch& watch,
                Failed failed)
        : req_(req),
          deadline_(deadline),
          request_(request),
          watch_(watch),
          failed_(std::move(failed)) {}

    // The receive time-outs are set anew before each call because the remainder shrinks: of 120000
    // ms in total, 70000 are left after 50 seconds. WinHTTP reports 0 bytes available at the end
    // of the body.
    Result<std::uint64_t, std::string> available() override {
        set_receive_timeout(req_, deadline_, request_.stall_ms);
        DWORD n = 0;
        if (!WinHttpQueryDataAvailable(req_, &n))
            return err(failed_(GetLastError()));
        return n;
    }
    // Returns the number of bytes actually read, which may be smaller than size.
    Result<std::uint64_t, std::string> read(char* into, std::uint64_t size) override {
        set_receive_timeout(req_, deadline_, request_.stall_ms);
        DWORD got = 0;
        if (!WinHttpReadData(req_, into, static_cast<DWORD>(size), &got))
            return err(failed_(GetLastError()));
        return got;
    }
    // Must stay on the same scale as the deadline's end_ms(), which post() hands to read_body
    // alongside this source.
    std::uint64_t now_ms() const override { return Deadline::steady_ms(); }
    // Asks the callback directly too, so a cancellation is noticed between two checks of the
    // watcher. The callback can thus run on both threads at the same time and has to allow for
    // that.
    bool cancelled() const override {
        return watch_.fired() || (request_.cancelled && request_.cancelled());
    }

  private:
    HINTERNET req_;
    const Deadline& deadline_;
    const Request& request_;
    CancelWatch& watch_;
    Failed failed_;
};

class WinHttpClient final : public Client {
  public:
    WinHttpClient() {
        // The automatic proxy mode is refused by Windows versions before 8.1; the second attempt
        // uses the default proxy settings there. If both fail, session_ stays null and post()
        // returns a failure.
        session_.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_)
            session_.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }

    // Runs one exchange on the calling thread. Up to the arrival of the head a problem is returned
    // as a failure; from then on it goes into body_error, except a cancellation, which remains a
    // failure. Locals are destroyed in reverse order: the watch ends first, then the request
    // handle closes, then its connection.
    Result<Response, std::string> post(const Request& request) const override {
        auto checked = check_request(request);
        if (!checked)
            return err(scrub_query(std::move(checked).error(), request.url));
        const Url url = std::move(checked).value();
        if (!session_)
            return err(describe(GetLastError()));
        if (request.cancelled && request.cancelled())
            return err(std::string(CANCELLED));
        // Starts before connecting, so connecting, sending and receiving all draw on the same
        // total.
        const Deadline deadline(request.timeouts.total_ms);

        Handle connection(WinHttpConnect(session_.get(), wide(url.host).c_str(), url.port, 0));
        if (!connection)
            return err(describe(GetLastError()));
        Handle req(WinHttpOpenRequest(
            connection.get(), request.method == Method::Get ? L"GET" : L"POST",
            wide(url.path_and_query).c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure() ? WINHTTP_FLAG_SECURE : 0));
        if (!req)
            return err(describe(GetLastError()));
        // Has to be set before sending. A 3xx answer then comes back to the caller as it is, and
        // the request's headers are not carried to another address.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        const int connect_ms = clamp_ms(request.timeouts.connect_ms);
        // The four limits are for resolving the name, connecting, sending and receiving; the
        // connect time-out applies to each of the first two separately. The receive limit is
        // replaced later by set_receive_timeout.
        WinHttpSetTimeouts(req.get(), connect_ms, connect_ms, deadline.left_ms(),
                           deadline.left_ms());
        CancelWatch watch(request.cancelled, req);
        // Cancellation is tested first, since closing the handle makes the blocked call fail with
        // a code of its own. A time-out counts as a stall only while the deadline still has time
        // left; otherwise the deadline ended the wait.
        const auto failed = [&](DWORD code) -> std::string {
            if (watch.fired())
                return std::string(CANCELLED);
            if (code == ERROR_WINHTTP_TIMEOUT && request.stall_ms != 0 && !deadline.expired())
                return stalled_text(request.stall_ms);
            return describe(code);
        };

        std::wstring headers;
        for (const Header& h : request.headers)
            headers += wide(fmt::format("{}: {}\r\n", h.name, h.value));
        // A header length of -1 makes WinHTTP measure the zero-terminated string itself. The body
        // goes along in the same call, so its length is also given as the total.
        if (!WinHttpSendRequest(req.get(),
                                headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                static_cast<DWORD>(-1L), const_cast<char*>(request.body.data()),
                                static_cast<DWORD>(request.body.size()),
                                static_cast<DWORD>(request.body.size()), 0))
            return err(failed(GetLastError()));
        set_receive_timeout(req.get(), deadline, request.stall_ms);
        if (!WinHttpReceiveResponse(req.get(), nullptr))
            return err(failed(GetLastError()));
        // The head may have arrived just as the request was abandoned; the answer is still
        // CANCELLED.
        if (watch.fired())
            return err(std::string(CANCELLED));

        Response out;
        DWORD status = 0;
        DWORD size = sizeof status;
        WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        out.status = static_cast<std::uint16_t>(status);
        wchar_t type[512];
        // WinHTTP takes the buffer size in bytes and returns the text's length in bytes without
        // the terminator, hence the division below.
        size = sizeof type;
        if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                                type, &size, WINHTTP_NO_HEADER_INDEX))
            out.content_type = narrow(type, size / sizeof(wchar_t));
        // Read as text: the number form has 32 bits.
        std::uint64_t declared = 0;
        bool has_length = false;
        wchar_t length_text[32];
        size = sizeof length_text;
        if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                                WINHTTP_HEADER_NAME_BY_INDEX, length_text, &size,
                                WINHTTP_NO_HEADER_INDEX)) {
            const std::string digits = narrow(length_text, size / sizeof(wchar_t));
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), declared);
            // At least one digit was read. A number too large for 64 bits also counts, but
            // from_chars leaves declared at 0 for it, so it is raised to the maximum below:
            // 99999999999999999999 must not pass for an empty body.
            has_length = p != digits.data();
            if (ec == std::errc::result_out_of_range)
                declared = UINT64_MAX;
        }
        const std::uint64_t limit = request.max_body_bytes;
        // With a limit of 1000, a declared 1000 goes on and 1001 stops here, before any body byte
        // is read. The status and content type are still returned.
        if (limit != 0 && has_length && declared > limit) {
            out.body_error = too_large_text(limit);
            return out;
        }
        WinHttpBody source(req.get(), deadline, request, watch, failed);
        // A missing length is passed as 0, the same value as a declared empty body.
        BodyBounds bounds{deadline.end_ms(), describe(ERROR_WINHTTP_TIMEOUT), limit,
                          has_length ? declared : 0};
        BodyRead body = read_body(source, bounds);
        // The watcher can fire after the last read, so its flag is checked besides the loop's own
        // result.
        if (body.cancelled || watch.fired())
            return err(std::string(CANCELLED));
        out.body = std::move(body.body);
        out.body_error = std::move(body.error);
        // A connection closed early can look like a normal end of the body. If 1000 bytes were
        // declared and 600 came, the 600 are kept and the error is set; without a declared length
        // this check cannot be made.
        if (!out.body_error && has_length && out.body.size() < declared)
            out.body_error = "the connection closed before the whole body arrived";
        return out;
    }

  private:
    // Shared by concurrent requests, which only read it, and closed with the client, so the client
    // must outlive its running requests.
    Handle session_;
};

}  // namespace

// Returns a client even when no session could be opened; that shows only as a failure of each
// post().
std::shared_ptr<Client> new_client() {
    return std::make_shared<WinHttpClient>();
}

}  // namespace kelm::net::http
