#include "exact/patient_title.hpp"

#include "base/text/trim.hpp"

namespace kelm::exact::patient_title {

namespace {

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
    return true;
}

}  // namespace

std::optional<std::string> parse_patient_name(std::string_view title) {
    if (title.empty())
        return std::nullopt;
    std::size_t marker = std::string_view::npos;
    for (std::size_t i = 0; i + kMarker.size() <= title.size(); ++i) {
        if (marker_at(title, i)) {
            marker = i;
            break;
        }
    }
    if (marker == std::string_view::npos)
        return std::nullopt;
    const std::size_t open = title.substr(0, marker).rfind('[');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = base::text::trim(title.substr(open + 1, marker - open - 1));
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

}  // namespace kelm::exact::patient_title
