// The command dispatcher: the program's 26 commands by exact name. For a known name it takes the
// invocation over and answers it exactly once; get_machine_fingerprint runs on the calling
// (main) thread, every other command in a task of the runtime, which reads the arguments in the
// command's order (the first missing or unreadable one answers with the argument error and the
// command does not run), takes the managed states it needs, runs the command and writes its
// result as JSON. An unknown name is left to the shell ("Command {} not found").
#pragma once

#include <array>
#include <string_view>

#include "shell/invoke.hpp"

namespace kelm {

inline constexpr std::array<std::string_view, 26> COMMAND_NAMES = {
    "stop_agent",
    "get_windows",
    "pause_agent",
    "execute_task",
    "resume_agent",
    "get_uia_tree",
    "check_api_key",
    "parse_command",
    "start_workflow",
    "cancel_workflow",
    "initialize_agent",
    "get_agent_status",
    "get_deepgram_key",
    "connect_to_exact",
    "set_target_window",
    "respond_to_prompt",
    "check_exact_status",
    "wait_for_exact_pms",
    "get_trigger_patterns",
    "get_system_workflows",
    "match_system_command",
    "parse_perio_transcript",
    "execute_system_workflow",
    "get_machine_fingerprint",
    "capture_window_screenshot",
    "get_workflow_match_result",
};

// Whether the name is one of the 26 (exact, case-sensitive); allocates nothing.
bool is_command(std::string_view name);

// The shell's command handler.
bool invoke_handler(const shell::Invocation& invocation);

}  // namespace kelm
