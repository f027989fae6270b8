/*
 * Copies the screen or a window's client area into RGBA pixels through GDI, lists windows, and
 * turns pixels into PNG bytes or Base64 text. capture_screen and capture_window both go through
 * copy_pixels, which takes and gives back the GDI handles; capture_window_region instead cuts a
 * rectangle out of a whole-screen capture. Window captures begin with get_window_info, whose
 * client rectangle also sets the size capture_window copies. The encoding functions share
 * write_png, which checks an image's dimensions and buffer length before raw memory reaches the
 * encoder. No state is kept between calls.
 */
#include "capture/screenshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/base64.hpp"
#include "base/saturating.hpp"
#include "base/text/utf.hpp"
#include "capture/png_encoder.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "platform/window_text.hpp"

namespace kelm::capture::screenshot {

namespace {

using platform::Hwnd;

AppError capture_error(std::string text) {
    return AppError::ScreenCapture(std::move(text));
}

// Copies w x h pixels of a device context (the screen's when hwnd is 0) into an RGBA image.
Result<RgbaImage, AppError> copy_pixels(Hwnd hwnd, int w, int h, const char* missing_source) {
    // Checked before any device context is taken: such a buffer could never be made.
    const std::int64_t byte_count = std::int64_t{w} * h * 4;
    // The product is taken in 64 bits so that a large size is refused instead of wrapping: 30000 x
    // 20000 x 4 is 2,400,000,000, above the limit of 2,147,483,647, while 3840 x 2160 x 4 is
    // 33,177,600 and passes.
    if (byte_count > std::numeric_limits<std::int32_t>::max())
        return err(capture_error("Failed to create image buffer"));
    auto& api = platform::api();
    const platform::Hdc source = api.get_dc(hwnd);
    if (source == 0)
        return err(capture_error(missing_source));
    const platform::Hdc memory = api.create_compatible_dc(source);
    if (memory == 0) {
        api.release_dc(hwnd, source);
        return err(capture_error("Failed to create compatible DC"));
    }
    // Made from the source context, not the memory one: a new memory context holds a monochrome
    // bitmap, and a bitmap compatible with it would be monochrome too.
    const platform::Hbitmap bitmap = api.create_compatible_bitmap(source, w, h);
    if (bitmap == 0) {
        api.delete_dc(memory);
        api.release_dc(hwnd, source);
        return err(capture_error("Failed to create bitmap"));
    }
    const platform::Hgdiobj previous = api.select_object(memory, bitmap);
    // The order matters: GDI does not delete a bitmap that is still selected into a context, so
    // the previous object goes back in first.
    auto release_all = [&] {
        api.select_object(memory, previous);
        api.delete_object(bitmap);
        api.delete_dc(memory);
        api.release_dc(hwnd, source);
    };

    // A failed copy counts as an error only if it also leaves an error code, so a code left by an
    // earlier call has to be cleared first.
    api.set_last_error(0);
    if (!api.bit_blt(memory, 0, 0, w, h, source, 0, 0, platform::SrcCopy) &&
        api.get_last_error() != 0) {
        release_all();
        return err(capture_error("BitBlt failed"));
    }

    platform::BitmapInfoHeader info;
    info.size = sizeof(platform::BitmapInfoHeader);
    info.width = w;
    info.height = -h;  // rows from the top down
    info.planes = 1;
    info.bit_count = 32;
    info.compression = platform::BiRgb;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(byte_count), 0);
    // The number of rows copied is not looked at: rows the device did not give stay black.
    (void)api.get_di_bits(memory, bitmap, 0, static_cast<platform::Uint>(h), pixels.data(), info,
                          platform::DibRgbColors);
    release_all();

    // Blue-green-red-x to red-green-blue-alpha. The device leaves the fourth byte at 0, which
    // would make the PNG fully transparent.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::uint32_t px;
        std::memcpy(&px, pixels.data() + i, 4);
        // B, G, R, X read as a little-endian word, written back as R, G, B, 255.
        const std::uint32_t b = px & 0xFFu, g = (px >> 8) & 0xFFu, r = (px >> 16) & 0xFFu;
        // Bytes 10 20 30 00 are read as 0x00302010, so b = 0x10, g = 0x20 and r = 0x30; the result
        // 0xFF102030 is stored as bytes 30 20 10 FF.
        px = r | (g << 8) | (b << 16) | 0xFF000000u;
        std::memcpy(pixels.data() + i, &px, 4);
    }
    return RgbaImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                     std::move(pixels)};
}

// The caller must keep x + w and y + h within the source, as rows are copied without a bounds
// check. In a source 1920 wide, a cut at x = 100, y = 2 starts at pixel 2 * 1920 + 100 = 3940,
// which is byte 15760.
RgbaImage crop(const RgbaImage& from, std::uint32_t x, std::uint32_t y, std::uint32_t w,
               std::uint32_t h) {
    RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* src =
            from.pixels.data() + (static_cast<std::size_t>(y + row) * from.width + x) * 4;
        std::copy_n(src, static_cast<std::size_t>(w) * 4,
                    out.pixels.data() + static_cast<std::size_t>(row) * w * 4);
    }
    return out;
}

// Leaves in `png` whatever the encoder wrote, also when it failed.
Result<void, AppError> write_png(const RgbaImage& image, std::vector<std::uint8_t>& png) {
    // The width limit keeps the bytes of one row, width * 4, within a signed 32-bit number; the
    // height only has to survive the cast to int.
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFFu / 4 ||
        image.height > 0x7FFFFFFFu)
        return err(AppError::Image(
            fmt::format("Invalid image dimensions: {}x{}", image.width, image.height)));
    // The encoder is given a pointer and the dimensions but no length, so this check is what keeps
    // it from reading past the buffer. A longer buffer passes.
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return err(AppError::Image("Image buffer is smaller than its dimensions"));
    if (!write_png_rgba(image.pixels.data(), static_cast<int>(image.width),
                        static_cast<int>(image.height), png))
        return err(AppError::Image("PNG encoding failed"));
    return {};
}

}  // namespace

Result<WindowInfo, AppError> get_window_info(Hwnd hwnd) {
    auto& api = platform::api();
    WindowInfo info;
    info.hwnd = static_cast<std::int64_t>(hwnd);
    info.title = platform::window_title(hwnd);
    info.class_name = platform::window_class_name(hwnd);
    platform::Rect r;
    api.set_last_error(0);
    if (!api.get_client_rect(hwnd, r)) {
        const platform::Dword code = api.get_last_error();
        if (code != 0)
            return err(capture_error(platform::win32_error_text(code)));
    }
    platform::Dword pid = 0;
    api.get_window_thread_process_id(hwnd, &pid);
    info.process_id = pid;
    info.rect = WindowRect{r.left, r.top, base::saturating_sub(r.right, r.left),
                           base::saturating_sub(r.bottom, r.top)};
    return info;
}

Result<std::vector<WindowInfo>, AppError> list_windows() {
    auto& api = platform::api();
    std::vector<WindowInfo> out;
    api.set_last_error(0);
    const platform::Bool ok = api.enum_windows([&](Hwnd hwnd) -> platform::Bool {
        if (!platform::api().is_window_visible(hwnd))
            return 1;
        auto info = get_window_info(hwnd);
        // A window that cannot be queried is left out and the enumeration goes on, so one bad
        // window does not cost the whole list.
        if (!info)
            return 1;
        if (!info->title.empty() && info->rect.width > 100 && info->rect.height > 100)
            out.push_back(std::move(info).value());
        return 1;
    });
    // The callback answers 1 on every path, so a failure here comes from the enumeration itself
    // and not from a window that was skipped.
    if (!ok) {
        const platform::Dword code = api.get_last_error();
        if (code != 0)
            return err(capture_error(platform::win32_error_text(code)));
    }
    return out;
}

Result<RgbaImage, AppError> capture_screen() {
    auto& api = platform::api();
    const int w = api.get_system_metrics(platform::sm::CxScreen);
    const int h = api.get_system_metrics(platform::sm::CyScreen);
    if (w <= 0 || h <= 0)
        return err(capture_error("Invalid screen dimensions"));
    return copy_pixels(0, w, h, "Failed to get screen DC");
}

Result<WindowCapture, AppError> capture_window(Hwnd hwnd) {
    KELM_TRY(WindowInfo info, get_window_info(hwnd));
    if (info.rect.width <= 0 || info.rect.height <= 0)
        return err(capture_error("Invalid window dimensions"));
    KELM_TRY(RgbaImage image,
             copy_pixels(hwnd, info.rect.width, info.rect.height, "Failed to get window DC"));
    return WindowCapture{std::move(image), std::move(info)};
}

// The returned info still carries the client rectangle, while the image has the size of the outer
// frame, so the two sizes can differ.
Result<WindowCapture, AppError> capture_window_region(Hwnd hwnd) {
    KELM_TRY(WindowInfo info, get_window_info(hwnd));
    auto& api = platform::api();
    platform::Rect r;
    api.set_last_error(0);
    if (!api.get_window_rect(hwnd, r)) {
        const platform::Dword code = api.get_last_error();
        if (code != 0)
            return err(capture_error(
                fmt::format("GetWindowRect failed: {}", platform::win32_error_text(code))));
    }
    const std::int32_t width = base::saturating_sub(r.right, r.left);
    const std::int32_t height = base::saturating_sub(r.bottom, r.top);
    if (width <= 0 || height <= 0)
        return err(capture_error("Invalid window dimensions"));
    KELM_TRY(RgbaImage screen, capture_screen());
    // The cut starts at the screen's edge for a window that begins left of or above it, but
    // keeps the window's full size, limited by what the screen has.
    const auto x =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(r.left, 0)), screen.width);
    const auto y =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(r.top, 0)), screen.height);
    // On a screen 1920 wide, a window at left 1500 and 800 wide is cut to 420 columns. One wholly
    // to the right gives x = 1920 and a width of 0, an empty image that write_png refuses.
    const auto w = std::min<std::uint32_t>(static_cast<std::uint32_t>(width), screen.width - x);
    const auto h = std::min<std::uint32_t>(static_cast<std::uint32_t>(height), screen.height - y);
    return WindowCapture{crop(screen, x, y, w, h), std::move(info)};
}

Result<std::vector<std::uint8_t>, AppError> encode_png(const RgbaImage& image) {
    std::vector<std::uint8_t> png;
    KELM_TRY_VOID(write_png(image, png));
    return png;
}

Result<std::string, AppError> image_to_base64_png(const RgbaImage& image) {
    KELM_TRY(std::vector<std::uint8_t> png, encode_png(image));
    return base::base64_encode(png);
}

// An image refused for its dimensions does not reach the encoder, so its text is the Base64 of no
// bytes.
std::string image_to_base64_png_infallible(const RgbaImage& image) {
    std::vector<std::uint8_t> png;
    (void)write_png(image, png);
    return base::base64_encode(png);
}

}  // namespace kelm::capture::screenshot
