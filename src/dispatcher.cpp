/*
 * Looks an incoming command up in one constant table and turns it into a call of the function
 * behind it. An adapter reads its arguments by name, fetches the shared state it needs from the
 * app, calls the command and converts the outcome to a JSON reply or an error text. Arguments are
 * read ahead of states, so a bad argument is reported before a missing state. invoke_handler
 * chooses the thread, run_task chooses between a delayed answer, a gated run and a plain run, and
 * what an adapter replies passes through redacted on its way out.
 */
#include "dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json/decode.hpp"
#include "base/runtime/call_gate.hpp"
#include "base/runtime/runtime.hpp"
#include "commands/agent.hpp"
#include "commands/exact.hpp"
#include "commands/settings.hpp"
#include "commands/window.hpp"
#include "commands/workflow.hpp"
#include "llm/keys.hpp"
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

// Answers keep their records' declared key order (json::Written).
using Reply = Result<json::Written, std::string>;
using VariableMap = std::map<std::string, std::string>;

// The managed state of type T; start-up registers every one, so a missing one is a fault of the
// assembly and answers as such rather than crashing.
template <typename T>
Result<std::shared_ptr<T>> state(const Invocation& inv) {
    // The shared pointer keeps the state alive for as long as the caller holds it; a null one
    // becomes an error text here, so callers may dereference what they get.
    auto s = inv.app().state<T>();
    if (!s)
        return err(
            fmt::format("state not managed for field `state` on command `{}`. You must "
                        "call `.manage()` before using this command",
                        inv.command()));
    return s;
}

// Turns a command's typed result into a reply. The using-declarations bring the to_json overloads
// of three namespaces together and the value's type picks among them, so a new result type needs a
// to_json there or in its own namespace.
template <typename T, typename E>
Reply lift(Result<T, E> r) {
    if (!r.ok())
        return err(std::string(r.error()));
    using kelm::commands::exact::to_json;
    using kelm::commands::window::to_json;
    using wf::to_json;
    return to_json(r.value());
}

// The layout has a decoder of its own, so this does by hand what read does for plain types,
// including wrapping a decode error in the text for invalid arguments.
Result<std::optional<workflow::PerioJawLayout>> perio_layout(const Invocation& inv) {
    constexpr std::string_view key = "perioLayout";
    // With no argument object there is nothing to search. Taking error() straight away relies on
    // member failing in exactly this case.
    if (!inv.args())
        return err(shell::args::member(inv, key).error());
    // The lookup result goes to the decoder as it is, so the decoder decides what an absent layout
    // means.
    auto r = workflow::decode_perio_layout_argument(inv.args()->find(key));
    if (!r.ok())
        return err(shell::args::invalid_args(key, inv.command(), r.error()));
    return std::move(r).value();
}

Reply fingerprint(const Invocation& inv) {
    // The app handle is checked before the configuration is read through it; without a valid one,
    // app_data_dir gets an empty identifier and its result decides how the command ends.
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

// ---- the commands

template <typename F>
Reply with_agent(const Invocation& inv, F&& f) {
    // KELM_TRY leaves the function with the error when its expression fails, so f runs only with a
    // manager in hand. Anything f returns is dropped and the page gets null.
    KELM_TRY(auto manager, state<ag::AgentManager>(inv));
    f(*manager);
    return json::Value(nullptr);
}

// Needs two states: the manager for the task itself, and the workflow state for its keyboard,
// which connect_to_exact takes from the same place. The local runs holds that state while the call
// lasts.
Reply execute_task(const Invocation& inv) {
    KELM_TRY(std::string task, read<std::string>(inv, "task"));
    KELM_TRY(auto manager, state<ag::AgentManager>(inv));
    KELM_TRY(auto runs, state<wf::WorkflowExecutionState>(inv));
    auto r = ag::execute_task(*manager, inv.app(), std::move(task), &runs->keyboard());
    if (!r.ok())
        return err(r.error());
    return json::Value(std::move(r).value());
}

// The three arguments are read before the manager is touched, so a call with an unreadable title
// leaves the earlier target in place.
Reply set_target_window(const Invocation& inv) {
    KELM_TRY(std::int64_t hwnd, read<std::int64_t>(inv, "hwnd"));
    KELM_TRY(std::string title, read<std::string>(inv, "title"));
    KELM_TRY(std::string app_name, read<std::string>(inv, "appName"));
    KELM_TRY(auto manager, state<ag::AgentManager>(inv));
    ag::set_target_window(*manager, hwnd, std::move(title), std::move(app_name));
    return json::Value(nullptr);
}

Reply get_agent_status(const Invocation& inv) {
    KELM_TRY(auto manager, state<ag::AgentManager>(inv));
    return ag::to_json(ag::get_agent_status(*manager));
}

// The table pairs this command with capture_gate, so run_task has already obtained a permit when
// this body starts.
Reply capture_window_screenshot(const Invocation& inv) {
    KELM_TRY(std::int64_t hwnd, read<std::int64_t>(inv, "hwnd"));
    return lift(commands::window::capture_window_screenshot(hwnd));
}

// The value is moved into a plain json::Value instead of going through lift, which would need a
// to_json for its type.
Reply get_uia_tree(const Invocation& inv) {
    KELM_TRY(std::int64_t hwnd, read<std::int64_t>(inv, "hwnd"));
    auto r = commands::agent::get_uia_tree(hwnd);
    if (!r.ok())
        return err(r.error());
    return json::Value(std::move(r).value());
}

// The wait answers from the runtime's timer, holding no thread while it waits.
void wait_for_exact_pms(const Invocation& inv, const std::function<void(Reply)>& answer) {
    // A void function has no reply to return, so a read error is handed to answer directly, and
    // the early return keeps the wait from starting and answering a second time.
    auto secs = read<std::uint64_t>(inv, "timeoutSecs");
    if (!secs.ok()) {
        answer(err(std::move(secs).error()));
        return;
    }
    // The callback captures answer by copy because it may run after this function has returned,
    // when the reference parameter can no longer be relied on.
    commands::exact::wait_for_exact_pms(*secs, [answer](auto r) { answer(lift(std::move(r))); });
}

Reply parse_command(const Invocation& inv) {
    KELM_TRY(std::string input, read<std::string>(inv, "input"));
    KELM_TRY(auto ws, state<wf::WorkflowState>(inv));
    auto r = wf::parse_command(*ws, input);
    if (!r.ok())
        return err(r.error());
    // A successful parse may still hold nothing, which the page sees as null and not as an error.
    // The double dereference below takes off the result first and the optional second.
    if (!*r)
        return json::Value(nullptr);
    return wf::to_json(**r);
}

Reply get_trigger_patterns(const Invocation& inv) {
    KELM_TRY(auto ws, state<wf::WorkflowState>(inv));
    auto r = wf::get_trigger_patterns(*ws);
    if (!r.ok())
        return err(r.error());
    // With no patterns the reply is an empty array, not null. The strings are moved out because r
    // is local and not read again.
    json::Array a;
    for (auto& p : *r)
        a.emplace_back(std::move(p));
    return json::Value(std::move(a));
}

Reply get_workflow_match_result(const Invocation& inv) {
    KELM_TRY(std::string id, read<std::string>(inv, "workflowId"));
    return wf::to_json(wf::get_workflow_match_result(id));
}

// Uses no managed state, unlike parse_command, so it does not depend on WorkflowState being
// registered.
Reply match_system_command(const Invocation& inv) {
    KELM_TRY(std::string input, read<std::string>(inv, "input"));
    return wf::to_json(wf::match_system_command(input));
}

Reply start_workflow(const Invocation& inv) {
    // The arguments are gathered in one struct, and the first that fails ends the call before
    // anything is started. Of the four, workflowId and variables are required, while appointmentId
    // may be left out.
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

// Shares the execution state with start_workflow but passes on neither the app, an appointment nor
// a layout.
Reply execute_system_workflow(const Invocation& inv) {
    KELM_TRY(std::string id, read<std::string>(inv, "workflowId"));
    KELM_TRY(VariableMap vars, read<VariableMap>(inv, "variables"));
    KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
    return lift(wf::execute_system_workflow(*exec, id, vars));
}

// EXACT's focus belongs to a chart or an agent task while either holds its keyboard.
Reply connect_to_exact(const Invocation& inv) {
    KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
    return lift(commands::exact::connect_to_exact(exec->keyboard()));
}

// The null reply says that the request was passed on, not that a run with this id existed or has
// ended.
Reply cancel_workflow(const Invocation& inv) {
    KELM_TRY(std::string id, read<std::string>(inv, "executionId"));
    KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
    wf::cancel_workflow(inv.app(), *exec, id);
    return json::Value(nullptr);
}

// The overlay's page says its card is drawn; an unknown (ended) run is no error to the page.
Reply overlay_ready(const Invocation& inv) {
    KELM_TRY(std::string id, read<std::string>(inv, "executionId"));
    KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
    (void)exec->overlay_ready(id);
    return json::Value(nullptr);
}

// An error from the run reaches the page here, whereas overlay_ready discards its outcome.
Reply respond_to_prompt(const Invocation& inv) {
    KELM_TRY(std::string id, read<std::string>(inv, "executionId"));
    KELM_TRY(std::string response, read<std::string>(inv, "response"));
    KELM_TRY(auto exec, state<wf::WorkflowExecutionState>(inv));
    auto r = wf::respond_to_prompt(*exec, id, std::move(response));
    if (!r.ok())
        return err(r.error());
    return json::Value(nullptr);
}

Reply parse_perio_transcript(const Invocation& inv) {
    KELM_TRY(std::string transcript, read<std::string>(inv, "transcript"));
    KELM_TRY(auto appointment, read_optional<std::string>(inv, "appointmentId"));
    auto r = workflow::perio::parse_perio_transcript(inv.app(), transcript, std::move(appointment));
    if (!r.ok())
        return err(r.error());
    return json::Written(r.value());
}

// No failure answers the page with an API key in it, whatever echoed it.
Reply redacted(Reply reply) {
    // Successful replies pass through unchanged; only the error text is rewritten. A new path that
    // answers with a command's error has to go through here too.
    if (reply.ok())
        return reply;
    return err(redact_keys(std::move(reply).error()));
}

// One row of the table. A row sets either run or start, and run_task tests start first. A row with
// on_calling_thread needs run, because invoke_handler calls it directly; gate takes effect only
// for rows that reach run inside a task.
struct Command {
    std::string_view name;
    Reply (*run)(const Invocation&);
    // Answered on the calling (main) thread rather than in a task.
    bool on_calling_thread = false;
    // A gate whose permit the task holds until its answer is handed over.
    base::runtime::CallGate& (*gate)() = nullptr;
    // In place of `run`: a command that answers later, through the function it is given.
    void (*start)(const Invocation&, const std::function<void(Reply)>&) = nullptr;
};

// Trailing fields left out of a row take their defaults, so {"get_uia_tree", get_uia_tree} means a
// task without a gate. The size must match the number of rows: too many rows do not compile, but
// too few do, leaving rows with an empty name and no function.
const std::array<Command, 27> COMMANDS = {{
    {"stop_agent", [](const Invocation& i) { return with_agent(i, ag::stop_agent); }},
    {"get_windows", [](const Invocation&) { return lift(commands::window::get_windows()); }},
    {"pause_agent", [](const Invocation& i) { return with_agent(i, ag::pause_agent); }},
    {"execute_task", execute_task},
    {"resume_agent", [](const Invocation& i) { return with_agent(i, ag::resume_agent); }},
    {"get_uia_tree", get_uia_tree},
    {"check_api_key",
     [](const Invocation&) -> Reply { return json::Value(commands::settings::check_api_key()); }},
    {"parse_command", parse_command},
    {"start_workflow", start_workflow},
    {"cancel_workflow", cancel_workflow},
    {"overlay_ready", overlay_ready},
    {"initialize_agent", [](const Invocation& i) { return with_agent(i, ag::initialize_agent); }},
    {"get_agent_status", get_agent_status},
    {"get_deepgram_key",
     [](const Invocation&) -> Reply {
         return json::Value(commands::settings::get_deepgram_key());
     }},
    {"connect_to_exact", connect_to_exact},
    {"set_target_window", set_target_window},
    {"respond_to_prompt", respond_to_prompt},
    {"check_exact_status",
     [](const Invocation&) -> Reply {
         return commands::exact::to_json(commands::exact::check_exact_status());
     }},
    {"wait_for_exact_pms", nullptr, false, nullptr, wait_for_exact_pms},
    {"get_trigger_patterns", get_trigger_patterns},
    {"get_system_workflows",
     [](const Invocation&) -> Reply { return wf::to_json(wf::get_system_workflows()); }},
    {"match_system_command", match_system_command},
    {"parse_perio_transcript", parse_perio_transcript},
    {"execute_system_workflow", execute_system_workflow},
    {"get_machine_fingerprint", fingerprint, true},
    {"capture_window_screenshot", capture_window_screenshot, false, commands::window::capture_gate},
    {"get_workflow_match_result", get_workflow_match_result},
}};

void run_task(const Invocation& inv, const Command& command) {
    if (command.start) {
        // The callback owns a copy of inv, so the call can still be answered after this task has
        // ended.
        command.start(inv, [inv](Reply reply) { inv.answer(redacted(std::move(reply))); });
        return;
    }
    // Declared outside the block below so that the permit lives to the end of the function. Inside
    // it, the permit would be released before the command had run.
    std::optional<base::runtime::CallGate::Permit> permit;
    if (command.gate) {
        auto entered = command.gate().enter();
        // A refused entry is answered with the gate's own error and the command does not run.
        if (!entered.ok()) {
            inv.answer(Reply(err(std::move(entered).error())));
            return;
        }
        permit.emplace(std::move(entered).value());
    }
    inv.answer(redacted(command.run(inv)));
}

// Scans the table in order and returns a pointer into it, or null for an unknown name. The table
// is constant and lives as long as the program, so a task may keep the pointer.
const Command* find_command(std::string_view name) {
    for (const Command& c : COMMANDS)
        if (c.name == name)
            return &c;
    return nullptr;
}

}  // namespace

// The views refer to the string literals in the table, so they stay valid after the returned array
// is gone.
std::array<std::string_view, 27> command_names() {
    std::array<std::string_view, 27> names;
    for (std::size_t i = 0; i < COMMANDS.size(); ++i)
        names[i] = COMMANDS[i].name;
    return names;
}

bool is_command(std::string_view name) {
    return find_command(name) != nullptr;
}

bool invoke_handler(const Invocation& inv) {
    // False means that nothing was answered and the call is still the caller's.
    const Command* command = find_command(inv.command());
    if (!command)
        return false;
    // Here the answer has been handed over by the time true is returned; on the task path below,
    // true says only that the call was taken over.
    if (command->on_calling_thread) {
        inv.answer(redacted(command->run(inv)));
        return true;
    }
    (void)base::runtime::spawn([inv, command] {
        // The task holds its own copy of inv, since the caller's reference may not outlast this
        // function. The catch turns an exception into an answer so that the page is not left
        // waiting; it covers what is thrown while run_task is running, not what a delayed callback
        // does later.
        try {
            run_task(inv, *command);
        } catch (...) {
            shell::answer_escaped(inv, std::current_exception());
        }
    });
    return true;
}

}  // namespace kelm
