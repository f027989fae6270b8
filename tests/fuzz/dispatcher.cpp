// The command dispatcher in process, on the simulated desktop with EXACT running and no model
// key: a command name on the first line, the raw argument bytes after it. Only the dispatcher's
// own states are assembled; the plugins that reach the machine (files, opener, processes,
// updater) are not. Commands that leave a run or the agent working after their answer are
// skipped, so that every input ends with nothing left running.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "commands/agent.hpp"
#include "commands/workflow.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "dispatcher.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "round_trip.hpp"
#include "shell/headless/host.hpp"
#include "workflow/execution_state.hpp"

namespace {

using namespace kelm;

struct World {
    World() {
        for (const char* key : {"LLM_PROVIDER", "GEMINI_API_KEY", "KELM_DEFAULT_GEMINI_API_KEY",
                                "ANTHROPIC_API_KEY", "DEEPGRAM_API_KEY"})
            base::env::unset(key);
        base::install_clock(clock);
        platform::install(desktop);
        const auto data = std::filesystem::temp_directory_path() / "kelm-fuzz-dispatcher";
        std::filesystem::create_directories(data);
        desktop->set_known_folder(platform::KnownFolder::RoamingAppData, data.u16string());
        exact.start();
        if (!builder.manage(std::make_shared<commands::agent::AgentManager>()).ok() ||
            !builder.manage(std::make_shared<commands::workflow::WorkflowState>()).ok() ||
            !builder.manage(std::make_shared<workflow::context::WorkflowExecutionState>()).ok())
            fuzz::fault("the states could not be managed", "");
        builder.invoke_handler(&invoke_handler);
        auto context = config::build_context(config::packaged_assets());
        if (!context.ok())
            fuzz::fault("no context", context.error());
        auto built = shell::headless::HeadlessApp::build(builder, context->shell);
        if (!built.ok())
            fuzz::fault("no app", built.error());
        app.emplace(std::move(built).value());
        if (auto r = app->start(); !r.ok())
            fuzz::fault("the app did not start", r.error());
    }

    std::shared_ptr<base::VirtualClock> clock = std::make_shared<base::VirtualClock>();
    std::shared_ptr<platform::sim::SimDesktop> desktop =
        std::make_shared<platform::sim::SimDesktop>(1920, 1080);
    platform::sim::exact::ExactApp exact{*desktop};
    shell::Builder builder;
    std::optional<shell::headless::HeadlessApp> app;
};

bool leaves_work_running(std::string_view command) {
    return command == "start_workflow" || command == "execute_system_workflow" ||
           command == "execute_task" || command == "initialize_agent" || command == "resume_agent";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World();
    const std::string_view input = fuzz::as_text(data, size);
    const auto newline = input.find('\n');
    const std::string_view command = input.substr(0, newline);
    const std::string_view args =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    if (leaves_work_running(command))
        return 0;
    auto answer =
        world->app->invoke_raw(command, std::vector<std::uint8_t>(args.begin(), args.end())).wait();
    (void)answer;
    return 0;
}
