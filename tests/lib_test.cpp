#include "lib.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/log/logger.hpp"
#include "base/runtime/channel.hpp"
#include "commands/agent.hpp"
#include "commands/workflow.hpp"
#include "platform/platform.hpp"
#include "platform/sim/demo.hpp"
#include "shell/headless/host.hpp"
#include "support/scoped_env.hpp"
#include "support/test_hooks.hpp"
#include "workflow/execution_state.hpp"

namespace kelm {
namespace {

namespace fs = std::filesystem;

// The desktop the program drives, as its main() gives it to run().
#ifdef _WIN32
const std::function<void()> program_desktop;
#else
const std::function<void()> program_desktop = platform::sim::install_demo_desktop;
#endif

// The whole start-up with a stand-in host: environment file, log records and file, the
// assembly, the context, the application's start and the host's exit code.
TEST(Run, StartUpInOrderThenTheHostsLoop) {
    const fs::path root = fs::temp_directory_path() / "kelm-run-test";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "work" / "deep");
    std::ofstream(root / "work" / ".env") << "KELM_RUN_TEST_FROM_ENV=loaded\n";
    test::ScopedEnv appdata("APPDATA", (root / "appdata").string());
    test::ScopedEnv filter("KELM_LOG", "info");
    test::ScopedEnv colour("NO_COLOR", "1");
    test::ScopedEnv from_env("KELM_RUN_TEST_FROM_ENV", std::nullopt);
    const fs::path cwd = fs::current_path();
    fs::current_path(root / "work" / "deep");

    std::shared_ptr<shell::App> started;
    auto host = std::make_shared<shell::headless::HeadlessHost>();
    HostFactory factory = [&](const config::Context& context,
                              const std::vector<std::string>& argv) -> Result<DesktopHost> {
        EXPECT_EQ(context.product_name, "Kelm");
        EXPECT_EQ(argv, (std::vector<std::string>{"kelm", "--flag"}));
        return DesktopHost{host, [&](std::shared_ptr<shell::App> app) { started = app; },
                           [&] {
                               EXPECT_TRUE(started->ready().ok());
                               return 7;
                           }};
    };
    std::string a0 = "kelm", a1 = "--flag";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    ::testing::internal::CaptureStdout();
    const int code = run(2, argv, factory, program_desktop);
    const std::string out = ::testing::internal::GetCapturedStdout();
    fs::current_path(cwd);
    base::log::uninstall_logger_for_tests();
    platform::install(nullptr);

    EXPECT_EQ(code, 7);
    EXPECT_EQ(base::env::get("KELM_RUN_TEST_FROM_ENV"), "loaded");
    EXPECT_NE(out.find("Loaded runtime .env from: " + (root / "work" / ".env").string() + "\n"),
              std::string::npos)
        << out;
    const std::vector<std::string> in_order = {
        "Logging to console and file: " + (root / "appdata" / "kelm" / "debug").string(),
        "Starting KELM - Exact PMS Automation Agent",
        "Kelm version " + std::string(config::VERSION),
        "Workflow system initialized with ",
#ifdef _WIN32
        "Exact PMS not running - some features will be unavailable",
#else
        "Exact PMS detected",
#endif
    };
    std::size_t at = 0;
    for (const auto& line : in_order) {
        auto found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found;
    }
    EXPECT_NE(out.find(" INFO kelm_lib: Starting KELM"), std::string::npos);

    bool file = false;
    for (const auto& e : fs::directory_iterator(root / "appdata" / "kelm" / "debug"))
        file = file || e.path().filename().string().starts_with("kelm.log.");
    EXPECT_TRUE(file);

    ASSERT_TRUE(started);
    EXPECT_EQ(started->plugin_names(),
              (std::vector<std::string>{"fs", "opener", "process", "updater", "credentials"}));
    EXPECT_TRUE(started->states().has<commands::workflow::WorkflowState>());
    EXPECT_TRUE(started->states().has<workflow::context::WorkflowExecutionState>());
    ASSERT_EQ(host->created_windows().size(), 1u);
    EXPECT_EQ(host->created_windows()[0].label, "main");
    // The day's log file may still be open; Windows then refuses its removal.
    fs::remove_all(root, ec);
}

#ifndef _WIN32
// A start-up that cannot get a desktop host ends with its reason on standard error and, since
// the program has no console on Windows, in the day's log file at error level too. (On Windows
// the same path also shows a message box; scripts/test-webview2 checks that one.)
TEST(Run, FatalStartUpErrorReachesTheLogFile) {
    const fs::path root = fs::temp_directory_path() / "kelm-run-fatal-test";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    test::ScopedEnv appdata("APPDATA", (root / "appdata").string());
    test::ScopedEnv filter("KELM_LOG", "warn");
    test::ScopedEnv colour("NO_COLOR", "1");
    const fs::path cwd = fs::current_path();
    fs::current_path(root);

    HostFactory factory = [](const config::Context&,
                             const std::vector<std::string>&) -> Result<DesktopHost> {
        return err("no desktop here");
    };
    std::string a0 = "kelm";
    char* argv[] = {a0.data(), nullptr};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = run(1, argv, factory, program_desktop);
    const std::string err_out = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    fs::current_path(cwd);
    base::log::uninstall_logger_for_tests();
    platform::install(nullptr);

    EXPECT_EQ(code, FATAL_EXIT_CODE);
    EXPECT_NE(err_out.find("Kelm cannot run: no desktop here\n"), std::string::npos) << err_out;
    std::string file_text;
    for (const auto& e : fs::directory_iterator(root / "appdata" / "kelm" / "debug")) {
        std::ifstream in(e.path());
        file_text.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(file_text.find(" ERROR kelm_lib: Kelm cannot run: no desktop here"),
              std::string::npos)
        << file_text;
    fs::remove_all(root, ec);
}
#endif

// A second start ends at its claim, before the assembly makes the updater (which takes the reason
// an installer left, then meant for the Kelm that runs) and before any host.
TEST(Run, AStartThatIsNotTheOneKelmEndsBeforeAnythingIsMade) {
    const fs::path root = fs::temp_directory_path() / "kelm-run-claim-test";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    test::ScopedEnv appdata("APPDATA", (root / "appdata").string());
    test::ScopedEnv filter("KELM_LOG", "info");
    test::ScopedEnv colour("NO_COLOR", "1");
    bool host_made = false;
    HostFactory factory = [&](const config::Context&,
                              const std::vector<std::string>&) -> Result<DesktopHost> {
        host_made = true;
        return err(std::string("no host here"));
    };
    int claims = 0;
    std::string a0 = "kelm";
    char* argv[] = {a0.data(), nullptr};
    ::testing::internal::CaptureStdout();
    const int code = run(1, argv, factory, program_desktop, [&] {
        ++claims;
        return false;
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    base::log::uninstall_logger_for_tests();
    platform::install(nullptr);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(claims, 1);
    EXPECT_FALSE(host_made);
    EXPECT_NE(out.find("Kelm version " + std::string(config::VERSION)), std::string::npos) << out;
    EXPECT_EQ(out.find("Workflow system initialized"), std::string::npos) << out;
    fs::remove_all(root, ec);
}

// The question an installer's close asks, as the assembled program answers it: busy while a
// run is registered or winding down, or an agent task lives; at rest otherwise.
TEST(Assembly, AnOutsideCloseWaitsForARunOrAnAgentTask) {
    shell::Builder builder;
    auto assembly = assemble(builder);
    ASSERT_TRUE(assembly.ok()) << assembly.error();
    auto app = shell::headless::HeadlessApp::build(builder);
    ASSERT_TRUE(app.ok()) << app.error();
    const shell::App& shell_app = app->app();
    EXPECT_EQ(shell_app.close_refusal(), std::nullopt);

    auto runs = shell_app.states().get<workflow::context::WorkflowExecutionState>();
    ASSERT_TRUE(runs);
    auto [tx, rx] = base::runtime::channel<std::string>(1);
    runs->register_execution("run-1", std::move(tx));
    EXPECT_EQ(shell_app.close_refusal(), "1 workflow run is active");
    // Taken out of the registry by a cancel, it still closes EXACT's dialog.
    runs->remove("run-1");
    EXPECT_EQ(shell_app.close_refusal(), "1 workflow run is active");
    runs->run_ended();
    EXPECT_EQ(shell_app.close_refusal(), std::nullopt);

    auto agent = shell_app.states().get<commands::agent::AgentManager>();
    ASSERT_TRUE(agent);
    auto task = agent->begin_task("Write the day's notes");
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(shell_app.close_refusal(), "the agent task \"Write the day's notes\" is active");
    agent->end_task(task->first);
    EXPECT_EQ(shell_app.close_refusal(), std::nullopt);
}

}  // namespace
}  // namespace kelm
