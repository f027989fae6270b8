// Pixels of the simulated desktop, stored as a 32-bit device bitmap stores them: blue, green,
// red and a fourth byte that screen copies leave at 0.
#pragma once

#include <cstdint>
#include <utility>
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
    Framebuffer(const Framebuffer&) = default;
    Framebuffer& operator=(const Framebuffer&) = default;
    // A buffer whose pixels moved away is 0 x 0, never a size without pixels.
    Framebuffer(Framebuffer&& other) noexcept { *this = std::move(other); }
    Framebuffer& operator=(Framebuffer&& other) noexcept {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
        return *this;
    }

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
