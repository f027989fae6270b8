/*
 * Draws into and reads from a top-down pixel array with four bytes per pixel and no padding
 * between rows, so pixel (x, y) starts at byte (y * width + x) * 4. Fills and copies first cut
 * their area down to what exists and then move whole rows, while pixel checks its coordinates
 * itself.
 */
#include "platform/sim/framebuffer.hpp"

#include <algorithm>
#include <cstring>

namespace kelm::platform::sim {

Framebuffer::Framebuffer(int width, int height, Color fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
    // Negative sizes have already become 0. resize zeroes the bytes, which is already the default
    // black, so only another colour needs a fill.
    bytes_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    if (fill != Color{})
        fill_rect(Rect{0, 0, width_, height_}, fill);
}

void Framebuffer::fill_rect(Rect r, Color c) {
    const int x0 = std::clamp(r.left, 0, width_);
    const int x1 = std::clamp(r.right, 0, width_);
    const int y0 = std::clamp(r.top, 0, height_);
    const int y1 = std::clamp(r.bottom, 0, height_);
    // Right and bottom are exclusive. An empty or inverted rectangle must leave here, before the
    // width is converted to an unsigned size.
    if (x0 >= x1 || y0 >= y1)
        return;
    // One row pixel by pixel, the others copied from it.
    const std::size_t row_bytes = static_cast<std::size_t>(x1 - x0) * 4;
    std::uint8_t* first = bytes_.data() + (static_cast<std::size_t>(y0) * width_ + x0) * 4;
    for (std::size_t i = 0; i < row_bytes; i += 4) {
        first[i] = c.b;
        first[i + 1] = c.g;
        first[i + 2] = c.r;
        first[i + 3] = 0;
    }
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(bytes_.data() + (static_cast<std::size_t>(y) * width_ + x0) * 4, first,
                    row_bytes);
}

// x0 to x1 and y0 to y1 are offsets within the block, so one clipped range serves both buffers.
// With sx -10, dx 5 and w 50, x0 becomes 10: source column 0 goes to destination column 15. The
// 64-bit arithmetic keeps extreme offsets from overflowing.
void Framebuffer::copy_from(const Framebuffer& src, int sx, int sy, int dx, int dy, int w, int h) {
    // Clip against the source, then the destination, keeping both offsets in step.
    std::int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    x0 = std::max<std::int64_t>(x0, -static_cast<std::int64_t>(sx));
    y0 = std::max<std::int64_t>(y0, -static_cast<std::int64_t>(sy));
    x1 = std::min<std::int64_t>(x1, static_cast<std::int64_t>(src.width_) - sx);
    y1 = std::min<std::int64_t>(y1, static_cast<std::int64_t>(src.height_) - sy);
    x0 = std::max<std::int64_t>(x0, -static_cast<std::int64_t>(dx));
    y0 = std::max<std::int64_t>(y0, -static_cast<std::int64_t>(dy));
    x1 = std::min<std::int64_t>(x1, static_cast<std::int64_t>(width_) - dx);
    y1 = std::min<std::int64_t>(y1, static_cast<std::int64_t>(height_) - dy);
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::size_t row_bytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint8_t* from =
            src.bytes_.data() + static_cast<std::size_t>((sy + y) * src.width_ + sx + x0) * 4;
        std::uint8_t* to =
            bytes_.data() + static_cast<std::size_t>((dy + y) * width_ + dx + x0) * 4;
        std::memcpy(to, from, row_bytes);
    }
}

// Outside the buffer the answer is black, the same as for a black pixel inside it.
Color Framebuffer::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return {};
    const std::uint8_t* p = bytes_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return Color{p[2], p[1], p[0]};
}

}  // namespace kelm::platform::sim
