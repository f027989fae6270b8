// The process ends while a run is still logging and pausing on a pool thread, while the
// overlay's delayed close is waiting, and while a page waits for EXACT to start. Each case runs
// in a child process; under the sanitizers a use after free at exit turns into a failing exit
// status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/log/logger.hpp"
#include "base/runtime/runtime.hpp"
#include "commands/exact.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "support/test_hooks.hpp"
#include "workflow/execution_state.hpp"

namespace kelm {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;

constexpr std::string_view kTarget = "kelm_lib::workflow::run";

// What the child does once its run is under way.
enum class Ending { ExitAtOnce, ReturnAfterOrderlyEnd };

[[noreturn]] void child(const fs::path& folder, Ending ending) {
    log::uninstall_logger_for_tests();
    log::LoggerOptions options;
    options.directives = "info";
    options.console = nullptr;
    options.diagnostics = nullptr;
    options.file_folder = folder;
    auto logger = log::Logger::create(options);
    if (!logger.ok() || !log::install_logger(*logger).ok())
        std::_Exit(3);

    workflow::context::WorkflowExecutionState runs;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto steps = std::make_shared<std::atomic<int>>(0);
    runs.register_execution("run-1", workflow::context::ReplySender{}, cancelled);
    (void)base::runtime::spawn([cancelled, steps] {
        while (!cancelled->load()) {
            log::info(kTarget, "thinking: step {}", steps->fetch_add(1));
            base::clock().sleep_ms(1);
        }
        log::info(kTarget, "run ended: cost line written");
    });
    (void)base::runtime::spawn_after(std::chrono::seconds(3),
                                     [] { log::info(kTarget, "overlay closed"); });
    while (steps->load() < 50)
        base::clock().sleep_ms(1);

    if (ending == Ending::ExitAtOnce)
        std::exit(0);
    runs.remove_all();
    stop_runtime();
    std::exit(0);
}

std::string read_folder(const fs::path& folder) {
    std::string all;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

TEST(ProcessEnd, ExitDuringARunIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Ending ending;
        bool run_ended;  // the run's own last line made it into the file
    };
    const Case cases[] = {
        {"exit at once", Ending::ExitAtOnce, false},
        {"orderly end", Ending::ReturnAfterOrderlyEnd, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path in the child, which runs this test again from its start.
        const fs::path folder =
            fs::temp_directory_path() / ("kelm-process-end-" + std::to_string(int(c.ending)));
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
        EXPECT_EXIT(child(folder, c.ending), ::testing::ExitedWithCode(0), "");
        const std::string text = read_folder(folder);
        EXPECT_NE(text.find("thinking: step 49"), std::string::npos);
        EXPECT_EQ(text.find("run ended: cost line written") != std::string::npos, c.run_ended);
        // The delayed close never outlives the end of the process.
        EXPECT_EQ(text.find("overlay closed"), std::string::npos);
        fs::remove_all(folder, ec);
    }
}

// A thousand of the largest waits for EXACT, which never starts; the program begins to end 30 s
// into them.
[[noreturn]] void waiting_child() {
    auto sim = std::make_shared<platform::sim::SimDesktop>();
    platform::ScopedInstall installed(sim);
    base::ScopedVirtualClock clock;
    sim->schedule(base::clock().now() + std::chrono::seconds(30),
                  [](platform::sim::SimDesktop&) { base::runtime::runtime().shutdown(); });
    std::atomic<int> ended{0};
    for (int i = 0; i < 999; ++i)
        commands::exact::wait_for_exact_pms(UINT64_MAX, [&](auto r) {
            if (!r.ok() && r.error() == "Exact PMS not found: the program is ending")
                ++ended;
        });
    std::promise<Result<commands::exact::ExactWindow, std::string>> answered;
    commands::exact::wait_for_exact_pms(UINT64_MAX,
                                        [&](auto r) { answered.set_value(std::move(r)); });
    auto r = answered.get_future().get();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->total_slept()).count();
    // The others end beside it, on the timer's thread.
    (void)base::runtime::runtime().wait_for_threads(std::chrono::seconds(10));
    std::fprintf(stderr, "answered after %lld ms: %s; %d others ended\n",
                 static_cast<long long>(waited), r.ok() ? "found" : r.error().c_str(),
                 ended.load());
    std::exit(0);
}

TEST(ProcessEnd, WaitsForExactEndWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // At the first poll after the end began, with the ending as its answer.
    EXPECT_EXIT(waiting_child(), ::testing::ExitedWithCode(0),
                "answered after 30000 ms: Exact PMS not found: the program is ending; 999 others "
                "ended");
}

}  // namespace
}  // namespace kelm
