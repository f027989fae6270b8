// The agent module's UI-tree command and the blocking job it shares with the agent's step loop.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "platform/types.hpp"

namespace kelm::commands::agent {

// For the blocking pool: a reader made on this thread reads the window's tree (its last active
// popup when it has one) and prints it from depth 0. The error is the AppError display text.
Result<std::string, std::string> read_uia_tree_text_blocking(platform::Hwnd hwnd);

// Awaits the job on the blocking pool; "Task join error: {}" when the job did not complete.
Result<std::string, std::string> get_uia_tree(std::int64_t hwnd);

}  // namespace kelm::commands::agent
