/*
 * Turns a service's unsuccessful HTTP answer into one short error text and logs the answer's
 * status and size on the way. ServiceProvider::send calls service_error, which writes the log line
 * and then formats through service_error_text, whose phrase comes from a fixed table. The returned
 * text is built from the status number alone, so nothing the service sent in its body can reach a
 * caller through it.
 */
#include "llm/service_error.hpp"

#include <fmt/format.h>

#include "base/log/log.hpp"

namespace kelm::llm {

namespace {

struct Reason {
    std::uint16_t status;
    std::string_view phrase;
};

constexpr Reason REASONS[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {413, "Content Too Large"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Content"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {529, "Overloaded"},
};

// A linear scan of the table. A status it lacks still gets a text: 418 gives "API error: HTTP 418
// (no standard reason)". The views point at string literals, so they outlive the call.
std::string_view reason_phrase(std::uint16_t status) {
    for (const Reason& r : REASONS)
        if (r.status == status)
            return r.phrase;
    return "(no standard reason)";
}

}  // namespace

std::string service_error_text(std::uint16_t status) {
    return fmt::format("API error: HTTP {} {}", status, reason_phrase(status));
}

std::string service_error(const net::http::Response& answer, std::string_view target,
                          std::string_view tag) {
    // A proxy's or a debugging page's body may repeat the request, and so the prompt and the
    // patient's data: the log gets its size at every level.
    base::log::info(target, "{} Service answered HTTP {} with a {}-byte error body{}", tag,
                    answer.status, answer.body.size(), answer.body_error ? " (cut short)" : "");
    return service_error_text(answer.status);
}

}  // namespace kelm::llm
