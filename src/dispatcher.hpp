// The command dispatcher: the program's 27 commands by exact name. For a known name it takes the
// invocation over and answers it exactly once; get_machine_fingerprint runs on the calling
// (main) thread, every other command in a task of the runtime, which reads the arguments in the
// command's order (the first missing or unreadable one answers with the argument error and the
// command does not run), takes the managed states it needs, runs the command and writes its
// result as JSON; an exception that escapes a command answers its call with the error. An unknown
// name is left to the shell ("Command {} not found").
#pragma once

#include <array>
#include <string_view>

#include "shell/invoke.hpp"

namespace kelm {

// The 27 names, in the order of the command table.
std::array<std::string_view, 27> command_names();

// Whether the name is one of the 27 (exact, case-sensitive); allocates nothing.
bool is_command(std::string_view name);

// The shell's command handler.
bool invoke_handler(const shell::Invocation& invocation);

}  // namespace kelm
