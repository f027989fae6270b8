// The program's life: start-up (environment file, logging, start-up records, workflow state,
// the EXACT check, the execution registry), shell assembly (plugins, managed states, the setup
// hook, the command dispatcher), the application context built on a thread of its own, and the
// desktop host's event loop. Also the setup hook and the speech-service key lookup.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/agent.hpp"
#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/host.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/updater.hpp"
#include "usage_timer.hpp"
#include "workflow/execution_state.hpp"

namespace kelm {

inline constexpr std::string_view LOG_TARGET = "kelm_lib";
// The stack of the thread that builds the application context.
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
// Exit code of every other fatal start-up error.
inline constexpr int FATAL_EXIT_CODE = shell::FATAL_EXIT_CODE;
// Exit code when the context thread fails abnormally.
inline constexpr int CONTEXT_PANIC_EXIT_CODE = 101;

// A desktop host as run() drives it: the host, how to bind the built application to it, and
// its event loop (answers the exit code).
struct DesktopHost {
    std::shared_ptr<shell::Host> host;
    std::function<void(std::shared_ptr<shell::App>)> attach;
    std::function<int()> run;
};
using HostFactory = std::function<Result<DesktopHost>(const config::Context& context,
                                                      const std::vector<std::string>& argv)>;

// Whether this process may go on as its user's one Kelm; false: another runs (and was told).
using InstanceClaim = std::function<bool()>;

// The whole life of the process up to the end of the host's loop, where every workflow run is
// cancelled; answers its exit code. A fatal start-up error goes to standard error, the log file
// (once logging is installed) and, on Windows, a message box. Once logging is installed,
// `claim_instance` is asked first: a start that another Kelm's claim refuses ends there with 0,
// before anything of the program is made (the updater's reason is then left to the Kelm that
// runs). Then `install_desktop` installs the desktop the program drives; without it the program
// drives the platform's own (none off Windows).
int run(int argc, char** argv, const HostFactory& make_host,
        const std::function<void()>& install_desktop = {},
        const InstanceClaim& claim_instance = {});

// Why an outside close (an installer's, a deployment tool's) must wait: a workflow run, its
// wind-down included, or an agent task is active. None at rest.
std::optional<std::string> close_refusal(const workflow::context::WorkflowExecutionState& runs,
                                         const commands::agent::AgentManager& agent);

// The program's custom actions into the workflow engine's table. The assembly does it first;
// whatever runs the program's workflows without the assembly (tests, benchmarks) calls it too.
void install_custom_actions();

// The setup hook: starts the usage timer thread (detached, for the life of the process).
shell::SetupHook setup_app(ActiveCount active);

// Start-up from the custom actions on: the actions, the workflow state's record, the EXACT check
// and the execution registry, then the plugins, managed states, setup hook and dispatcher on the
// builder, in start-up order. Also used by the simulator so that it runs exactly the program's
// assembly.
struct Assembly {
    ActiveCount active;
    workflow::context::WorkflowExecutionState runs;
};
// `updater` replaces the configured updater (the simulator's points at a test server), and
// `url_launcher` the system's opener (the simulator's opens nothing).
Result<Assembly> assemble(shell::Builder& builder,
                          std::shared_ptr<shell::plugins::UpdaterPlugin> updater = nullptr,
                          shell::plugins::UrlLauncher url_launcher = {});

// How long the end of the process waits for the runtime's busy threads (real time: a task
// blocked on the desktop must not keep the program from ending).
inline constexpr std::chrono::seconds PROCESS_END_GRACE{5};
// The end of the process, after run(): the runtime stops (delayed tasks such as the overlay's
// close end at once) and its busy threads get PROCESS_END_GRACE to finish what they do. Logging
// and the clock live on until the process is gone.
void stop_runtime();

}  // namespace kelm
