// Reading a full-mouth perio chart (about 20 KB of model output): our reader alone, our reader
// with the typed decoder into the perio records, and nlohmann::json::parse of the same text, side
// by side in one run; then our reader and writer on texts of 1 KB, 100 KB and 10 MB with the time
// per byte, so that a step that stops growing linearly shows. Compare the ratios within one run
// only; the machine is shared.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "base/json/fixtures.hpp"

namespace {

using namespace kelm::base::json;
using namespace kelm::base::json::fixture;

constexpr int kUpper[16] = {18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28};
constexpr int kLower[16] = {48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38};

bool missing(int tooth) {
    return tooth == 18 || tooth == 28 || tooth == 38 || tooth == 46;
}

// Every tooth in all eight rows, bleeding and suppuration markers, both mobility rows, missing
// teeth and warnings, laid out the way the model writes it (two-space indentation).
std::string full_mouth_chart() {
    Array sections;
    for (const char* jaw : {"upper", "lower"}) {
        const int* teeth = jaw[0] == 'u' ? kUpper : kLower;
        for (const char* type : {"poc", "rec"}) {
            for (const char* location : {"buccal", jaw[0] == 'u' ? "palatal" : "lingual"}) {
                Array measurements;
                for (int i = 0; i < 16; ++i) {
                    const int tooth = teeth[i];
                    if (missing(tooth))
                        continue;
                    const bool poc = type[0] == 'p';
                    Object entry{{"tooth", tooth},
                                 {"values", Array{poc ? 3 + i % 4 : -(i % 2), poc ? 2 : 0,
                                                  i % 5 == 0 ? Value() : Value(poc ? 4 : 1)}}};
                    Array bleeding;
                    Array suppuration;
                    if (poc && i % 3 == 0)
                        bleeding.push_back(std::string("mesio") + location);
                    if (poc && i % 4 == 1)
                        bleeding.push_back(std::string("disto") + location);
                    if (poc && i % 7 == 2)
                        suppuration.push_back(std::string("mid") + location);
                    entry["bleeding"] = std::move(bleeding);
                    entry["suppuration"] = std::move(suppuration);
                    measurements.push_back(std::move(entry));
                }
                sections.push_back(Object{{"jaw", jaw},
                                          {"type", type},
                                          {"location", location},
                                          {"measurements", std::move(measurements)}});
            }
        }
    }
    Array mobility;
    for (const char* jaw : {"upper", "lower"}) {
        const int* teeth = jaw[0] == 'u' ? kUpper : kLower;
        Array grades;
        for (int i = 0; i < 16; ++i)
            if (!missing(teeth[i]))
                grades.push_back(Object{{"tooth", teeth[i]}, {"grade", i % 4}});
        mobility.push_back(Object{{"jaw", jaw}, {"measurements", std::move(grades)}});
    }
    const Value chart = Object{
        {"sections", std::move(sections)},
        {"mobility", std::move(mobility)},
        {"missing_teeth", Array{18, 28, 38, 46}},
        {"warnings", Array{"Tooth 19 was dictated but is not an FDI tooth number; ignored.",
                           "Recession on 24 palatal was unclear (\"two or three\"); used 2."}}};
    return to_pretty_text(chart);
}

const std::string& chart_text() {
    static const std::string text = full_mouth_chart();
    return text;
}

void BM_OursTypedDecode(benchmark::State& state) {
    const std::string& text = chart_text();
    for (auto _ : state) {
        auto r = from_text<PerioLLMResponse>(text);
        if (!r.ok())
            state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OursTypedDecode);

void BM_OursParseValue(benchmark::State& state) {
    const std::string& text = chart_text();
    for (auto _ : state) {
        auto r = parse(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OursParseValue);

// What the perio intake does: text to a Value, then the Value into the records.
void BM_OursParseValueThenDecode(benchmark::State& state) {
    const std::string& text = chart_text();
    for (auto _ : state) {
        auto v = parse(text);
        auto r = from_value<PerioLLMResponse>(*v);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OursParseValueThenDecode);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = chart_text();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_OursWriteValue(benchmark::State& state) {
    const Value v = *parse(chart_text());
    for (auto _ : state) {
        auto s = to_text(v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_OursWriteValue);

void BM_NlohmannDump(benchmark::State& state) {
    const auto j = nlohmann::json::parse(chart_text());
    for (auto _ : state) {
        auto s = j.dump();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_NlohmannDump);

// An array of measurement entries as the model writes them, `bytes` long or a few bytes more.
std::string measurements_of(std::int64_t bytes) {
    std::string text = "[";
    for (int i = 0; static_cast<std::int64_t>(text.size()) < bytes - 1; ++i) {
        if (i > 0)
            text += ",";
        text += R"({"tooth":)" + std::to_string(11 + i % 38) + R"(,"values":[)" +
                std::to_string(i % 7) + R"(,2,null],"bleeding":["mesiobuccal"],"suppuration":[]})";
    }
    return text + "]";
}

void per_byte(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["per_byte"] = benchmark::Counter(
        static_cast<double>(bytes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OursParseGrowth(benchmark::State& state) {
    const std::string text = measurements_of(state.range(0));
    for (auto _ : state) {
        auto r = parse(text);
        if (!r.ok())
            state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    per_byte(state, text.size());
}
BENCHMARK(BM_OursParseGrowth)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);

void BM_OursWriteGrowth(benchmark::State& state) {
    const std::string text = measurements_of(state.range(0));
    const Value v = *parse(text);
    for (auto _ : state) {
        auto s = to_text(v);
        benchmark::DoNotOptimize(s);
    }
    per_byte(state, text.size());
}
BENCHMARK(BM_OursWriteGrowth)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);

}  // namespace
