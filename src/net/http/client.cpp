/*
 * Checks and takes apart a request before it is sent, and holds the text and buffer helpers that
 * go with an exchange. check_request is the way in: it parses the URL, applies the https rule with
 * the help of is_loopback_host, checks the headers, and returns the parsed Url so that its caller
 * need not parse again. query_escape and scrub_query deal with the query, one when a URL is
 * written and the other when a text may quote it, and body_text turns the received bytes into
 * UTF-8. The functions share no state.
 */
#include "net/http/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/text/utf.hpp"

namespace kelm::net::http {

namespace {

// Unlike std::tolower this ignores the locale, and bytes from 0x80 up pass unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

// The characters HTTP allows in a header name. A blank, a colon, a line break or a byte above 0x7F
// fails.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The charset parameter of a content type, lower case, or empty.
std::string charset_of(std::string_view content_type) {
    // Walks the parameters after the media type, and the first charset wins: `text/html;
    // Charset="UTF-8"` gives `utf-8`.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim_ows(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            ascii_lower(trim_ows(param.substr(0, eq))) == "charset") {
            std::string_view value = trim_ows(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return ascii_lower(value);
        }
        // `next` counts from the start of `rest`, which is pos + 1 in the whole string, hence the
        // sum.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // A Latin-1 byte is its own code point, so those from 0x80 up take two UTF-8 bytes: 0xE9
    // becomes C3 A9. The loop variable must be unsigned, or a high byte would compare as negative
    // and be copied as it is.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

// Judges the text alone and resolves no name. IPv6 hosts are expected without brackets, as
// parse_url stores them.
bool is_loopback_host(std::string_view host) {
    const std::string h = ascii_lower(host);
    if (h == "localhost" || h == "::1")
        return true;
    // 127.0.0.0/8 in dotted-quad form.
    if (h.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    std::size_t i = 0;
    // The bound is <= so that a trailing dot yields one more, empty part and is refused. Without
    // one, i ends at size + 1 and the loop stops. A name such as "127.0.0.1.example" starts like a
    // loopback address but fails on its last part.
    while (i <= h.size()) {
        const std::size_t dot = std::min(h.find('.', i), h.size());
        const std::string_view part(h.data() + i, dot - i);
        unsigned value = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || p != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

Result<Url, std::string> parse_url(std::string_view url) {
    // This also keeps line breaks out of the host and the path, where they could split the
    // request's first line or a header.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F)
            return err("URL holds a blank or a control character");
    }
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos)
        return err("relative URL without a base");
    Url out;
    out.scheme = ascii_lower(url.substr(0, colon));
    if (out.scheme != "http" && out.scheme != "https")
        return err(fmt::format("URL scheme is not allowed: {}", out.scheme));
    std::string_view rest = url.substr(colon + 3);
    // The authority ends at the first of these three, so a query may follow the host with no slash
    // between.
    const std::size_t end_authority = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end_authority);
    rest =
        end_authority == std::string_view::npos ? std::string_view{} : rest.substr(end_authority);
    // In "a@b" the host is b although a is read first; refusing the form rules out that confusion.
    if (authority.find('@') != std::string_view::npos)
        return err("URL with user information is not allowed");
    std::string_view port_text;
    // An IPv6 address holds colons itself, so its port can only be found after the bracket:
    // "[::1]:8080" gives the host "::1" and the port text "8080".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return err("invalid IPv6 address in URL");
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return err("invalid URL authority");
            port_text = after.substr(1);
        }
        if (out.host.empty() ||
            out.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return err("invalid IPv6 address in URL");
    } else {
        // Splits at the last colon; with "a:b:80" the host becomes "a:b", which the character
        // check below refuses. When there is no colon, substr(0, npos) takes the whole authority.
        const std::size_t c = authority.rfind(':');
        out.host = std::string(authority.substr(0, c));
        if (c != std::string_view::npos)
            port_text = authority.substr(c + 1);
        if (out.host.empty())
            return err("empty host in URL");
        for (char ch : out.host) {
            // Bytes from 0x80 up are let through, so a host name outside ASCII is kept as written,
            // neither refused nor converted here.
            const auto u = static_cast<unsigned char>(ch);
            const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                               (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
            if (!plain && u < 0x80)
                return err("invalid host in URL");
        }
    }
    // The scheme's default stands when no port is given, and also for a bare colon as in "host:".
    out.port = out.secure() ? 443 : 80;
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [p, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // "80x" fails on the end pointer, "70000" on the range, and a number too big for unsigned
        // on the error code. The range check must precede the cast to 16 bits, which would turn
        // 70000 into 4464.
        if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 ||
            value > 65535)
            return err("invalid port number in URL");
        out.port = static_cast<std::uint16_t>(value);
    }
    // A fragment is never sent.
    rest = rest.substr(0, rest.find('#'));
    out.path_and_query = std::string(rest);
    // The path always starts with a slash: "?a=1" becomes "/?a=1", and an empty one becomes "/".
    if (out.path_and_query.empty() || out.path_and_query.front() == '?')
        out.path_and_query.insert(0, "/");
    return out;
}

Result<Url, std::string> check_request(const Request& request) {
    KELM_TRY(Url url, parse_url(request.url));
    // The headers and the query may carry a key, so they travel unencrypted only within the
    // machine itself.
    if (!url.secure() && !is_loopback_host(url.host))
        return err("plain http is allowed only to a loopback host; use https");
    for (const Header& h : request.headers) {
        if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), is_token_char))
            return err(fmt::format("invalid header name `{}`", base::text::sanitize_utf8(h.name)));
        // The value itself is never shown: it may be a key.
        if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return err(
                fmt::format("invalid value for header `{}`: it holds a line break or NUL", h.name));
    }
    return url;
}

// Works byte by byte, so a character outside ASCII gives one escape for each of its UTF-8 bytes:
// "é" becomes "%C3%A9". A blank becomes "%20", not "+".
std::string query_escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string too_large_text(std::uint64_t limit) {
    return fmt::format("the answer is larger than the limit of {} bytes", limit);
}

std::string stalled_text(std::uint64_t stall_ms) {
    return fmt::format("nothing arrived for {} ms", stall_ms);
}

std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t limit) {
    // With a limit the buffer takes the limit at once and never moves: the memory of a body
    // that grew by doubling stays with the allocator, up to twice the limit in all. Pages of
    // the buffer are used only as they are written.
    if (limit != 0)
        return std::max<std::size_t>(needed, static_cast<std::size_t>(limit));
    // Doubling keeps the number of moves small as a body grows: a capacity of 16384 that needs
    // 16385 becomes 32768. `needed` wins when one piece is larger than that, or when the capacity
    // is 0.
    return std::max(needed, capacity * 2);
}

// Replaces the URL's query wherever the description quotes it letter for letter; a copy that was
// escaped or shortened does not match and stays.
std::string scrub_query(std::string description, std::string_view url) {
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos)
        return description;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    // An empty string is found at every position, so without this return the placeholder would be
    // put between all the characters.
    if (query.empty())
        return description;
    std::size_t pos = 0;
    while ((pos = description.find(query, pos)) != std::string::npos) {
        description.replace(pos, query.size(), "<query omitted>");
        // The search goes on after the placeholder. A query such as "query" occurs in the
        // placeholder itself, and searching from the old position would never end.
        pos += std::string_view("<query omitted>").size();
    }
    return description;
}

// ASCII shares the Latin-1 path because bytes below 0x80 map to themselves, and a stray higher
// byte still comes out as valid UTF-8. Any other charset, or none, is treated as UTF-8 and goes
// through sanitize_utf8.
std::string body_text(const Response& response) {
    const std::string charset = charset_of(response.content_type);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
        charset == "ascii")
        return latin1_to_utf8(response.body);
    return base::text::sanitize_utf8(response.body);
}

}  // namespace kelm::net::http
