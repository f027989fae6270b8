#include "dispatcher.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json/decode.hpp"
#include "base/runtime/runtime.hpp"
#include "commands/agent.hpp"
#include "commands/exact.hpp"
#include "commands/settings.hpp"
#include "commands/window.hpp"
#include "commands/workflow.hpp"
#include "shell/args.hpp"
#include "shell/path.hpp"
#include "system/fingerprint.hpp"
#include "workflow/model_json.hpp"
#include "workflow/perio/layout.hpp"
#include "workflow/perio/parse.hpp"

namespace kelm {

namespace json = base::json;
namespace wf = commands::workflow;
namespace ag = commands::agent;
using shell::Invocation;
using shell::args::read;
using shell::args::read_optional;

namespace {

using Reply = Result<json::Value, std::string>;
using VariableMap = std::map<std::string, std::string>;

// Runs a command body in a task; its reply answers the call.
template <typename F>
void in_task(const Invocation& inv, F&& body) {
    (void)base::runtime::spawn([inv, body = std::forward<F>(body)]() mutable {
        Reply r = body(inv);
        inv.answer(std::move(r));
    });
}

// The managed state of type T; start-up registers every one, so a missing one is a fault of the
// assembly and answers as such rather than crashing.
template <typename T>
Result<std::shared_ptr<T>> state(const Invocation& inv) {
    auto s = inv.app().state<T>();
    if (!s)
        return err(
            fmt::format("state not managed for field `state` on command `{}`. You must "
                        "call `.manage()` before using this command",
                        inv.command()));
    return s;
}

template <typename T, typename E>
Reply lift(Result<T, E> r) {
    if (!r.ok())
        return err(std::string(r.error()));
    using kelm::commands::exact::to_json;
    using kelm::commands::window::to_json;
    using wf::to_json;
    return json::Value(to_json(r.value()));
}

Result<std::optional<workflow::PerioJawLayout>> perio_layout(const Invocation& inv) {
    constexpr std::string_view key = "perioLayout";
    if (!inv.args())
        return err(shell::args::member(inv, key).error());
    auto r = workflow::decode_perio_layout_argument(inv.args()->find(key));
    if (!r.ok())
        return err(shell::args::invalid_args(key, inv.command(), r.error()));
    return std::move(r).value();
}

Reply fingerprint(const Invocation& inv) {
    const std::string identifier =
        inv.app().valid() ? inv.app().app().config().identifier : std::string();
    auto dir = shell::path::app_data_dir(identifier);
    if (!dir.ok())
        return err(dir.error());
    auto fp = system::fingerprint::machine_fingerprint(*dir);
    if (!fp.ok())
        return err(fp.error());
    return json::Value(std::move(fp).value());
}

// ---- the commands, as run in their tasks

Reply run_command(std::string_view name, const Invocation& inv) {
    if (name == "stop_agent" || name == "pause_agent" || name == "resume_agent" ||
        name == "initialize_agent" || name == "get_agent_status" || name == "execute_task" ||
        name == "set_target_window") {
        if (name == "execute_task") {
            KELM_TRY(std::string task, read<std::string>(inv, "task"));
            KELM_TRY(auto manager, state<ag::AgentManager>(inv));
            auto r = ag::execute_task(*manager, inv.app(), std::move(task));
            if (!r.ok())
                return err(r.error());
            return json::Value(std::move(r).value());
        }
        if (name == "set_target_window") {
            KELM_TRY(std::int64_t hwnd, read<std::int64_t>(inv, "hwnd"));
            KELM_TRY(std::string title, read<std::string>(inv, "title"));
            KELM_TRY(std::string app_name, read<std::string>(inv, "appName"));
            KELM_TRY(auto manager, state<ag::AgentManager>(inv));
            ag::set_target_window(*manager, hwnd, std::move(title), std::move(app_name));
            return json::Value(nullptr);
        }
        KELM_TRY(auto manager, state<ag::AgentManager>(inv));
        if (name == "get_agent_status")
            return ag::to_json(ag::get_agent_status(*manager));
        if (name == "stop_agent")
            ag::stop_agent(*manager);
        else if (name == "pause_agent")
            ag::pause_agent(*manager);
        else if (name == "resume_agent")
            ag::resume_agent(*manager);
        else
            ag::initialize_agent(*manager);
        return json::Value(nullptr);
    }

    if (name == "get_windows")
        return lift(commands::window::get_windows());
    if (name == "capture_window_screenshot") {
        KELM_TRY(std::int64_t hwnd, read<std::int64_t>(inv, "hwnd"));
        return lift(commands::window::capture_window_screenshot(hwnd));
    }
    if (name == "get_uia_tree") {
        KELM_TRY(std::int64_t hwnd, read<std::int64_t>(inv, "hwnd"));
        auto r = commands::agent::get_uia_tree(hwnd);
        if (!r.ok())
            return err(r.error());
        return json::Value(std::move(r).value());
    }
    if (name == "check_api_key")
        return json::Value(commands::settings::check_api_key());
    if (name == "get_deepgram_key")
        return json::Value(commands::settings::get_deepgram_key());
    if (name == "check_exact_status")
        return commands::exact::to_json(commands::exact::check_exact_status());
    if (name == "connect_to_exact")
        return lift(commands::exact::connect_to_exact());
    if (name == "wait_for_exact_pms") {
        KELM_TRY(std::uint64_t secs, read<std::uint64_t>(inv, "timeoutSecs"));
        return lift(commands::exact::wait_for_exact_pms(secs));
    }

    if (name == "parse_command") {
        KELM_TRY(std::string input, read<std::string>(inv, "input"));
        KELM_TRY(auto ws, state<wf::WorkflowState>(inv));
        auto r = wf::parse_command(*ws, input);
        if (!r.ok())
            return err(r.error());
        if (!*r)
            return json::Value(nullptr);
        return wf::to_json(**r);
    }
    if (name == "get_trigger_patterns") {
        KELM_TRY(auto ws, state<wf::WorkflowState>(inv));
        auto r = wf::get_trigger_patterns(*ws);
        if (!r.ok())
            return err(r.error());
        json::Array a;
        for (auto& p : *r)
            a.emplace_back(std::move(p));
        return json::Value(std::move(a));
    }
    if (name == "get_system_workflows")
        return wf::to_json(wf::get_system_workflows());
    if (name == "get_workflow_match_result") {
        KELM_TRY(std::string id, read<std::string>(inv, "workflowId"));
        return wf::to_json(wf::get_workflow_match_result(id));
    }
    if (name == "match_system_command") {
        KELM_TRY(std::string input, read<std::string>(inv, "input"));
        return wf::to_json(wf::match_system_command(input));
    }
    if (name == "start_workflow") {
        wf::StartWorkflowArgs a;
        KELM_TRY(a.workflow_id, read<std::string>(inv, "workflowId"));
        KELM_TRY(a.variables, read<VariableMap>(inv, "variables"));
        KELM_TRY(a.appointment_id, read_optional<std::string>(inv, "appointmentId"));
        KELM_TRY(a.perio_layout, perio_layout(inv));
        KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
        auto r = wf::start_workflow(inv.app(), *exec, std::move(a));
        if (!r.ok())
            return err(r.error());
        return json::Value(std::move(r).value());
    }
    if (name == "execute_system_workflow") {
        KELM_TRY(std::string id, read<std::string>(inv, "workflowId"));
        KELM_TRY(VariableMap vars, read<VariableMap>(inv, "variables"));
        return lift(wf::execute_system_workflow(id, vars));
    }
    if (name == "cancel_workflow") {
        KELM_TRY(std::string id, read<std::string>(inv, "executionId"));
        KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
        wf::cancel_workflow(inv.app(), *exec, id);
        return json::Value(nullptr);
    }
    if (name == "respond_to_prompt") {
        KELM_TRY(std::string id, read<std::string>(inv, "executionId"));
        KELM_TRY(std::string response, read<std::string>(inv, "response"));
        KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
        auto r = wf::respond_to_prompt(*exec, id, std::move(response));
        if (!r.ok())
            return err(r.error());
        return json::Value(nullptr);
    }
    if (name == "parse_perio_transcript") {
        KELM_TRY(std::string transcript, read<std::string>(inv, "transcript"));
        KELM_TRY(auto appointment, read_optional<std::string>(inv, "appointmentId"));
        return workflow::perio::parse_perio_transcript(inv.app(), transcript,
                                                       std::move(appointment));
    }
    return err(fmt::format("Command {} not found", name));
}

}  // namespace

bool is_command(std::string_view name) {
    for (std::string_view n : COMMAND_NAMES)
        if (n.size() == name.size() && n == name)
            return true;
    return false;
}

bool invoke_handler(const Invocation& inv) {
    const std::string& name = inv.command();
    if (!is_command(name))
        return false;
    if (name == "get_machine_fingerprint") {
        inv.answer(fingerprint(inv));
        return true;
    }
    in_task(inv, [](const Invocation& call) { return run_command(call.command(), call); });
    return true;
}

}  // namespace kelm
