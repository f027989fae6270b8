/*
 * Computes the icon pixel by pixel, row by row from the top, with no image file involved.
 */
#include "config/default_icon.hpp"

namespace kelm::config {

// Drawn rather than stored: a dark rounded square with a teal mark, the page icon's colours.
std::vector<std::uint8_t> default_window_icon() {
    constexpr int n = DEFAULT_ICON_SIZE;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * n + x) * 4];
            // Distance beyond the nearest corner circle's centre, zero along the straight edges:
            // pixel (0, 0) gives 49 + 49 = 98, over 49, so it is transparent.
            const int cx = x < 7 ? 7 - x : (x > 24 ? x - 24 : 0);
            const int cy = y < 7 ? 7 - y : (y > 24 ? y - 24 : 0);
            const bool inside = cx * cx + cy * cy <= 49;
            const bool stem = x >= 8 && x <= 11 && y >= 7 && y <= 25;
            // A slanting band where x + y is 25 to 29: x runs from 18 to 22 at y = 7.
            const bool arm = y >= 7 && y <= 25 && (x - 11) >= 0 &&
                             ((x - 11) + (y - 7) - 9) * ((x - 11) + (y - 7) - 9) <= 4;
            const bool mark = stem || arm;
            p[0] = mark ? 0x4f : 0x16;
            p[1] = mark ? 0xd1 : 0x18;
            p[2] = mark ? 0xc5 : 0x1d;
            p[3] = inside ? 0xff : 0x00;
        }
    }
    return px;
}

}  // namespace kelm::config
