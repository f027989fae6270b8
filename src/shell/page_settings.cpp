/*
 * Turns a JSON text from the environment into one script statement that gives the page its service
 * addresses. script_from_environment reads the variable, parse checks the keys and origins, and
 * start_script writes the accepted object as script. The first fault ends parse with an error, so
 * a partly valid setting never reaches the page.
 */
#include "shell/page_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/env.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/log.hpp"

namespace kelm::shell::page_settings {

namespace json = base::json;

namespace {

constexpr std::array<std::string_view, 4> KEYS = {"apiOrigin", "relayOrigin", "speechOrigin",
                                                  "websiteOrigin"};

// Accepts exactly four decimal parts, the first of them 127; short forms such as `127.1` end with
// two parts and fail.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    // The `<=` gives a trailing dot its own round: in `127.0.0.1.` the last part starts at the end
    // of the text, is empty and is refused. Without a trailing dot, i ends one past the size.
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        unsigned value = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first non-digit, so comparing p with the end refuses `1a`.
        // Leading zeros pass within three digits: `001` counts as 1.
        if (part.empty() || part.size() > 3 || ec != std::errc() ||
            p != part.data() + part.size() || value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

bool is_port(std::string_view text) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses 0 and 65536. The length limit also counts leading zeros: `00080` passes as 80,
    // `000080` does not.
    return !text.empty() && text.size() <= 5 && ec == std::errc() &&
           p == text.data() + text.size() && value >= 1 && value <= 65535;
}

// The value as it may stand in a log line: printable ASCII only.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 200))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

}  // namespace

bool is_loopback_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("http://"))
        rest = origin.substr(7);
    else if (origin.starts_with("https://"))
        rest = origin.substr(8);
    else
        return false;
    // Takes off one slash only. What is left of a path stays in the host or port and fails there:
    // `localhost/x` is no known host, `80/x` no port.
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    std::string_view host = rest;
    std::string_view port;
    // Handled before the colon search below, which would split an IPv6 address at its own first
    // colon.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        host = rest.substr(0, close + 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
            if (!is_port(port))
                return false;
        }
        // Compared as text with its brackets, so longer spellings of the same address are refused.
        return host == "[::1]";
    }
    // Splits at the first colon: `localhost:80:90` leaves `80:90`, which is no port, and a colon
    // with nothing after it is refused as well.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!is_port(port))
            return false;
    }
    // The match is exact, so `LOCALHOST` and `user@localhost` are both refused.
    return host == "localhost" || is_loopback_ipv4(host);
}

Result<json::Object> parse(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok())
        return err(fmt::format("not JSON: {}", parsed.error()));
    const json::Object* object = parsed->as_object();
    if (!object)
        return err(std::string("not a JSON object"));
    // An empty JSON object passes and gives empty settings.
    json::Object out;
    for (const auto& [key, value] : *object) {
        bool known = false;
        for (std::string_view k : KEYS)
            known = known || k == key;
        // An unknown key is foreign text and is made printable for the message; after this check
        // the key is one of KEYS and can be shown as it is.
        if (!known)
            return err(
                fmt::format("unknown key `{}` (known: apiOrigin, relayOrigin, "
                            "speechOrigin, websiteOrigin)",
                            printable(key)));
        const std::string* origin = value.as_string();
        if (!origin)
            return err(fmt::format("`{}` is not a text", key));
        if (!is_loopback_origin(*origin))
            return err(
                fmt::format("`{}` is {}, which is not an http or https origin on this "
                            "machine (localhost, 127.0.0.1 or [::1]); only those are "
                            "accepted here",
                            key, printable(*origin)));
        // Stored as written, including a trailing slash.
        out.insert_or_assign(key, *origin);
    }
    return out;
}

std::string start_script(const json::Object& settings) {
    std::string text;
    json::Writer w(text);
    w.value(json::Value(settings));
    // The JSON text serves as a script expression. Object.freeze is shallow, which is enough here
    // because parse lets only text values through.
    return "window.__KELM_SETTINGS__=Object.freeze(" + text + ");";
}

std::optional<std::string> script_from_environment() {
    auto value = base::env::get(ENV_NAME);
    if (!value || value->empty())
        return std::nullopt;
    auto settings = parse(*value);
    if (!settings.ok()) {
        base::log::error(LOG_TARGET, "{} refused: {}; the page keeps its own service addresses",
                         ENV_NAME, settings.error());
        return std::nullopt;
    }
    base::log::info(LOG_TARGET, "the page gets the service addresses of {}", ENV_NAME);
    return start_script(*settings);
}

}  // namespace kelm::shell::page_settings
