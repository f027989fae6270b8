// PNG writing for captured images: 8-bit RGBA with a filter chosen for each row.
#pragma once

#include <cstdint>
#include <vector>

namespace kelm::capture {

// Appends the PNG of the RGBA pixels to `out`; false when the encoder failed (`out` then holds
// what it wrote).
bool write_png_rgba(const std::uint8_t* pixels, int width, int height,
                    std::vector<std::uint8_t>& out);

}  // namespace kelm::capture
