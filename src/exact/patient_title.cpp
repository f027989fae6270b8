/*
 * Turns a window title into a patient's name and date of birth, both as plain text: whether the
 * date is a real one is not checked. The two public functions run the same parse over the whole
 * title, which finds the marker first, then looks left of it for the bracket and right of it for
 * the date. The parsed parts are views into the caller's title, so each function copies its part
 * before it returns.
 */
#include "exact/patient_title.hpp"

#include "base/text/trim.hpp"

namespace kelm::exact::patient_title {

namespace {

// Must stay lower case: only the title's characters are lowered before the comparison.
constexpr std::string_view kMarker = " - dob";

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte-wise; a window holding any non-ASCII byte never matches.
bool marker_at(std::string_view title, std::size_t at) {
    if (at + kMarker.size() > title.size())
        return false;
    for (std::size_t i = 0; i < kMarker.size(); ++i) {
        const char c = title[at + i];
        if (static_cast<unsigned char>(c) >= 0x80 || ascii_lower(c) != kMarker[i])
            return false;
    }
    // " - Dobbs" is part of a name, not the marker.
    const std::size_t after = at + kMarker.size();
    if (after < title.size()) {
        const char c = title[after];
        const char lower = ascii_lower(c);
        if ((lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') ||
            static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

struct Parts {
    std::string_view name;
    std::string_view date_of_birth;
};

std::optional<Parts> parse(std::string_view title) {
    std::size_t marker = std::string_view::npos;
    for (std::size_t i = 0; i + kMarker.size() <= title.size(); ++i) {
        if (marker_at(title, i)) {
            marker = i;
            break;
        }
    }
    if (marker == std::string_view::npos)
        return std::nullopt;
    // The last '[' before the marker counts: "EXACT [x] [Ann Lee - DOB: 1980]" gives Ann Lee.
    const std::size_t open = title.substr(0, marker).rfind('[');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = base::text::trim(title.substr(open + 1, marker - open - 1));
    if (name.empty())
        return std::nullopt;
    std::string_view rest = title.substr(marker + kMarker.size());
    // Without a closing ']' the search gives npos, and everything up to the title's end is taken.
    rest = rest.substr(0, rest.find(']'));
    if (!rest.empty() && rest.front() == ':')
        rest.remove_prefix(1);
    return Parts{name, base::text::trim(rest)};
}

}  // namespace

std::optional<std::string> parse_patient_name(std::string_view title) {
    const auto parts = parse(title);
    if (!parts)
        return std::nullopt;
    return std::string(parts->name);
}

std::optional<std::string> parse_patient_date_of_birth(std::string_view title) {
    const auto parts = parse(title);
    if (!parts || parts->date_of_birth.empty())
        return std::nullopt;
    return std::string(parts->date_of_birth);
}

}  // namespace kelm::exact::patient_title
