// Pixels of the simulated desktop, stored as a 32-bit device bitmap stores them: blue, green,
// red and a fourth byte that screen copies leave at 0.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.hpp"

namespace kelm::platform::sim {

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

class Framebuffer {
  public:
    Framebuffer() = default;
    Framebuffer(int width, int height, Color fill = {});

    int width() const { return width_; }
    int height() const { return height_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // Clipped to the buffer.
    void fill_rect(Rect r, Color c);
    // Copies a w x h block from src (at sx, sy) to (dx, dy), clipped on both sides.
    void copy_from(const Framebuffer& src, int sx, int sy, int dx, int dy, int w, int h);
    Color pixel(int x, int y) const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelm::platform::sim
