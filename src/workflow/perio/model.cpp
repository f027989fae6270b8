/*
 * Turns tooth numbers and site indexes into the names and orders that the perio rows use. Two
 * prefix tables are computed at compile time from one rule about the direction in which a quadrant
 * is charted; site_prefix reads them and compound_site_name joins the result to a surface word.
 * The row orders come from model.hpp, and nothing here changes after start-up.
 */
#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio {

namespace {

// The index is the tooth number minus 11, so index 5 is tooth 16 (true) and index 10 is tooth 21
// (false). Indexes between the quadrants, such as 8 for the number 19, also give false and merely
// fill their table slots.
constexpr bool distal_first(int index) {
    const int tooth = index + 11;
    return (tooth >= 11 && tooth <= 18) || (tooth >= 41 && tooth <= 48);
}

// Comparing with `first` makes the two tables exact opposites: for tooth 16 `true` gives "disto"
// and `false` gives "mesio", and for tooth 21 it is the other way round. A tooth therefore never
// gets the same prefix at both ends.
constexpr std::array<std::string_view, 38> make_prefixes(bool first) {
    std::array<std::string_view, 38> out{};
    for (int i = 0; i < 38; ++i)
        out[static_cast<std::size_t>(i)] = (distal_first(i) == first) ? "disto" : "mesio";
    return out;
}

}  // namespace

// The extern declarations in model.hpp give these tables external linkage; a const at namespace
// scope would otherwise be private to this source file. Their initialisers can be evaluated at
// compile time.
const std::array<std::string_view, 38> FIRST_SITE_PREFIX = make_prefixes(true);
const std::array<std::string_view, 38> LAST_SITE_PREFIX = make_prefixes(false);

// The returned reference is to a constant with static storage, so a caller may keep it. The
// comparison is case-sensitive: "Upper" gets the lower order.
const ToothOrder& tooth_order_for_jaw(std::string_view jaw) {
    return jaw == "upper" ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER;
}

std::string_view site_prefix(std::uint8_t tooth, int site) {
    // This check must come before the subtraction: tooth 10 would give -1, which becomes a huge
    // index once cast to size_t. Numbers between quadrants, such as 19 or 30, pass it and get the
    // filler prefixes.
    if (tooth < 11 || tooth > 48)
        return {};
    const auto index = static_cast<std::size_t>(tooth - 11);
    switch (site) {
        case 0:
            return FIRST_SITE_PREFIX[index];
        case 1:
            return "mid";
        case 2:
            return LAST_SITE_PREFIX[index];
        default:
            return {};
    }
}

// Tooth 16, site 0, "buccal" gives "distobuccal", while tooth 26, site 0 gives "mesiobuccal". With
// a tooth or site outside the range the prefix is empty and the bare surface word comes back, not
// an empty string.
std::string compound_site_name(std::uint8_t tooth, int site, std::string_view location) {
    std::string name(site_prefix(tooth, site));
    name += location;
    return name;
}

std::string join_teeth(const std::vector<std::uint8_t>& teeth) {
    std::string out;
    for (std::size_t i = 0; i < teeth.size(); ++i) {
        // The separator goes before each tooth but the first, so one tooth has no comma and an
        // empty list gives an empty string.
        if (i)
            out += ", ";
        out += std::to_string(static_cast<int>(teeth[i]));
    }
    return out;
}

}  // namespace kelm::workflow::perio
