// Desktop automation on the simulated desktop: reading and printing a 1000-element tree, and a
// 1920x1080 screen from capture to Base64 PNG.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/base64.hpp"
#include "base/text/utf.hpp"
#include "capture/screenshot.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "uia/tree.hpp"

namespace {

using namespace kelm;

// 1 window, 9 panes of 10 groups of 10 buttons: 1 + 9 * (1 + 10 * 11) = 1000 elements.
platform::Hwnd thousand_element_window(platform::sim::SimDesktop& sim) {
    const auto hwnd = sim.create_window({.title = u"Patient record", .rect = {0, 0, 1600, 1000}});
    auto& root = sim.root(hwnd);
    for (int p = 0; p < 9; ++p) {
        auto& pane = root.add({.name = u"Pane",
                               .automation_id = u"pane",
                               .control_type = u"pane",
                               .bounds = {0, p * 90, 1600, p * 90 + 90}});
        for (int g = 0; g < 10; ++g) {
            auto& group = pane.add({.name = u"Group",
                                    .control_type = u"group",
                                    .bounds = {g * 160, p * 90, g * 160 + 160, p * 90 + 90}});
            for (int b = 0; b < 10; ++b) {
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

void BM_TreeSnapshot1000(benchmark::State& state) {
    Desktop d;
    const auto hwnd = thousand_element_window(*d.sim);
    auto reader = uia::tree::UiaTreeReader::create();
    for (auto _ : state) {
        auto tree = reader->read_tree(hwnd);
        if (tree->element_count != 1000)
            state.SkipWithError("wrong element count");
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_TreeSnapshot1000)->Unit(benchmark::kMicrosecond);

void BM_TreePrint1000(benchmark::State& state) {
    Desktop d;
    const auto hwnd = thousand_element_window(*d.sim);
    const auto tree = uia::tree::UiaTreeReader::create()->read_tree(hwnd);
    for (auto _ : state) {
        std::string text;
        tree->root.format_tree(0, text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TreePrint1000)->Unit(benchmark::kMicrosecond);

void BM_TreeSnapshotAndPrint1000(benchmark::State& state) {
    Desktop d;
    const auto hwnd = thousand_element_window(*d.sim);
    for (auto _ : state) {
        auto reader = uia::tree::UiaTreeReader::create();
        auto tree = reader->read_tree(hwnd);
        std::string text;
        tree->root.format_tree(0, text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TreeSnapshotAndPrint1000)->Unit(benchmark::kMicrosecond);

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

void BM_PngEncode1080p(benchmark::State& state) {
    Screen s;
    const auto img = capture::screenshot::capture_screen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = capture::screenshot::encode_png(*img);
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PngEncode1080p)->Unit(benchmark::kMillisecond);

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
