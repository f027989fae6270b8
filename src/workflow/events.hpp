// The workflow events a run sends to every window of the application, with their payloads
// (snake_case keys, "execution_id" first). A failed send is ignored: the run goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/context.hpp"

namespace kelm::workflow::context {

struct WorkflowStartedEvent {
    std::string execution_id;
    std::string workflow_name;
    std::uint64_t total_nodes = 0;
};

struct WorkflowNodeEvent {
    std::string execution_id;
    std::string node_id;
    std::string description;
    std::uint64_t completed_nodes = 0;
    std::uint64_t total_nodes = 0;
};

struct WorkflowThinkingEvent {
    std::string execution_id;
    std::string text;
};

struct WorkflowMessageEvent {
    std::string execution_id;
    std::string message;
};

// "prompt_type" is left out entirely when absent.
struct WorkflowPromptEvent {
    std::string execution_id;
    std::string message;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> prompt_type;
};

struct WorkflowCompleteEvent {
    std::string execution_id;
    std::string workflow_id;
    std::string workflow_name;
    bool success = false;
    std::optional<std::string> result;
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;
    std::uint32_t llm_input_tokens = 0;
    std::uint32_t llm_output_tokens = 0;
    std::uint32_t llm_calls = 0;
    std::uint64_t deepgram_audio_ms = 0;
    std::uint64_t llm_cost_micro_usd = 0;
    std::uint64_t deepgram_cost_micro_usd = 0;
};

void emit_started(const WorkflowContext& ctx, std::string_view workflow_name,
                  std::uint64_t total_nodes);
void emit_node_start(const WorkflowContext& ctx, std::string_view node_id,
                     std::string_view description);
// Counts the node as completed first, whether or not the event goes out.
void emit_node_complete(WorkflowContext& ctx, std::string_view node_id,
                        std::string_view description);
// Logs "[thinking] {}" at DEBUG, then sends.
void emit_thinking(const WorkflowContext& ctx, std::string_view text);
void emit_message(const WorkflowContext& ctx, std::string_view message);
void emit_prompt(const WorkflowContext& ctx, const WorkflowPromptEvent& event);
void emit_complete(const WorkflowContext& ctx, std::string_view workflow_id,
                   std::string_view workflow_name, bool success, std::optional<std::string> result,
                   std::optional<std::string> error, std::uint64_t elapsed_ms,
                   const WorkflowUsage& usage);

// The payloads as JSON, keys in their declared order.
base::json::Value to_json(const WorkflowStartedEvent& e);
base::json::Value to_json(const WorkflowNodeEvent& e);
base::json::Value to_json(const WorkflowThinkingEvent& e);
base::json::Value to_json(const WorkflowMessageEvent& e);
base::json::Value to_json(const WorkflowPromptEvent& e);
base::json::Value to_json(const WorkflowCompleteEvent& e);

}  // namespace kelm::workflow::context
