/*
 * Drives the window capture code against a simulated desktop and checks what it returns: window
 * details, RGBA images, Base64 PNG text and exact error messages. Tests place windows with known
 * content, capture the screen, a window's client area or the screen region under a window, then
 * compare single pixels or whole buffers. PNG output is read back with stb_image, so encoding is
 * checked by a separate decoder. Faults added to the simulator make chosen system calls fail, and
 * they stay in force for later calls unless limited or cleared. After captures, failed ones
 * included, the tests compare the simulator's live handle counts with an empty set.
 */
#include "capture/screenshot.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/base64.hpp"
#include "base/json/json.hpp"
#include "platform/sim_fixture.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace kelm::capture::screenshot {
namespace {

using platform::sim::Call;
using platform::sim::Color;
using platform::sim::Fault;
using platform::sim::GdiCounts;

// Pure red and pure blue turn into each other when the first and third channel are swapped, so a
// capture left in BGR order cannot pass.
constexpr Color kRed{255, 0, 0};
constexpr Color kBlue{0, 0, 255};

class CaptureTest : public testing::SimTest {
  protected:
    // The green desktop differs from both window colours and from black, so a pixel tells whether
    // it came from a window, from the background or from no copy at all.
    void SetUp() override {
        sim().set_screen_size(640, 480);
        sim().set_desktop_color(Color{0, 128, 0});
    }
    // Decodes a Base64 PNG of `channels` channels into RGBA pixels.
    static RgbaImage decode(const std::string& base64, int channels) {
        auto bytes = base::base64_decode(base64);
        EXPECT_TRUE(bytes.has_value());
        int w = 0, h = 0, n = 0;
        // The last argument makes stb_image expand to four channels whatever the PNG holds, while
        // n still reports the channels stored in it. That is why n is compared separately.
        unsigned char* px =
            stbi_load_from_memory(bytes->data(), static_cast<int>(bytes->size()), &w, &h, &n, 4);
        EXPECT_NE(px, nullptr);
        EXPECT_EQ(n, channels);
        // The vector copies the pixels, so px can be freed before the image is returned. Widening
        // w first keeps the size product out of int arithmetic.
        RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                      std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * 4)};
        stbi_image_free(px);
        return img;
    }
    // Rows are stored top to bottom without padding, four bytes a pixel: (5, 5) in a 640 wide
    // image starts at byte (5 * 640 + 5) * 4 = 12820. Nothing checks the range, so x and y must
    // lie inside the image.
    static std::array<std::uint8_t, 4> at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
        const auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    void expect_nothing_left() { EXPECT_EQ(sim().live_handles(), GdiCounts{}); }
};

TEST_F(CaptureTest, WindowInfoAndItsJsonShape) {
    const auto pid = sim().add_process(u"notepad.exe");
    // The outer size is 300 x 400. Taking 16 from the width and 39 from the height leaves the 284
    // x 361 expected below.
    const auto h = sim().create_window({.title = u"Notes \u2013 draft",
                                        .class_name = u"Notepad",
                                        .rect = {10, 20, 310, 420},
                                        .process_id = pid});
    auto info = get_window_info(h);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->hwnd, static_cast<std::int64_t>(h));
    EXPECT_EQ(info->title, "Notes \u2013 draft");
    EXPECT_EQ(info->class_name, "Notepad");
    // The client rectangle: frame of 8 left/right, caption 31, bottom 8.
    EXPECT_EQ(info->rect, (WindowRect{0, 0, 284, 361}));
    EXPECT_EQ(info->process_id, pid);

    // A title longer than the buffer comes back cut to 511 units; a cut surrogate pair becomes
    // U+FFFD.
    std::u16string long_title(510, u'a');
    // The emoji takes two UTF-16 units, which makes 512 in all. The cut at 511 falls between them
    // and leaves a lone high surrogate, whose replacement is the three UTF-8 bytes EF BF BD.
    long_title += u"\U0001F600";
    sim().set_title(h, long_title);
    EXPECT_EQ(get_window_info(h)->title, std::string(510, 'a') + "\xEF\xBF\xBD");

    // The low 16 bits of the printed code are the Win32 error: 0x578 is 1400, the value later
    // tests inject as a fault.
    EXPECT_EQ(get_window_info(0xDEAD).error().to_string(),
              "Screen capture failed: Invalid window handle. (0x80070578)");
}

// Turning records into text needs no desktop, so this test runs without the fixture. Comparing
// whole strings pins key order and quote escaping as well as the values.
TEST(CaptureRecords, JsonKeysInTheirOrder) {
    const WindowInfo info{65552, "Notes \"1\"", "Notepad", {0, 0, 640, 480}, 4711};
    EXPECT_EQ(base::json::to_text(info),
              R"({"hwnd":65552,"title":"Notes \"1\"","class_name":"Notepad",)"
              R"("rect":{"x":0,"y":0,"width":640,"height":480},"process_id":4711})");
    EXPECT_EQ(base::json::to_text(ScreenshotResult{"iVBO", 640, 480, "Notes"}),
              R"({"base64":"iVBO","width":640,"height":480,"window_title":"Notes"})");
}

TEST_F(CaptureTest, ListWindowsKeepsLargeTitledVisibleOnes) {
    struct Case {
        std::u16string title;
        int client_w;
        int client_h;
        bool visible;
        bool listed;
    };
    // The rows of 100 and 101 mark the limit: both client sides must exceed 100. The empty title
    // and the hidden window are large enough, so each is dropped for that one reason.
    const std::vector<Case> cases = {
        {u"Big", 101, 101, true, true},      {u"Narrow", 100, 400, true, false},
        {u"Short", 400, 100, true, false},   {u"", 400, 400, true, false},
        {u"Hidden", 400, 400, false, false}, {u"Also big", 500, 300, true, true},
    };
    std::vector<platform::Hwnd> listed;
    for (const auto& c : cases) {
        // The table gives client sizes, so the frame is added back: a 101 x 101 client needs a 117
        // x 140 window.
        const auto h = sim().create_window({.title = c.title,
                                            .rect = {0, 0, c.client_w + 16, c.client_h + 39},
                                            .visible = c.visible});
        if (c.listed)
            listed.insert(listed.begin(), h);  // newest is on top
    }
    auto list = list_windows();
    ASSERT_TRUE(list.ok());
    // A mismatch must end the test here, because the loop indexes the returned list by the
    // expected count.
    ASSERT_EQ(list->size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ((*list)[i].hwnd, static_cast<std::int64_t>(listed[i]));

    // A window whose description fails is skipped; a failed walk is an error.
    sim().faults().add(Call::GetClientRect, Fault{.code = 5, .window = listed[0]});
    EXPECT_EQ(list_windows()->size(), listed.size() - 1);
    // One use only: the next call spends this fault, so the later one with code 0 is met on its
    // own. The GetClientRect fault has no such limit and stays active.
    sim().faults().add(Call::EnumWindows, Fault{.code = 5, .times = 1});
    EXPECT_EQ(list_windows().error().to_string(),
              "Screen capture failed: Access is denied. (0x80070005)");
    // A walk that fails without a system error still answers what it found.
    sim().faults().add(Call::EnumWindows, Fault{.code = 0, .times = 1});
    EXPECT_TRUE(list_windows().ok());
}

TEST_F(CaptureTest, ScreenCaptureHasRedAndBlueInPlaceAndIsOpaque) {
    const auto h = sim().create_window({.title = u"Red", .rect = {100, 50, 300, 250}});
    platform::sim::Framebuffer red(200, 200, kRed);
    // The blue corner marks the window's origin. Content (0, 0) appears at screen (100, 50), and
    // screen (150, 150) shows content (50, 50), which is red.
    red.fill_rect({0, 0, 10, 10}, kBlue);
    sim().set_content(h, red);

    auto img = capture_screen();
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 640u);
    EXPECT_EQ(img->height, 480u);
    EXPECT_EQ(at(*img, 150, 150), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(*img, 100, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(*img, 5, 5), (std::array<std::uint8_t, 4>{0, 128, 0, 255}));
    expect_nothing_left();

    // The prefix below has eleven characters although the signature is eight bytes. The eleventh
    // also carries two bits of the next byte, which are zero because a PNG goes on with the high
    // byte of its header chunk's length.
    auto b64 = image_to_base64_png(*img);
    ASSERT_TRUE(b64.ok());
    // "\x89PNG\r\n\x1a\n" in Base64.
    EXPECT_EQ(b64->substr(0, 11), "iVBORw0KGgo");
    EXPECT_EQ(b64->size() % 4, 0u);
    const RgbaImage back = decode(*b64, 4);
    EXPECT_EQ(back.width, 640u);
    EXPECT_EQ(back.pixels, img->pixels);
    // This variant returns the bare string. It matches the checked one on success and gives an
    // empty string where that one gives an error.
    EXPECT_EQ(image_to_base64_png_infallible(*img), *b64);
}

TEST_F(CaptureTest, WindowCaptureIsTheClientArea) {
    const auto h = sim().create_window({.title = u"Client", .rect = {0, 0, 216, 139}});
    platform::sim::Framebuffer content(216, 139, kBlue);
    // The frame stays blue, so a capture shifted by even one pixel brings blue into one of the
    // four corners tested below.
    content.fill_rect({8, 31, 208, 131}, kRed);  // exactly the client area
    sim().set_content(h, content);
    auto cap = capture_window(h);
    ASSERT_TRUE(cap.ok());
    EXPECT_EQ(cap->image.width, 200u);
    EXPECT_EQ(cap->image.height, 100u);
    EXPECT_EQ(cap->info.rect, (WindowRect{0, 0, 200, 100}));
    for (std::uint32_t y : {0u, 99u})
        for (std::uint32_t x : {0u, 199u})
            EXPECT_EQ(at(cap->image, x, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    expect_nothing_left();

    // A minimised window is answered with an error, not with an empty image.
    sim().show_window(h, platform::sw::Minimize);
    EXPECT_EQ(capture_window(h).error().to_string(),
              "Screen capture failed: Invalid window dimensions");
}

TEST_F(CaptureTest, RegionCaptureCutsTheScreenWhereTheWindowIs) {
    const auto h = sim().create_window({.title = u"Region", .rect = {600, 400, 700, 500}});
    sim().set_content(h, platform::sim::Framebuffer(100, 100, kRed));
    auto cap = capture_window_region(h);
    ASSERT_TRUE(cap.ok());
    // Clamped to the screen: 40 x 80 of the 100 x 100 window are on it.
    EXPECT_EQ(cap->image.width, 40u);
    EXPECT_EQ(cap->image.height, 80u);
    // Red at (0, 0) shows that the cut starts at the window's corner; the screen's own corner
    // would be green.
    EXPECT_EQ(at(cap->image, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

    // Maximised: the frame at -8 is cut at the screen's edge with the window's full width.
    sim().show_window(h, platform::sw::ShowMaximized);
    cap = capture_window_region(h);
    ASSERT_TRUE(cap.ok());
    EXPECT_EQ(cap->image.width, 640u);
    EXPECT_EQ(cap->image.height, 480u);

    // Wholly to the right of the screen: no columns.
    sim().set_window_rect(h, {700, 10, 800, 110});
    sim().show_window(h, platform::sw::Restore);
    cap = capture_window_region(h);
    ASSERT_TRUE(cap.ok());
    // Being off the screen is no capture error: the image comes back with no columns and its full
    // height of 100. The encoder is what rejects it, hence 0x100 in its message.
    EXPECT_EQ(cap->image.width, 0u);
    EXPECT_EQ(image_to_base64_png(cap->image).error().to_string(),
              "Image error: Invalid image dimensions: 0x100");
    EXPECT_EQ(image_to_base64_png_infallible(cap->image), "");

    // Overflowing sizes saturate instead of wrapping to a small positive width.
    sim().set_window_rect(h, {std::numeric_limits<std::int32_t>::min(), 0,
                              std::numeric_limits<std::int32_t>::max(), 100});
    // The true width is 4294967295, beyond a signed 32-bit value. Held at the maximum, it is then
    // clamped to the 640 columns of the screen.
    cap = capture_window_region(h);
    ASSERT_TRUE(cap.ok());
    EXPECT_EQ(cap->image.width, 640u);

    // Here the window itself has no width, which is an error, unlike the window above that merely
    // lies off the screen.
    sim().set_window_rect(h, {10, 10, 10, 50});
    EXPECT_EQ(capture_window_region(h).error().to_string(),
              "Screen capture failed: Invalid window dimensions");
    sim().faults().add(Call::GetWindowRect, Fault{.code = 1400});
    EXPECT_EQ(capture_window_region(h).error().to_string(),
              "Screen capture failed: GetWindowRect failed: Invalid window handle. (0x80070578)");
    expect_nothing_left();
}

TEST_F(CaptureTest, EveryFailureGivesBackWhatItTook) {
    const auto h = sim().create_window({.title = u"W", .rect = {0, 0, 216, 139}});
    // Two texts are enough for three captures, because the region capture reads from the screen
    // and reports the screen's message. Only the GetDC row tells them apart.
    struct Case {
        Call call;
        std::uint32_t code;
        std::string screen;
        std::string window;
    };
    // The rows follow the order in which resources are taken, so each later failure leaves more to
    // release. At BitBlt two device contexts and a bitmap are held.
    const std::vector<Case> cases = {
        {Call::GetDC, 5, "Failed to get screen DC", "Failed to get window DC"},
        {Call::CreateCompatibleDC, 8, "Failed to create compatible DC",
         "Failed to create compatible DC"},
        {Call::CreateCompatibleBitmap, 8, "Failed to create bitmap", "Failed to create bitmap"},
        {Call::BitBlt, 6, "BitBlt failed", "BitBlt failed"},
    };
    for (const auto& c : cases) {
        // The previous row's fault has no use limit and would otherwise still fire, hiding the one
        // under test.
        sim().faults().clear();
        sim().faults().add(c.call, Fault{.code = c.code});
        EXPECT_EQ(capture_screen().error().to_string(), "Screen capture failed: " + c.screen);
        EXPECT_EQ(capture_window(h).error().to_string(), "Screen capture failed: " + c.window);
        EXPECT_EQ(capture_window_region(h).error().to_string(),
                  "Screen capture failed: " + c.screen);
        // Checked within the loop so that a leak shows up at the row that caused it.
        expect_nothing_left();
    }
    // A BitBlt that fails without a system error goes on; the pixels stay black but opaque.
    sim().faults().clear();
    sim().faults().add(Call::BitBlt, Fault{.code = 0});
    auto img = capture_screen();
    ASSERT_TRUE(img.ok());
    // The desktop is green, so black proves that nothing was copied, and the 255 shows that alpha
    // is set apart from the copy.
    EXPECT_EQ(at(*img, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));

    sim().faults().clear();
    sim().faults().add(Call::GetSystemMetrics, Fault{.value = 0});
    EXPECT_EQ(capture_screen().error().to_string(),
              "Screen capture failed: Invalid screen dimensions");
    sim().faults().clear();
    sim().faults().add(Call::GetClientRect, Fault{.code = 1400});
    EXPECT_EQ(capture_window(h).error().to_string(),
              "Screen capture failed: Invalid window handle. (0x80070578)");
    expect_nothing_left();
}

TEST_F(CaptureTest, PngRoundTripsNoiseRunsAndRepeats) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Case {
        std::uint32_t w, h;
        int kind;  // 0 noise, 1 flat, 2 short repeats, 3 gradient
    };
    // The sizes run from a single pixel to 33 x 7000, whose 924000 bytes of noise are far more
    // than the 65535 that one stored deflate block can hold.
    for (const Case c : {Case{300, 200, 0}, Case{1, 1, 1}, Case{1024, 3, 1}, Case{257, 129, 2},
                         Case{640, 480, 3}, Case{33, 7000, 0}}) {
        RgbaImage img{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4)};
        for (std::size_t i = 0; i < img.pixels.size(); ++i) {
            switch (c.kind) {
                case 0:
                    img.pixels[i] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    img.pixels[i] = 200;
                    break;
                case 2:
                    // The pattern repeats every 7 pixels, or 28 bytes. Pixel 8 gives 31, 32, 33,
                    // 34, and the largest value is 6 * 31 + 3 = 189, so nothing wraps.
                    img.pixels[i] = static_cast<std::uint8_t>((i / 4) % 7 * 31 + (i % 4));
                    break;
                default:
                    // Values climb from 0 to 130 over the whole image. At 640 x 480 each one fills
                    // about 9380 bytes, giving long runs that change now and then.
                    img.pixels[i] = static_cast<std::uint8_t>(i * 131 / img.pixels.size());
                    break;
            }
        }
        auto b64 = image_to_base64_png(img);
        ASSERT_TRUE(b64.ok());
        const RgbaImage back = decode(*b64, 4);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        // Alpha varies with the rest of the pattern, so an encoder that dropped it or multiplied
        // colours by it would fail here.
        EXPECT_EQ(back.pixels, img.pixels) << c.w << "x" << c.h << " kind " << c.kind;
    }
}

TEST_F(CaptureTest, OversizedCapturesAndShortBuffersFail) {
    // 46341^2 * 4 bytes do not fit in a signed 32-bit count; the device is not even asked.
    sim().set_screen_size(46341, 46341);
    // 46341 squared is 2147488281, already above the signed maximum of 2147483647 before the four
    // bytes a pixel are counted.
    EXPECT_EQ(capture_screen().error().to_string(),
              "Screen capture failed: Failed to create image buffer");
    expect_nothing_left();
    // 20000 * 20000 * 4 is 1600000000, which passes the size check, so this failure comes from
    // creating the bitmap.
    sim().set_screen_size(20000, 20000);
    EXPECT_EQ(capture_screen().error().to_string(),
              "Screen capture failed: Failed to create bitmap");
    // 10 x 10 pixels need 400 bytes and only 10 are there. The dimensions are valid, so the length
    // check is what answers.
    RgbaImage short_buffer{10, 10, std::vector<std::uint8_t>(10)};
    EXPECT_EQ(image_to_base64_png(short_buffer).error().to_string(),
              "Image error: Image buffer is smaller than its dimensions");
}

}  // namespace
}  // namespace kelm::capture::screenshot
