// The command dispatcher in process, on the virtual clock and the simulated desktop with EXACT
// running a patient file, and a stand-in model. An input is a command name on the first line and
// its arguments after it (JSON, or else a raw byte body); each further part after a 0x1E byte
// (which JSON text never holds raw) is the stand-in model's next reply, and once they are used up
// every model call fails. Only the dispatcher's own states are assembled; the plugins that reach
// the machine (files, opener, processes, updater) are not.
//
// Checked for every input: the call is answered (with a value or an error, never dropped); a
// workflow run it starts ends by itself or, cancelled, ends then, with one workflow:complete;
// the agent is not left running; and a workflow types only into the rows of EXACT's perio chart.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/test_hooks.hpp"
#include "base/clock.hpp"
#include "base/env.hpp"
#include "commands/agent.hpp"
#include "commands/workflow.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "dispatcher.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "round_trip.hpp"
#include "shell/headless/host.hpp"
#include "workflow/execution_state.hpp"

namespace {

using namespace kelm;
namespace json = base::json;

// Replies beyond these are not used: each agent step costs a screen capture.
constexpr std::size_t MAX_REPLIES = 6;
// Real time given to a call or a run before it is stopped, and to end after the stop. Everything
// inside pauses on the virtual clock, so these are reached only by work that never ends.
constexpr auto LEFT_TO_END = std::chrono::seconds(5);
constexpr auto TO_END_AFTER_A_STOP = std::chrono::seconds(20);

// The model: the input's replies in order, then a failure.
class StandInModel final : public llm::LlmProvider {
  public:
    void script(std::deque<std::string> replies) {
        std::lock_guard lock(mutex_);
        replies_ = std::move(replies);
    }
    Result<llm::LlmResponse, std::string> complete(llm::LlmRequest) const override {
        std::lock_guard lock(mutex_);
        if (replies_.empty())
            return err(std::string("the stand-in model has no further reply"));
        std::string text = std::move(replies_.front());
        replies_.pop_front();
        return llm::LlmResponse{std::move(text), {10, 5, 0.001}};
    }
    std::string_view name() const override { return "google"; }
    std::string_view model() const override { return "stand-in"; }

  private:
    mutable std::mutex mutex_;
    mutable std::deque<std::string> replies_;
};

struct World {
    World() {
        for (const char* key : {"LLM_PROVIDER", "GEMINI_API_KEY", "KELM_DEFAULT_GEMINI_API_KEY",
                                "ANTHROPIC_API_KEY", "DEEPGRAM_API_KEY"})
            base::env::unset(key);
        base::install_clock(clock);
        platform::install(desktop);
        const auto data = std::filesystem::temp_directory_path() / "kelm-fuzz-dispatcher";
        std::filesystem::create_directories(data);
        // The cost log of the runs goes there too, not into the working folder.
        base::env::set("APPDATA", data.string());
        desktop->set_known_folder(platform::KnownFolder::RoamingAppData, data.u16string());
        install_custom_actions();
        if (!builder.manage(agent).ok() || !builder.manage(workflows).ok() ||
            !builder.manage(runs).ok())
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

    // Every input starts from the same desktop: EXACT showing the patient's record, no dialog.
    // The agent gets a small screen and EXACT window: each of its steps takes a screenshot.
    void fresh_start(bool for_agent, std::deque<std::string> replies) {
        model->script(std::move(replies));
        auto& wanted = for_agent ? small_exact : exact;
        auto& other = for_agent ? exact : small_exact;
        if (other.running())
            other.quit();
        if (for_agent)
            desktop->set_screen_size(560, 360);
        else
            desktop->set_screen_size(1920, 1080);
        if (wanted.perio_dialog() != 0 || !wanted.running()) {
            wanted.quit();
            wanted.start();
            wanted.open_patient("Pat Fuzz", {18, 28, 38, 48});
        }
        desktop->clear_input_log();
        app->host().clear_records();
    }

    // Waits in real time for `done`, keeping the host's main thread going.
    bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            app->host().run_main_thread();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        app->host().run_main_thread();
        return true;
    }

    bool agent_running() { return commands::agent::get_agent_status(*agent).status == "Running"; }
    // What the page does to stop: the agent's stop and every run's cancel.
    void stop_everything(const std::optional<std::string>& run) {
        (void)app->invoke("stop_agent").wait();
        if (run)
            (void)app->invoke("cancel_workflow", json::Object{{"executionId", *run}}).wait();
    }

    std::shared_ptr<base::VirtualClock> clock = std::make_shared<base::VirtualClock>();
    std::shared_ptr<platform::sim::SimDesktop> desktop =
        std::make_shared<platform::sim::SimDesktop>(1920, 1080);
    platform::sim::exact::ExactApp exact{*desktop};
    platform::sim::exact::ExactApp small_exact{
        *desktop, platform::sim::exact::ExactOptions{.rect = {40, 30, 520, 330}}};
    std::shared_ptr<StandInModel> model = std::make_shared<StandInModel>();
    llm::ScopedProviderFactoryForTest use_model{
        [m = model]() -> llm::ProviderResult { return std::shared_ptr<llm::LlmProvider>(m); }};
    std::shared_ptr<commands::agent::AgentManager> agent =
        std::make_shared<commands::agent::AgentManager>();
    std::shared_ptr<commands::workflow::WorkflowState> workflows =
        std::make_shared<commands::workflow::WorkflowState>();
    std::shared_ptr<workflow::context::WorkflowExecutionState> runs =
        std::make_shared<workflow::context::WorkflowExecutionState>();
    shell::Builder builder;
    std::optional<shell::headless::HeadlessApp> app;
};

bool is_perio_row(const std::u16string& automation_id) {
    for (const char16_t* row : {u"32010", u"32011", u"32012", u"32013", u"32014", u"32015",
                                u"32016", u"32017", u"32024", u"32025"})
        if (automation_id == row)
            return true;
    return false;
}

std::string describe(std::string_view command, std::string_view args) {
    return std::string(command) + "\n" + std::string(args.substr(0, 400));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World();
    const std::string_view input = fuzz::as_text(data, size);
    const auto newline = input.find('\n');
    const std::string_view command = input.substr(0, newline);
    std::string_view rest =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const std::string_view args = rest.substr(0, rest.find('\x1e'));
    std::deque<std::string> replies;
    for (auto at = rest.find('\x1e'); at != std::string_view::npos && replies.size() < MAX_REPLIES;
         at = rest.find('\x1e', at + 1)) {
        const auto next = rest.find('\x1e', at + 1);
        replies.emplace_back(rest.substr(
            at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    }
    world->fresh_start(command == "execute_task", std::move(replies));

    // JSON arguments as a page sends them; any other bytes as a raw body.
    auto parsed = json::parse(args);
    auto pending = parsed.ok() ? world->app->invoke(command, std::move(parsed).value())
                               : world->app->invoke_raw(
                                     command, std::vector<std::uint8_t>(args.begin(), args.end()));
    if (!world->wait_until([&] { return pending.ready(); }, LEFT_TO_END)) {
        world->stop_everything(std::nullopt);
        if (!world->wait_until([&] { return pending.ready(); }, TO_END_AFTER_A_STOP))
            fuzz::fault("a call is not answered, even after a stop", describe(command, args));
    }
    const auto answer = pending.wait();
    if (!answer.ok() &&
        answer.error() == "command " + std::string(command) + " was dropped without an answer")
        fuzz::fault("a call was dropped without an answer", describe(command, args));

    // A run that started ends, by itself or once cancelled, and says so once.
    std::optional<std::string> run;
    if (command == "start_workflow" && answer.ok() && answer->is_string())
        run = *answer->as_string();
    auto completes = [&] {
        std::size_t n = 0;
        for (const auto& e : world->app->host().events_named("workflow:complete")) {
            const json::Value* id = e.payload.find("execution_id");
            n += id && run && *id == json::Value(*run) ? 1 : 0;
        }
        return n;
    };
    // The run's last event may follow its leaving the list of runs.
    auto ended = [&] {
        return world->runs->active() == 0 && !world->agent_running() && (!run || completes() > 0);
    };
    if (!world->wait_until(ended, LEFT_TO_END)) {
        world->stop_everything(run);
        if (!world->wait_until(ended, TO_END_AFTER_A_STOP))
            fuzz::fault("work is left running after its cancel", describe(command, args));
    }
    if (run && completes() != 1)
        fuzz::fault("a run did not end with one workflow:complete",
                    describe(command, args) + "\ncompletes: " + std::to_string(completes()));

    // A workflow types into EXACT's perio rows and nowhere else.
    if (command == "start_workflow" || command == "execute_system_workflow") {
        for (const auto& key : world->desktop->key_deliveries())
            if (!is_perio_row(key.automation_id))
                fuzz::fault("a workflow typed outside EXACT's perio rows", describe(command, args));
    }
    return 0;
}
