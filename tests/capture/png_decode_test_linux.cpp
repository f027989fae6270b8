// The encoder's PNGs read back by libpng, which checks every chunk's CRC and the zlib stream's
// checksum that a lenient reader would skip.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>

#include "capture/screenshot.hpp"

namespace kelm::capture::screenshot {
namespace {

// After a failure the other fields hold whatever was set before it, so look at error first.
struct Decoded {
    std::string error;  // empty when libpng read the whole file
    int color_type = -1;
    RgbaImage image;
};

// A read position over bytes it does not own; the vector must outlive the decode.
struct Reader {
    const std::vector<std::uint8_t>* png;
    std::size_t at = 0;
};

// libpng expects exactly n bytes from this callback, so a short file has to end in png_error,
// which does not return.
void read_bytes(png_structp p, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + n > r->png->size())
        png_error(p, "read past the end");
    std::memcpy(out, r->png->data() + r->at, n);
    r->at += n;
}

// Must not return to libpng. It stores the message in the string given to png_create_read_struct,
// then jumps to the setjmp in decode.
[[noreturn]] void on_error(png_structp p, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(p)) = message;
    png_longjmp(p, 1);
}

// Reading goes on after a warning, but error is no longer empty, so a file that decodes with a
// warning still fails the test.
void on_warning(png_structp p, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(p)) = std::string("warning: ") + message;
}

// Every row read into RGBA, a missing fourth byte read as 255; then the end chunk.
Decoded decode(const std::vector<std::uint8_t>& png) {
    Decoded d;
    Reader reader{&png};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.error, on_error, on_warning);
    png_infop info = png_create_info_struct(p);
    // setjmp gives 0 on the first pass; any later png_error comes back here with 1, and the read
    // struct is released on this path as well.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return d;
    }
    png_set_read_fn(p, &reader, read_bytes);
    png_read_info(p, info);
    d.color_type = png_get_color_type(p, info);
    d.image.width = png_get_image_width(p, info);
    d.image.height = png_get_image_height(p, info);
    if (png_get_bit_depth(p, info) != 8)
        png_error(p, "not 8 bits per channel");
    // Adds an opaque fourth byte to RGB rows, so both colour types compare against the same RGBA
    // layout.
    if (d.color_type == PNG_COLOR_TYPE_RGB)
        png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
    // Must follow the filler request, or the row size checked below would not include the added
    // byte.
    png_read_update_info(p, info);
    const std::size_t stride = std::size_t{d.image.width} * 4;
    // Guards the buffer: rows are written at this stride, 1204 bytes for a width of 301, and grey
    // or palette images would not match it.
    if (png_get_rowbytes(p, info) != stride)
        png_error(p, "rows are not RGBA");
    d.image.pixels.resize(stride * d.image.height);
    for (std::uint32_t y = 0; y < d.image.height; ++y)
        png_read_row(p, d.image.pixels.data() + y * stride, nullptr);
    // Reads on to the end chunk, so damage after the last row is noticed too.
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return d;
}

enum class Kind { Flat, Noise, NoisyAlpha, Text, LastPixelTranslucent, Skewed };

RgbaImage make(std::uint32_t w, std::uint32_t h, Kind kind) {
    // Seeded from the size alone, so a failing case gives the same pixels on every run.
    std::mt19937 random(w * 31 + h);
    RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    for (std::uint32_t y = 0; y < h; ++y) {
        // Starts from zero again on each row, so the first pixel's steps count from 0.
        std::uint8_t left[3] = {0, 0, 0};
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            switch (kind) {
                case Kind::Flat:
                    px[0] = 240, px[1] = 240, px[2] = 236;
                    break;
                case Kind::Noise:
                case Kind::NoisyAlpha:
                    // Noise leaves alpha at the 255 set above; NoisyAlpha randomises it as well.
                    for (int c = 0; c < (kind == Kind::Noise ? 3 : 4); ++c)
                        px[c] = static_cast<std::uint8_t>(random());
                    break;
                case Kind::Text:
                case Kind::LastPixelTranslucent: {
                    // Dark strokes of a few glyph shapes on white, antialiased at their edges.
                    const std::uint32_t glyph = (x / 7 + y / 13) % 5;
                    // In row 0, x = 8 lies in cell 1, so glyph is 1 and 8 % 7 = 1 makes it ink
                    // (20); x = 9 is its edge (160) and x = 7 stays white (255).
                    const bool ink = (x % 7 == glyph) || (y % 13 == 6 && x % 7 < glyph + 2);
                    const bool edge = !ink && (x % 7 == glyph + 1);
                    const std::uint8_t v = ink ? 20 : edge ? 160 : 255;
                    // Blue differs from red and green, 20 giving 137 and 255 giving 254, so
                    // swapped channels would show.
                    px[0] = v, px[1] = v, px[2] = static_cast<std::uint8_t>(v / 2 + 127);
                    break;
                }
                case Kind::Skewed:
                    // Steps from the left pixel whose sizes are so unevenly common that the
                    // plain Huffman code for them is longer than deflate's 15 bits.
                    for (int c = 0; c < 3; ++c) {
                        int step = 0;
                        // Each further step has a chance of about 0.81 (3500000000 of 2^32), so
                        // longer steps grow steadily rarer, up to the cap of 60.
                        while (random() < 3500000000u && step < 60)
                            ++step;
                        // The sum wraps modulo 256.
                        left[c] = static_cast<std::uint8_t>(left[c] + step);
                        px[c] = left[c];
                    }
                    break;
            }
        }
    }
    // The last byte is the alpha of the bottom-right pixel, so one pixel in the whole image is not
    // opaque.
    if (kind == Kind::LastPixelTranslucent)
        img.pixels.back() = 254;
    return img;
}

// Encodes each generated image, decodes it and compares size and pixels. RGBA is expected even for
// fully opaque images.
TEST(PngDecode, LibpngReadsBackTheSamePixels) {
    struct Case {
        std::uint32_t w, h;
        Kind kind;
        int color_type;
    };
    const Case cases[] = {
        {1, 1, Kind::Flat, PNG_COLOR_TYPE_RGBA},
        {1920, 1080, Kind::Flat, PNG_COLOR_TYPE_RGBA},
        {301, 203, Kind::Noise, PNG_COLOR_TYPE_RGBA},
        {257, 129, Kind::NoisyAlpha, PNG_COLOR_TYPE_RGBA},
        {1001, 77, Kind::Text, PNG_COLOR_TYPE_RGBA},
        {3, 2000, Kind::Text, PNG_COLOR_TYPE_RGBA},
        // Rows that end two and three pixels past the last whole group of four.
        {6, 33, Kind::Noise, PNG_COLOR_TYPE_RGBA},
        {135, 61, Kind::Text, PNG_COLOR_TYPE_RGBA},
        {333, 5, Kind::LastPixelTranslucent, PNG_COLOR_TYPE_RGBA},
        {1, 1, Kind::LastPixelTranslucent, PNG_COLOR_TYPE_RGBA},
        {512, 1024, Kind::Skewed, PNG_COLOR_TYPE_RGBA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " kind " +
                     std::to_string(static_cast<int>(c.kind)));
        const RgbaImage img = make(c.w, c.h, c.kind);
        auto png = encode_png(img);
        ASSERT_TRUE(png.ok());
        const Decoded d = decode(*png);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.color_type, c.color_type);
        EXPECT_EQ(d.image.width, c.w);
        EXPECT_EQ(d.image.height, c.h);
        // Compared as a plain bool, so a mismatch does not print the pixel buffers.
        EXPECT_TRUE(d.image.pixels == img.pixels);
    }
}

TEST(PngDecode, ACorruptedByteIsCaught) {
    // The reader above must notice damage, or the test before it shows nothing.
    auto png = encode_png(make(64, 64, Kind::Text));
    ASSERT_TRUE(png.ok());
    (*png)[png->size() / 2] ^= 0x40;
    // One flipped bit in the middle of the file is enough; which check reports it does not matter.
    EXPECT_NE(decode(*png).error, "");
}

}  // namespace
}  // namespace kelm::capture::screenshot
