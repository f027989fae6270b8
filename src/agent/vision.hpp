// The agent's client of the language model: the task analysis, the step decision and the visual
// locator calls, and the cost event of every completed call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "agent/replies.hpp"
#include "error.hpp"
#include "llm/mod.hpp"
#include "shell/app_handle.hpp"

namespace kelm::agent::vision {

inline constexpr std::uint32_t AGENT_MAX_TOKENS = 1024;
inline constexpr std::uint32_t LOCATOR_MAX_TOKENS = 256;

extern const std::string_view TASK_ANALYSIS_SYSTEM_PROMPT;
extern const std::string_view AGENT_SYSTEM_PROMPT;
extern const std::string_view VISUAL_LOCATOR_SYSTEM_PROMPT;

struct VLMClient {
    std::optional<shell::AppHandle> app_handle;
    std::shared_ptr<const llm::LlmProvider> provider;
    // The task's stop: every call of the client is abandoned once it answers true.
    std::function<bool()> cancelled;

    // Sends a cost event for one completed call when an application is attached.
    void record_usage(const llm::LlmUsage& usage, std::string_view phase) const;
};

Result<VLMClient, AppError> create_agent_llm_client();

std::string build_task_analysis_prompt(std::string_view task,
                                       const std::vector<std::string>& window_titles);
Result<TaskAnalysis, AppError> analyze_task(const VLMClient& client, std::string_view task,
                                            const std::vector<std::string>& window_titles);

std::string build_step_prompt(std::string_view task);
Result<VLMResponse, AppError> analyze_screen(const VLMClient& client,
                                             std::string_view screenshot_base64,
                                             std::string_view tree_text, std::string_view task);

Result<ElementLocation, AppError> identify_element(const VLMClient& client,
                                                   std::string_view screenshot_base64,
                                                   std::string_view description);

}  // namespace kelm::agent::vision
