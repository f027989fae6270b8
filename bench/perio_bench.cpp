// Perio charting runs (every row and both mobility rows, markers on every site kind), from
// start_workflow to EXACT's saved chart, on the simulated desktop with the EXACT stand-in and the
// virtual clock: the full mouth, and the same dictation cut to its first 1, 8 and 16 teeth, so
// that a step whose cost stops growing with the chart shows. Reported per run:
//   virtual_ms      the run's time on the virtual clock (its workflow:complete elapsed_ms): the
//                   specified pauses, the physical floor of the workflow on a real desktop;
//   tail_ms         virtual time from the start to the progress overlay's delayed close;
//   cpu_ms          the process CPU time the run took on all threads;
//   standin_cpu_ms  the part of cpu_ms spent inside the simulated desktop and the EXACT stand-in
//                   (held under the desktop's lock: the facade's far side, which on a real
//                   desktop is Windows and EXACT), by sampling: a signal after every
//                   kSamplePeriodNs of a thread's CPU time, counted as the stand-in's when that
//                   thread was inside the lock;
//   samples         the samples the split rests on. A sample costs its thread a signal (tens
//                   of microseconds on a virtual machine), so the period is long and the runs
//                   many;
//   product_cpu_ms  cpu_ms less standin_cpu_ms and less the benchmark's own thread waiting for
//                   the end: the CPU of the program's own code;
//   runqueue_ms     the time the process's threads were ready to run but waited for a core
//                   (the scheduler's own count, /proc/self/task/*/schedstat): a loaded machine.
//                   Waiting is in none of the CPU figures above.
// The machine is shared: compare figures within one run only.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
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

// The run-queue wait of every thread of the process so far, in ms; threads that have ended are
// not counted, so take it around work whose threads outlive it (the runtime keeps its own).
double runqueue_ms() {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long on_cpu = 0, waiting = 0;
        if (stat >> on_cpu >> waiting)
            total += static_cast<double>(waiting) / 1e6;
    }
    return total;
}

double ms_of(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Counts of the CPU samples.
struct CpuSamples {
    std::atomic<std::uint64_t> all{0};
    std::atomic<std::uint64_t> in_desktop{0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
CpuSamples samples;

constexpr int kTrapPerf = 6;  // si_code of a counter's SIGTRAP (TRAP_PERF)

void on_sample(int, siginfo_t* info, void*) {
    if (info->si_code != kTrapPerf)
        return;
    samples.all.fetch_add(1, std::memory_order_relaxed);
    if (platform::sim::inside_timed_desktop())
        samples.in_desktop.fetch_add(1, std::memory_order_relaxed);
}

constexpr std::uint64_t kSamplePeriodNs = 1'000'000;

// A counter of each thread's own CPU time (the task clock), which stops the thread with SIGTRAP
// after every kSamplePeriodNs that thread ran: a sample falls on a thread in proportion to its
// CPU, at a timer of its own, not at the scheduler's tick. Threads started after the counter is
// opened inherit it, so it is opened before main; it counts only between start() and stop().
class CpuSampler {
  public:
    CpuSampler() {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_SOFTWARE;
        attr.config = PERF_COUNT_SW_TASK_CLOCK;
        attr.sample_period = kSamplePeriodNs;
        attr.disabled = 1;
        attr.inherit = 1;
        attr.remove_on_exec = 1;
        attr.sigtrap = 1;
        fd_ =
            static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
        if (fd_ < 0)
            return;
        // SA_RESTART keeps the program's blocking calls from seeing the signal.
        struct sigaction action {};
        action.sa_sigaction = on_sample;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTRAP, &action, nullptr);
    }
    CpuSampler(const CpuSampler&) = delete;
    CpuSampler& operator=(const CpuSampler&) = delete;

    // Empty when sampling could not start (no performance counters).
    std::string start() const {
        if (fd_ < 0 || ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0) != 0)
            return "no CPU sampling: perf_event_open or its enable failed";
        return {};
    }
    void stop() const { ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0); }

  private:
    int fd_ = -1;
};
const CpuSampler cpu_sampler;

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
        sim->time_the_desktop(true);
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
    if (const std::string failed = cpu_sampler.start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    TempAppData appdata;
    const std::string perio_data =
        base::json::to_text(chart_of_teeth(static_cast<std::size_t>(state.range(0))));
    double virtual_ms = 0;
    double tail_ms = 0;
    double cpu = 0;
    double standin = 0;
    double sampled = 0;
    double waiting = 0;
    double runqueue = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto desk = std::make_unique<Desk>();
        state.ResumeTiming();

        const auto v0 = clock->now();
        const std::uint64_t all0 = samples.all.load();
        const std::uint64_t in0 = samples.in_desktop.load();
        const double q0 = runqueue_ms();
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
        const double run_cpu = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - c0;
        const auto all = static_cast<double>(samples.all.load() - all0);
        const auto in_desktop = static_cast<double>(samples.in_desktop.load() - in0);
        cpu += run_cpu;
        if (all > 0)
            standin += run_cpu * in_desktop / all;
        sampled += all;
        runqueue += runqueue_ms() - q0;
        tail_ms += ms_of(clock->now() - v0);

        state.PauseTiming();
        const auto complete = desk->app->host().events_named("workflow:complete").at(0).payload;
        if (complete["success"] != base::json::Value(true) || !desk->exact.saved_chart())
            state.SkipWithError("the run did not save the chart");
        virtual_ms += static_cast<double>(complete["elapsed_ms"].as_u64().value_or(0));
        desk.reset();
        state.ResumeTiming();
    }
    cpu_sampler.stop();
    const double runs = static_cast<double>(state.iterations());
    auto per_run = [&](double total) { return benchmark::Counter(runs ? total / runs : 0); };
    state.counters["virtual_ms"] = per_run(virtual_ms);
    state.counters["tail_ms"] = per_run(tail_ms);
    state.counters["cpu_ms"] = per_run(cpu);
    state.counters["standin_cpu_ms"] = per_run(standin);
    state.counters["samples"] = per_run(sampled);
    state.counters["product_cpu_ms"] = per_run(cpu - standin - waiting);
    state.counters["runqueue_ms"] = per_run(runqueue);
}

BENCHMARK(BM_PerioRun)
    ->ArgName("teeth")
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

}  // namespace
