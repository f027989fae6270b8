#include "base/version.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace kelm::base {

namespace {

Result<std::uint64_t> number(std::string_view s, std::string_view text) {
    std::uint64_t v = 0;
    if (s.empty() || (s.size() > 1 && s.front() == '0'))
        return err(fmt::format("invalid version `{}`", text));
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return err(fmt::format("invalid version `{}`", text));
    return v;
}

// `numbers_plain`: an identifier of digits alone has no leading zero (the pre-release's rule;
// build data may have them).
bool valid_identifiers(std::string_view pre, bool numbers_plain) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = pre.find('.', start);
        const std::string_view id = pre.substr(start, dot - start);
        if (id.empty())
            return false;
        for (unsigned char c : id)
            if (!std::isalnum(c) && c != '-')
                return false;
        if (numbers_plain && id.size() > 1 && id.front() == '0' &&
            id.find_first_not_of("0123456789") == std::string_view::npos)
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// The identifier before the first dot of `rest`, which loses it and the dot.
std::string_view next_identifier(std::string_view& rest) {
    const std::size_t dot = rest.find('.');
    const std::string_view id = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return id;
}

bool all_digits(std::string_view id) {
    return id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits only: compared as numbers (of any length) and older than any other identifier; the
// others in ASCII order.
int compare_identifiers(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na != nb)
        return na ? -1 : 1;
    if (na && a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == 'v')
        s.remove_prefix(1);
    // The pre-release and the build data are dot-separated identifiers of letters, digits and
    // '-': a version comes from the update manifest and is shown and logged.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(s.substr(plus + 1), false))
            return err(fmt::format("invalid version `{}`", text));
        s = s.substr(0, plus);
    }
    Version v;
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(s.substr(dash + 1));
        s = s.substr(0, dash);
        if (!valid_identifiers(v.pre, true))
            return err(fmt::format("invalid version `{}`", text));
    }
    auto d1 = s.find('.');
    auto d2 = d1 == std::string_view::npos ? d1 : s.find('.', d1 + 1);
    if (d2 == std::string_view::npos)
        return err(fmt::format("invalid version `{}`", text));
    KELM_TRY(v.major, number(s.substr(0, d1), text));
    KELM_TRY(v.minor, number(s.substr(d1 + 1, d2 - d1 - 1), text));
    KELM_TRY(v.patch, number(s.substr(d2 + 1), text));
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // A pre-release comes before its release.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? 1 : -1;
    std::string_view x = a.pre, y = b.pre;
    while (!x.empty() && !y.empty()) {
        if (int c = compare_identifiers(next_identifier(x), next_identifier(y)); c != 0)
            return c;
    }
    // Equal so far: more identifiers is newer.
    return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
}

}  // namespace kelm::base
