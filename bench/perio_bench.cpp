// One full-mouth perio charting run (all eight rows and both mobility rows, every tooth, markers
// on every site kind), from start_workflow to EXACT's saved chart, on the simulated desktop with
// the EXACT stand-in and the virtual clock. Reported per run:
//   virtual_ms  the run's time on the virtual clock (its workflow:complete elapsed_ms): the
//               specified pauses, the physical floor of the workflow on a real desktop;
//   tail_ms     virtual time from the start to the run leaving the registry, the progress
//               overlay's closing delay included;
//   cpu_ms      the process CPU time the run took on all threads (must stay under 100 ms).
// The machine is shared: compare figures within one run only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/json/decode.hpp"
#include "base/uuid.hpp"
#include "commands/workflow.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "shell/headless/host.hpp"
#include "workflow/perio/charts.hpp"

namespace {

using namespace kelm;

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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
        exact.start();
        exact.open_patient("Ann Example", {});
        shell::AppConfig config;
        shell::WindowOptions main;
        main.label = "main";
        config.windows.push_back(main);
        app.emplace(std::move(shell::headless::HeadlessApp::build(builder, config)).value());
        (void)app->start();
    }
    bool done() {
        return !app->host().events_named("workflow:complete").empty() && registry.active() == 0;
    }
};

void BM_PerioFullMouthRun(benchmark::State& state) {
    base::ScopedVirtualClock clock;
    TempAppData appdata;
    const std::string perio_data = base::json::to_text(workflow::perio::e2e::full_mouth_chart());
    double virtual_ms = 0;
    double tail_ms = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto desk = std::make_unique<Desk>();
        state.ResumeTiming();

        const auto v0 = clock->now();
        const double c0 = process_cpu_ms();
        auto started = commands::workflow::start_workflow(
            desk->app->handle(), desk->registry,
            {"system-perio-charting", {{"perio_data", perio_data}}, std::nullopt, std::nullopt});
        if (!started.ok()) {
            state.SkipWithError(started.error().c_str());
            break;
        }
        while (!desk->done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        cpu_ms += process_cpu_ms() - c0;
        tail_ms += static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - v0).count());

        state.PauseTiming();
        const auto complete = desk->app->host().events_named("workflow:complete").at(0).payload;
        if (complete["success"] != base::json::Value(true) || !desk->exact.saved_chart())
            state.SkipWithError("the run did not save the chart");
        virtual_ms += static_cast<double>(complete["elapsed_ms"].as_u64().value_or(0));
        desk.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = benchmark::Counter(runs ? virtual_ms / runs : 0);
    state.counters["tail_ms"] = benchmark::Counter(runs ? tail_ms / runs : 0);
    state.counters["cpu_ms"] = benchmark::Counter(runs ? cpu_ms / runs : 0);
}

BENCHMARK(BM_PerioFullMouthRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
