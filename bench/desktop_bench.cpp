// Desktop automation on the simulated desktop: reading and printing a tree of 100 and of 1000
// elements, and a 1920x1080 screen from capture to Base64 PNG, with libpng's encode of the same
// screens beside ours: the stand-in's perio dialog, the page's sign-in (a screen of text, taken
// from the page in a browser, bench/frames/) and that page's main window over the stand-in (two
// windows).
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/text/utf.hpp"
#include "capture/screenshot.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "uia/tree.hpp"

namespace {

using namespace kelm;

// 1 window, 9 panes, each of `groups` groups of `buttons` buttons.
struct TreeShape {
    int groups;
    int buttons;
};
// 1 + 9 * (1 + groups * (1 + buttons)) elements: 100 and 1000.
TreeShape shape_of(std::int64_t elements) {
    return elements == 100 ? TreeShape{1, 9} : TreeShape{10, 10};
}

platform::Hwnd tree_window(platform::sim::SimDesktop& sim, TreeShape shape) {
    const auto hwnd = sim.create_window({.title = u"Patient record", .rect = {0, 0, 1600, 1000}});
    auto& root = sim.root(hwnd);
    for (int p = 0; p < 9; ++p) {
        auto& pane = root.add({.name = u"Pane",
                               .automation_id = u"pane",
                               .control_type = u"pane",
                               .bounds = {0, p * 90, 1600, p * 90 + 90}});
        for (int g = 0; g < shape.groups; ++g) {
            auto& group = pane.add({.name = u"Group",
                                    .control_type = u"group",
                                    .bounds = {g * 160, p * 90, g * 160 + 160, p * 90 + 90}});
            for (int b = 0; b < shape.buttons; ++b) {
                group.add(
                    {.name = base::text::utf8_to_utf16("Button " + std::to_string(b)),
                     .automation_id = u"btn",
                     .class_name = u"Button",
                     .control_type = u"button",
                     .bounds = {g * 160 + b * 16, p * 90, g * 160 + b * 16 + 16, p * 90 + 20}});
            }
        }
    }
    return hwnd;
}

struct Desktop {
    std::shared_ptr<platform::sim::SimDesktop> sim = std::make_shared<platform::sim::SimDesktop>();
    platform::ScopedInstall installed{sim};
};

// Time per element beside the time per run, so that a step that stops growing linearly shows.
void per_element(benchmark::State& state) {
    state.counters["per_element"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// With timing on (second argument 1), the desktop's lock marks its holder at each outermost lock
// and unlock, as the perio benchmark has it.
void BM_TreeSnapshot(benchmark::State& state) {
    Desktop d;
    d.sim->time_the_desktop(state.range(1) != 0);
    const auto hwnd = tree_window(*d.sim, shape_of(state.range(0)));
    auto reader = uia::tree::UiaTreeReader::create();
    for (auto _ : state) {
        auto tree = reader->read_tree(hwnd);
        if (tree->element_count != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("wrong element count");
        benchmark::DoNotOptimize(tree);
    }
    per_element(state);
}
BENCHMARK(BM_TreeSnapshot)
    ->ArgNames({"elements", "timing"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_TreePrint(benchmark::State& state) {
    Desktop d;
    const auto hwnd = tree_window(*d.sim, shape_of(state.range(0)));
    const auto tree = uia::tree::UiaTreeReader::create()->read_tree(hwnd);
    for (auto _ : state) {
        std::string text;
        tree->root.format_tree(0, text);
        benchmark::DoNotOptimize(text);
    }
    per_element(state);
}
BENCHMARK(BM_TreePrint)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TreeSnapshotAndPrint(benchmark::State& state) {
    Desktop d;
    const auto hwnd = tree_window(*d.sim, shape_of(state.range(0)));
    for (auto _ : state) {
        auto reader = uia::tree::UiaTreeReader::create();
        auto tree = reader->read_tree(hwnd);
        std::string text;
        tree->root.format_tree(0, text);
        benchmark::DoNotOptimize(text);
    }
    per_element(state);
}
BENCHMARK(BM_TreeSnapshotAndPrint)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A 1920x1080 screen with the EXACT stand-in and its perio dialog open.
struct Screen : Desktop {
    platform::sim::exact::ExactApp exact{*sim};
    Screen() {
        exact.start();
        exact.open_patient("Test Patient", {});
        sim->show_window(exact.main_window(), platform::sw::ShowMaximized);
    }
};

void BM_CaptureScreen1080p(benchmark::State& state) {
    Screen s;
    for (auto _ : state) {
        auto img = capture::screenshot::capture_screen();
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_CaptureScreen1080p)->Unit(benchmark::kMillisecond);

// A frame of bench/frames/ as the capture gives it: RGBA, opaque. Empty when unreadable.
capture::screenshot::RgbaImage read_frame(const char* name) {
    capture::screenshot::RgbaImage img;
    png_image file{};
    file.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(KELM_SOURCE_DIR) + "/bench/frames/" + name;
    if (!png_image_begin_read_from_file(&file, path.c_str()))
        return img;
    file.format = PNG_FORMAT_RGBA;
    img.pixels.resize(PNG_IMAGE_SIZE(file));
    if (!png_image_finish_read(&file, nullptr, img.pixels.data(), 0, nullptr)) {
        img.pixels.clear();
        return img;
    }
    img.width = file.width;
    img.height = file.height;
    return img;
}

// The three frames of the encode benchmarks, by their argument.
enum Frame : std::int64_t { kStandIn = 0, kText = 1, kTwoWindows = 2 };

capture::screenshot::RgbaImage frame(std::int64_t which) {
    if (which == kText)
        return read_frame("sign-in-1920x1080.png");
    Screen s;
    auto screen = *capture::screenshot::capture_screen();
    if (which == kTwoWindows) {
        // Kelm's main window in the middle of EXACT's maximized one.
        const auto window = read_frame("sign-in-1080x750.png");
        if (window.pixels.empty())
            return window;
        const std::uint32_t left = (screen.width - window.width) / 2;
        const std::uint32_t top = (screen.height - window.height) / 2;
        for (std::uint32_t y = 0; y < window.height; ++y)
            std::memcpy(screen.pixels.data() + ((top + y) * screen.width + left) * 4,
                        window.pixels.data() + y * window.width * 4, window.width * 4);
    }
    return screen;
}

void frame_args(benchmark::internal::Benchmark* b) {
    b->ArgName("frame")->Arg(kStandIn)->Arg(kText)->Arg(kTwoWindows);
}

void BM_PngEncode1080p(benchmark::State& state) {
    const auto img = frame(state.range(0));
    if (img.pixels.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = capture::screenshot::encode_png(img);
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PngEncode1080p)->Apply(frame_args)->Unit(benchmark::kMillisecond);

// The peer: libpng at zlib level 1 with its own adaptive filters, writing the same RGBA image.
// Empty when libpng failed.
std::vector<std::uint8_t> libpng_level1(const capture::screenshot::RgbaImage& img) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y)
        png_write_row(png, img.pixels.data() + std::size_t{y} * img.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void BM_LibpngLevel1Encode1080p(benchmark::State& state) {
    const auto img = frame(state.range(0));
    if (img.pixels.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = libpng_level1(img);
        if (png.empty())
            state.SkipWithError("libpng failed");
        bytes = png.size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibpngLevel1Encode1080p)->Apply(frame_args)->Unit(benchmark::kMillisecond);

void BM_Base64OfPng1080p(benchmark::State& state) {
    Screen s;
    const auto png = capture::screenshot::encode_png(*capture::screenshot::capture_screen());
    for (auto _ : state) {
        auto text = base::base64_encode(*png);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Base64OfPng1080p)->Unit(benchmark::kMillisecond);

void BM_ScreenToBase64Png1080p(benchmark::State& state) {
    Screen s;
    for (auto _ : state) {
        auto img = capture::screenshot::capture_screen();
        auto text = capture::screenshot::image_to_base64_png(*img);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ScreenToBase64Png1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
