// The one place that compiles the PNG writer.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "capture/png_encoder.hpp"

namespace kelm::capture {

namespace {

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool write_png_rgba(const std::uint8_t* pixels, int width, int height,
                    std::vector<std::uint8_t>& out) {
    // Adaptive row filters (the writer's default); the quickest deflate search.
    static const bool configured = [] {
        stbi_write_png_compression_level = 1;
        stbi_write_force_png_filter = -1;
        return true;
    }();
    (void)configured;
    return stbi_write_png_to_func(append, &out, width, height, 4, pixels, width * 4) != 0;
}

}  // namespace kelm::capture
