// The agent's step loop and what its steps do: target resolution over the UI Automation tree
// and by sight, the UI action executor and the tree text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/action.hpp"
#include "agent/vision.hpp"
#include "base/result.hpp"
#include "commands/agent_task.hpp"
#include "error.hpp"
#include "platform/types.hpp"
#include "shell/app_handle.hpp"
#include "uia/tree.hpp"

namespace kelm::commands::agent {

// ---- acting on the target window -------------------------------------------------------------

std::string app_error_to_string(AppError error);

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The centre of an element, truncated toward zero and clamped to the 32-bit range.
ScreenPoint element_point(const uia::tree::UiElement& element);

Result<ScreenPoint, std::string> resolve_target_point(const kelm::agent::ElementTarget& target,
                                                      const uia::tree::UiElement& root);

inline constexpr std::uint64_t TYPE_CLICK_SETTLE_MS = 50;
inline constexpr std::uint64_t TYPE_CLEAR_SETTLE_MS = 30;
// A long wait is cut into slices so that a stop request ends it early.
inline constexpr std::uint64_t WAIT_SLICE_MS = 100;

// Blocks; run it as a blocking job. With a task's control, a wait ends early on a stop (and
// reports the time it waited) and does not run on while the task is paused.
Result<std::string, std::string> execute_agent_action(const kelm::agent::AgentAction& action,
                                                      platform::Hwnd hwnd,
                                                      const TaskControl* control = nullptr);

Result<std::string, std::string> read_uia_tree_text_blocking(platform::Hwnd hwnd);

// The command: awaits the job above on the blocking pool; "Task join error: {}" when the job
// did not complete.
Result<std::string, std::string> get_uia_tree(std::int64_t hwnd);

inline constexpr std::uint32_t MAX_AGENT_STEPS = 20;
inline constexpr std::uint64_t LAUNCH_SETTLE_MS = 1000;
inline constexpr std::uint64_t FOCUS_SETTLE_MS = 200;
inline constexpr std::uint64_t ACTION_SETTLE_MS = 300;
inline constexpr std::uint64_t APP_WINDOW_WAIT_MS = 10000;
inline constexpr float MIN_LOCATOR_CONFIDENCE = 0.5f;

// Only a by_description target is changed, into the centre of the box the model found.
Result<kelm::agent::ElementTarget, std::string> resolve_visual_target(
    const kelm::agent::vision::VLMClient& client, kelm::agent::ElementTarget target,
    std::string_view screenshot_base64);

// At its stop checks a step holds while the task is paused; a step that was held before it
// acted starts again with a new screenshot and a new decision.
Result<std::string, std::string> run_agent_loop(const shell::AppHandle& app,
                                                const kelm::agent::vision::VLMClient& client,
                                                std::string_view task,
                                                const std::vector<std::string>& initial_steps,
                                                platform::Hwnd target_window, TaskControl control);

}  // namespace kelm::commands::agent
