// Memory a request costs while it is read, per byte of its text: the bridge reading a page
// message whose arguments hold many small values, one long text or many short members (within
// the page message's budget), the same texts read by the JSON reader without a budget, and the
// command matcher reading a long request. Counters: peak_per_byte (the most allocated at once
// while reading, over the text's size), kept_per_byte (what the result holds) and refused (1 when
// the reading failed). Allocations are counted by this binary's operator new; compare the figures
// of one run only.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/json/reader.hpp"
#include "shell/bridge_message.hpp"
#include "workflow/parser.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_now{0};
std::atomic<std::int64_t> g_peak{0};

void count(std::int64_t delta) {
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const std::int64_t now = g_now.fetch_add(delta, std::memory_order_relaxed) + delta;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

struct Figures {
    std::int64_t peak = 0;
    std::int64_t kept = 0;
};

template <typename F>
Figures measure(F read) {
    g_now = 0;
    g_peak = 0;
    g_counting = true;
    auto result = read();
    const std::int64_t kept = g_now.load();
    g_counting = false;
    benchmark::DoNotOptimize(result);
    return {g_peak.load(), kept};
}

constexpr std::size_t kTextBytes = 4u << 20;

std::string message_with(const std::string& args) {
    return R"({"kind":"invoke","id":7,"cmd":"start_workflow","args":)" + args + "}";
}

std::string many_small_values() {
    std::string a = R"({"variables":[)";
    while (a.size() < kTextBytes)
        a += "1,";
    a += "1]}";
    return message_with(a);
}

std::string one_long_text() {
    return message_with(R"({"transcript":")" + std::string(kTextBytes, 'a') + R"("})");
}

// Values of 48 characters: many, yet each no larger than its text.
std::string many_texts() {
    std::string a = R"({"lines":[)";
    while (a.size() < kTextBytes)
        a += "\"0123456789abcdef0123456789abcdef0123456789abcdef\",";
    a += R"("end"]})";
    return message_with(a);
}

std::string many_short_members() {
    std::string a = R"({"variables":{)";
    for (std::size_t i = 0; a.size() < kTextBytes; ++i)
        a += "\"k" + std::to_string(i) + "\":\"v\",";
    a += R"("end":"v"}})";
    return message_with(a);
}

void report(benchmark::State& state, const std::string& text, const Figures& f, bool ok) {
    const double bytes = static_cast<double>(text.size());
    state.counters["peak_per_byte"] = static_cast<double>(f.peak) / bytes;
    state.counters["kept_per_byte"] = static_cast<double>(f.kept) / bytes;
    state.counters["refused"] = ok ? 0 : 1;
}

auto page_message(std::string_view text) {
    return kelm::shell::bridge::read_page_message(text);
}
auto value(std::string_view text) {
    return kelm::base::json::parse(text);
}

template <std::string (*Make)(), auto Read>
void BM_Read(benchmark::State& state) {
    const std::string text = Make();
    Figures f;
    for (auto _ : state)
        f = measure([&] { return Read(text); });
    report(state, text, f, Read(text).ok());
}
BENCHMARK(BM_Read<many_small_values, page_message>)
    ->Name("PageMessage/ManySmallValues")
    ->Iterations(3);
BENCHMARK(BM_Read<one_long_text, page_message>)->Name("PageMessage/OneLongText")->Iterations(3);
BENCHMARK(BM_Read<many_short_members, page_message>)
    ->Name("PageMessage/ManyShortMembers")
    ->Iterations(3);
BENCHMARK(BM_Read<many_texts, page_message>)->Name("PageMessage/ManyTexts")->Iterations(3);
BENCHMARK(BM_Read<many_small_values, value>)->Name("Parse/ManySmallValues")->Iterations(3);
BENCHMARK(BM_Read<one_long_text, value>)->Name("Parse/OneLongText")->Iterations(3);
BENCHMARK(BM_Read<many_short_members, value>)->Name("Parse/ManyShortMembers")->Iterations(3);
BENCHMARK(BM_Read<many_texts, value>)->Name("Parse/ManyTexts")->Iterations(3);

void BM_ParseCommand(benchmark::State& state) {
    kelm::workflow::WorkflowSummary s;
    s.id = "w";
    s.name = "Search Patient";
    s.trigger_patterns = {"search patient"};
    const std::vector<kelm::workflow::WorkflowSummary> summaries = {s};
    const std::string text = "search patient " + std::string(kTextBytes, 'X');
    Figures f;
    for (auto _ : state)
        f = measure([&] { return kelm::workflow::parser::parse_command(summaries, text); });
    report(state, text, f, true);
}
BENCHMARK(BM_ParseCommand)->Name("ParseCommand/LongRequest")->Iterations(3);

}  // namespace

// Counted allocation for this binary: the usable size, so that a free takes back what was added.
// GCC takes the free below, once inlined into the library's own delete calls, for a mismatch with
// the operator new it came from, which is the malloc above.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    count(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}
void operator delete(void* p) noexcept {
    if (p)
        count(-static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
