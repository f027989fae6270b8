/*
 * Carries the program from start-up through the desktop host's loop to its end. run() takes the
 * steps in a fixed order: environment file, logging, instance claim, desktop, assembly, context,
 * host, loop. assemble() fills the builder and hands back the run registry, which run() needs
 * after the loop to cancel what is still active. Most start-up errors come back as results and
 * become run()'s exit code, but a failure to build the context or to start the usage timer ends
 * the process on the spot.
 */
#include "lib.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/dotenv.hpp"
#include "base/log/log.hpp"
#include "base/log/logger.hpp"
#include "base/runtime/runtime.hpp"
#include "commands/agent.hpp"
#include "commands/workflow.hpp"
#include "config/assets.hpp"
#include "dispatcher.hpp"
#include "exact/detector.hpp"
#include "shell/fatal.hpp"
#include "shell/plugins/credentials.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/updater.hpp"
#include "workflow/custom_action.hpp"
#include "workflow/execution_state.hpp"
#include "workflow/perio/actions.hpp"
#include "workflow/system_workflows.hpp"

namespace kelm {

namespace log = base::log;

shell::SetupHook setup_app(ActiveCount active) {
    return [active](const shell::AppHandle& app) -> Result<void> {
        // The thread outlives this call and needs values of its own. They are copied first because
        // the captured count is const in this lambda and could not be moved from.
        shell::AppHandle handle = app;
        ActiveCount count = active;
        try {
            std::thread(run_usage_timer, std::move(handle), std::move(count),
                        base::installed_clock())
                .detach();
        } catch (const std::exception&) {
            // std::thread throws when the system cannot start one. The process ends here, and the
            // shell gets no error to handle.
            shell::report_fatal("failed to spawn thread");
            std::exit(1);
        }
        return {};
    };
}

std::optional<std::string> close_refusal(const workflow::context::WorkflowExecutionState& runs,
                                         const commands::agent::AgentManager& agent) {
    // Runs are looked at first, and the agent's lock is taken only when there are none. The text
    // reads "1 workflow run is active" or "2 workflow runs are active".
    if (const std::size_t n = runs.running(); n > 0)
        return fmt::format("{} workflow run{} active", n, n == 1 ? " is" : "s are");
    // Held until the return, because the text is built from the first task's entry.
    std::lock_guard lock(agent.live_tasks->mutex);
    if (!agent.live_tasks->tasks.empty())
        return fmt::format("the agent task \"{}\" is active",
                           agent.live_tasks->tasks.begin()->second.task);
    return std::nullopt;
}

void install_custom_actions() {
    workflow::add_custom_actions(workflow::perio::custom_actions());
}

Result<Assembly> assemble(shell::Builder& builder,
                          std::shared_ptr<shell::plugins::UpdaterPlugin> updater,
                          shell::plugins::UrlLauncher url_launcher) {
    install_custom_actions();
    auto workflow_state = std::make_shared<commands::workflow::WorkflowState>();
    if (log::enabled(LOG_TARGET, log::Level::Info))
        log::info(LOG_TARGET, "Workflow system initialized with {} system workflows",
                  workflow::system_workflows().size());
    // The search only chooses the log line; start-up goes on without EXACT.
    if (exact::detector::find_exact_window())
        log::info(LOG_TARGET, "Exact PMS detected");
    else
        log::warn(LOG_TARGET, "Exact PMS not running - some features will be unavailable");
    auto exec_state = std::make_shared<workflow::context::WorkflowExecutionState>();
    // Filled here because exec_state is moved into the builder further down.
    Assembly out{exec_state->active_counter(), *exec_state};

    KELM_TRY_VOID(builder.plugin(std::make_shared<shell::plugins::FsPlugin>()));
    if (!url_launcher)
        url_launcher = shell::plugins::system_url_launcher();
    KELM_TRY_VOID(
        builder.plugin(std::make_shared<shell::plugins::OpenerPlugin>(std::move(url_launcher))));
    KELM_TRY_VOID(builder.plugin(std::make_shared<shell::plugins::ProcessPlugin>()));
    if (!updater)
        updater = std::make_shared<shell::plugins::UpdaterPlugin>(config::updater_config());
    KELM_TRY_VOID(builder.plugin(std::move(updater)));
    // The page's refresh token in the system's protected store, not in the page's storage.
    KELM_TRY_VOID(builder.plugin(std::make_shared<shell::plugins::CredentialsPlugin>()));
    auto agent = std::make_shared<commands::agent::AgentManager>();
    // Must come before the manage calls, which move both pointers away. The guard's own copies
    // keep the two objects alive as long as it exists.
    builder.close_guard([agent, exec_state] { return close_refusal(*exec_state, *agent); });
    KELM_TRY_VOID(builder.manage(std::move(agent)));
    KELM_TRY_VOID(builder.manage(std::move(workflow_state)));
    KELM_TRY_VOID(builder.manage(std::move(exec_state)));
    builder.setup(setup_app(out.active));
    builder.invoke_handler(&invoke_handler);
    return out;
}

namespace {

// For code that has no result to carry an error in; fail() serves run(), which can return.
[[noreturn]] void fatal(const std::string& text, int code = FATAL_EXIT_CODE) {
    shell::report_fatal(text);
    std::exit(code);
}

// Handed to the context thread and read back after the join. An empty result or a set flag means
// that the build threw, as opposed to returning an error.
struct ContextJob {
    std::optional<Result<config::Context>> result;
    bool panicked = false;
};

void* context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    // An exception leaving a thread's start function would terminate the program without a report,
    // so it becomes a flag.
    try {
        job->result.emplace(config::build_context(config::packaged_assets()));
    } catch (...) {
        job->panicked = true;
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, as start-up requires.
config::Context build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    // The text repeats the size in CONTEXT_THREAD_STACK and has to change with it.
    if (pthread_create(&thread, &attr, &context_thread, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
#ifdef __linux__
    // Linux refuses thread names longer than 15 characters.
    pthread_setname_np(thread, "kelm-gen-ctx");
#endif
    // The job lives on this stack, so the thread must be finished before the function goes on; the
    // join also makes its writes visible here without a lock.
    pthread_join(thread, nullptr);
    if (job.panicked || !job.result)
        fatal("the generated application context failed while it was being created",
              CONTEXT_PANIC_EXIT_CODE);
    if (!job.result->ok())
        fatal(fmt::format("the generated application context failed: {}", job.result->error()),
              CONTEXT_PANIC_EXIT_CODE);
    return std::move(*job.result).value();
}

// Start-up ends here: the error is reported and the process exits with the code run() answers.
int fail(const std::string& text) {
    shell::report_fatal(text);
    return FATAL_EXIT_CODE;
}

}  // namespace

int run(int argc, char** argv, const HostFactory& make_host,
        const std::function<void()>& install_desktop, const InstanceClaim& claim_instance) {
    // Printed and not logged, since logging is set up only afterwards.
    if (auto file = base::dotenv::load())
        std::printf("Loaded runtime .env from: %s\n", log::path_text(*file).c_str());
    std::fflush(stdout);

    // Until logging is installed a fatal error reaches standard error (and the message box) only.
    auto folder = log::setup_logging();
    if (!folder.ok())
        return fail(folder.error());
    log::info(LOG_TARGET, "Logging to console and file: {}", log::path_text(*folder));
    log::info(LOG_TARGET, "Starting KELM - Exact PMS Automation Agent");
    // Which program wrote the log, e.g. after an update.
    log::info(LOG_TARGET, "Kelm version {}", config::VERSION);
    if (claim_instance && !claim_instance())
        return 0;

    // Has to precede assemble(), which already searches the desktop for EXACT's window.
    if (install_desktop)
        install_desktop();

    shell::Builder builder;
    auto assembly = assemble(builder);
    if (!assembly.ok())
        return fail(assembly.error());

    config::Context context = build_context_on_thread();

    std::vector<std::string> args(argv, argv + argc);
    auto host = make_host(context, args);
    if (!host.ok())
        return fail(fmt::format("Kelm cannot run: {}", host.error()));
    auto app = builder.build(host->host, context.shell);
    if (!app.ok())
        return fail(fmt::format("Kelm cannot run: {}", app.error()));
    // Building the app needs the host, so the host can learn of the app only now, before its loop
    // starts.
    host->attach(*app);
    const int code = host->run();
    // Runs end at their next step and still write their cost line.
    assembly->runs.remove_all();
    return code;
}

void stop_runtime() {
    auto& rt = base::runtime::runtime();
    rt.shutdown();
    // Shutdown comes first so that the threads have a reason to finish. Running out of time is
    // only logged, and the process may still end.
    if (!rt.wait_for_threads(PROCESS_END_GRACE))
        log::warn(LOG_TARGET, "Tasks still running at exit after {}s", PROCESS_END_GRACE.count());
}

}  // namespace kelm
