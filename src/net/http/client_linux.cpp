// The transport over libcurl. Each request takes an idle easy handle (or a new one) so that
// concurrent requests never share one, and returns it afterwards so its connection is reused.
#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "net/http/client.hpp"

namespace kelm::net::http {

namespace {

// libcurl wants its global set-up once, on the main thread, before any other thread exists: at
// load time. Done lazily on a pool thread, the TLS library's error state of that thread is never
// freed.
[[maybe_unused]] const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

using Steady = std::chrono::steady_clock;

struct Exchange {
    const Request* request = nullptr;
    std::string body;
    long last_status = 0;
    bool head_done = false;
    bool too_large = false;
    bool stalled = false;
    curl_off_t seen = -1;  // bytes moved either way at the last progress call
    Steady::time_point last_arrival = Steady::now();
};

bool over_limit(Exchange& ex, std::uint64_t size) {
    const std::uint64_t limit = ex.request->max_body_bytes;
    if (limit == 0 || size <= limit)
        return false;
    ex.too_large = true;
    std::string().swap(ex.body);
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (over_limit(*ex, ex->body.size() + n))
        return 0;  // aborts the transfer
    if (ex->body.size() + n > ex->body.capacity())
        ex->body.reserve(
            grown_capacity(ex->body.capacity(), ex->body.size() + n, ex->request->max_body_bytes));
    ex->body.append(data, n);
    return n;
}

// The declared length of the final answer's body, read from its header line.
void on_content_length(Exchange& ex, std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() <= name.size())
        return;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    std::uint64_t declared = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
    if (p == value.data())
        return;
    // Too large to even count is too large.
    if (ec == std::errc::result_out_of_range)
        declared = UINT64_MAX;
    if (!over_limit(ex, declared))
        ex.body.reserve(static_cast<std::size_t>(declared));
}

// Notes when the final (non-1xx) answer head is complete: a failure after that point is a
// failure to read the body, not to get an answer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        const std::size_t sp = line.find(' ');
        ex->last_status = sp == std::string_view::npos ? 0 : std::atol(line.data() + sp + 1);
    } else if (line == "\r\n" || line == "\n") {
        if (ex->last_status >= 200)
            ex->head_done = true;
    } else if (ex->last_status >= 200 && ex->request->max_body_bytes != 0) {
        on_content_length(*ex, line);
        if (ex->too_large)
            return 0;  // aborts the transfer before the body
    }
    return size * count;
}

// Called by libcurl while the exchange runs, about once a second when nothing arrives; a
// non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    const Request& r = *ex->request;
    if (r.cancelled && r.cancelled())
        return 1;
    const auto now = Steady::now();
    if (dlnow + ulnow != ex->seen) {
        ex->seen = dlnow + ulnow;
        ex->last_arrival = now;
    } else if (r.stall_ms != 0 && now - ex->last_arrival >= std::chrono::milliseconds(r.stall_ms)) {
        ex->stalled = true;
        return 1;
    }
    return 0;
}

long as_long_ms(std::uint64_t ms) {
    return ms > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(ms);
}

std::string describe(CURLcode code, const char* errbuf) {
    std::string text = curl_easy_strerror(code);
    if (errbuf[0] != '\0')
        text += fmt::format(" ({})", errbuf);
    return text;
}

class CurlClient final : public Client {
  public:
    CurlClient() = default;
    ~CurlClient() override {
        for (CURL* h : idle_)
            curl_easy_cleanup(h);
    }

    Result<Response, std::string> post(const Request& request) const override {
        auto checked = check_request(request);
        if (!checked)
            return err(scrub_query(std::move(checked).error(), request.url));
        if (request.cancelled && request.cancelled())
            return err(std::string(CANCELLED));

        CURL* h = take();
        if (h == nullptr)
            return err("could not create a transfer handle");
        curl_slist* headers = nullptr;
        for (const Header& hd : request.headers)
            headers = curl_slist_append(headers, fmt::format("{}: {}", hd.name, hd.value).c_str());
        // No 100-continue round trip for larger bodies.
        headers = curl_slist_append(headers, "Expect:");

        Exchange ex;
        ex.request = &request;
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        if (request.method == Method::Get) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, as_long_ms(request.timeouts.connect_ms));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, as_long_ms(request.timeouts.total_ms));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        if (request.cancelled || request.stall_ms != 0) {
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
        }

        const CURLcode rc = curl_easy_perform(h);

        Response out;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* content_type = nullptr;
        curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
        if (content_type != nullptr)
            out.content_type = content_type;
        std::string description = scrub_query(describe(rc, errbuf), request.url);

        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(headers);
        give_back(h, rc == CURLE_OK);

        out.status = static_cast<std::uint16_t>(status);
        if (ex.too_large) {
            // The head was read up to its length at least: an answer, without its body.
            out.status = static_cast<std::uint16_t>(ex.last_status);
            out.body_error = too_large_text(request.max_body_bytes);
            return out;
        }
        if (rc == CURLE_ABORTED_BY_CALLBACK && !ex.stalled)
            return err(std::string(CANCELLED));
        const std::string failure =
            ex.stalled ? stalled_text(request.stall_ms) : std::move(description);
        if (rc != CURLE_OK && !ex.head_done)
            return err(failure);
        out.body = std::move(ex.body);
        if (rc != CURLE_OK)
            out.body_error = failure;
        return out;
    }

  private:
    CURL* take() const {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }

    // A handle whose transfer failed is dropped with its connection.
    void give_back(CURL* h, bool healthy) const {
        if (!healthy) {
            curl_easy_cleanup(h);
            return;
        }
        curl_easy_reset(h);
        std::lock_guard lock(mutex_);
        idle_.push_back(h);
    }

    mutable std::mutex mutex_;
    mutable std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<Client> new_client() {
    return std::make_shared<CurlClient>();
}

}  // namespace kelm::net::http
