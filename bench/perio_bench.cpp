// Perio charting runs (every row and both mobility rows, markers on every site kind), from
// start_workflow to EXACT's saved chart, on the simulated desktop with the EXACT stand-in and the
// virtual clock: the full mouth, and the same dictation cut to its first 1, 8 and 16 teeth, so
// that a step whose cost stops growing with the chart shows. Reported per run:
//   virtual_ms      the run's time on the virtual clock (its workflow:complete elapsed_ms): the
//                   specified pauses, the physical floor of the workflow on a real desktop;
//   tail_ms         virtual time from the start to the progress overlay's delayed close;
//   cpu_ms          the process CPU time the run took on all threads;
//   standin_ms      the real time threads spent inside the simulated desktop and the EXACT
//                   stand-in (held under the desktop's lock: the facade's far side, which on a
//                   real desktop is Windows and EXACT);
//   product_cpu_ms  cpu_ms less standin_ms and less the benchmark's own thread waiting for the
//                   end: the CPU of the program's own code. standin_ms is real time, so the split
//                   holds on an idle core only.
// The machine is shared: compare figures within one run only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/json/decode.hpp"
#include "base/uuid.hpp"
#include "commands/workflow.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "shell/headless/host.hpp"
#include "workflow/perio/charts.hpp"

namespace {

using namespace kelm;

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_of(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// APPDATA in a fresh folder, so that the run's cost line goes nowhere that matters.
struct TempAppData {
    TempAppData() {
        dir = std::filesystem::temp_directory_path() /
              ("kelm-perio-bench-" + base::uuid::Uuid::new_v4().to_string());
        std::filesystem::create_directories(dir);
        previous = base::env::get("APPDATA");
        base::env::set("APPDATA", dir.string());
    }
    ~TempAppData() {
        if (previous)
            base::env::set("APPDATA", *previous);
        else
            base::env::unset("APPDATA");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    std::optional<std::string> previous;
};

struct Desk {
    std::shared_ptr<platform::sim::SimDesktop> sim = std::make_shared<platform::sim::SimDesktop>();
    platform::ScopedInstall installed{sim};
    platform::sim::exact::ExactApp exact{*sim};
    shell::Builder builder;
    std::optional<shell::headless::HeadlessApp> app;
    commands::workflow::WorkflowExecutionState registry;

    Desk() {
        install_custom_actions();
        exact.start();
        exact.open_patient("Ann Example", {});
        shell::AppConfig config;
        shell::WindowOptions main;
        main.label = "main";
        config.windows.push_back(main);
        app.emplace(std::move(shell::headless::HeadlessApp::build(builder, config)).value());
        (void)app->start();
    }
    // The run is over once its overlay's delayed close is done too: that pause is on the same
    // process-wide virtual clock, and left to a later run it would count in that run's time.
    bool done() {
        if (app->host().events_named("workflow:complete").empty() || registry.active() != 0)
            return false;
        const auto overlay = app->host().window("progress-overlay");
        return overlay && !overlay->open;
    }
};

// The full-mouth dictation with only the first `teeth` teeth of the charting order, upper jaw
// first.
workflow::perio::PerioLLMResponse chart_of_teeth(std::size_t teeth) {
    namespace perio = workflow::perio;
    std::set<std::uint8_t> kept;
    for (const perio::ToothOrder* order : {&perio::UPPER_TOOTH_ORDER, &perio::LOWER_TOOTH_ORDER})
        for (std::uint8_t t : *order)
            if (kept.size() < teeth)
                kept.insert(t);
    perio::PerioLLMResponse chart = perio::e2e::full_mouth_chart();
    auto dropped = [&](std::uint8_t t) { return !kept.contains(t); };
    for (auto& s : chart.sections)
        std::erase_if(s.measurements, [&](const auto& m) { return dropped(m.tooth); });
    std::erase_if(chart.sections, [](const auto& s) { return s.measurements.empty(); });
    for (auto& m : chart.mobility)
        std::erase_if(m.measurements, [&](const auto& e) { return dropped(e.tooth); });
    std::erase_if(chart.mobility, [](const auto& m) { return m.measurements.empty(); });
    return chart;
}

void BM_PerioRun(benchmark::State& state) {
    base::ScopedVirtualClock clock;
    TempAppData appdata;
    const std::string perio_data =
        base::json::to_text(chart_of_teeth(static_cast<std::size_t>(state.range(0))));
    double virtual_ms = 0;
    double tail_ms = 0;
    double cpu = 0;
    double standin = 0;
    double waiting = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto desk = std::make_unique<Desk>();
        state.ResumeTiming();

        const auto v0 = clock->now();
        const auto s0 = desk->sim->time_in_desktop();
        const double c0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        auto started = commands::workflow::start_workflow(
            desk->app->handle(), desk->registry,
            {"system-perio-charting", {{"perio_data", perio_data}}, std::nullopt, std::nullopt});
        if (!started.ok()) {
            state.SkipWithError(started.error().c_str());
            break;
        }
        const double w0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        while (!desk->done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        waiting += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - w0;
        cpu += cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - c0;
        standin += ms_of(desk->sim->time_in_desktop() - s0);
        tail_ms += ms_of(clock->now() - v0);

        state.PauseTiming();
        const auto complete = desk->app->host().events_named("workflow:complete").at(0).payload;
        if (complete["success"] != base::json::Value(true) || !desk->exact.saved_chart())
            state.SkipWithError("the run did not save the chart");
        virtual_ms += static_cast<double>(complete["elapsed_ms"].as_u64().value_or(0));
        desk.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    auto per_run = [&](double total) { return benchmark::Counter(runs ? total / runs : 0); };
    state.counters["virtual_ms"] = per_run(virtual_ms);
    state.counters["tail_ms"] = per_run(tail_ms);
    state.counters["cpu_ms"] = per_run(cpu);
    state.counters["standin_ms"] = per_run(standin);
    state.counters["product_cpu_ms"] = per_run(cpu - standin - waiting);
}

BENCHMARK(BM_PerioRun)
    ->ArgName("teeth")
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
