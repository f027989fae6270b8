// The workflow events a run sends to every window of the application, with their payloads
// (snake_case keys, "execution_id" first). A failed send is ignored: the run goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/describe.hpp"
#include "workflow/context.hpp"

namespace kelm::workflow::context {

// The id is no parameter of emit_started, so it has to come from the context; the name and the
// node count come from the caller.
struct WorkflowStartedEvent {
    std::string execution_id;
    std::string workflow_name;
    std::uint64_t total_nodes = 0;
};

// One shape serves both a node's start and its completion. No field tells the two apart, so a
// receiver cannot learn from the payload alone which one it got.
struct WorkflowNodeEvent {
    std::string execution_id;
    std::string node_id;
    std::string description;
    // On completion the node itself is already counted: when the second of five nodes ends, the
    // pair reads 2 and 5.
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
    // No list and an empty list are two different states here; only the first counts as absent.
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> prompt_type;
};

// Result and error are independent optionals: the type does not stop a sender from setting both or
// neither, so `success` is the field that tells the outcome.
struct WorkflowCompleteEvent {
    std::string execution_id;
    std::string workflow_id;
    std::string workflow_name;
    // Starts as false, so a payload nobody has filled in reads as a failure, not as a success.
    bool success = false;
    std::optional<std::string> result;
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;
    // The token and call counts are 32 bits wide, unlike the times and costs, and wrap past
    // 4,294,967,295.
    std::uint32_t llm_input_tokens = 0;
    std::uint32_t llm_output_tokens = 0;
    std::uint32_t llm_calls = 0;
    std::uint64_t deepgram_audio_ms = 0;
    // Costs are whole millionths of a dollar, which avoids rounding in sums: 1,250,000 stands for
    // 1.25 dollars.
    std::uint64_t llm_cost_micro_usd = 0;
    std::uint64_t deepgram_cost_micro_usd = 0;
};

void emit_started(const WorkflowContext& ctx, std::string_view workflow_name,
                  std::uint64_t total_nodes);
// Takes the context as const, since a start leaves the completed count alone; emit_node_complete
// needs it mutable.
void emit_node_start(const WorkflowContext& ctx, std::string_view node_id,
                     std::string_view description);
// Counts the node as completed first, whether or not the event goes out.
void emit_node_complete(WorkflowContext& ctx, std::string_view node_id,
                        std::string_view description);
// Logs "[thinking] {}" at DEBUG, then sends.
void emit_thinking(const WorkflowContext& ctx, std::string_view text);
// For a text that holds what came from outside (EXACT's title or boxes, the user's answer): the
// page gets `text`, the log `logged`, which says what it was without it.
void emit_thinking(const WorkflowContext& ctx, std::string_view text, std::string_view logged);
void emit_message(const WorkflowContext& ctx, std::string_view message);
// Takes the finished payload instead of its parts, so the caller decides whether options and a
// prompt type are present.
void emit_prompt(const WorkflowContext& ctx, const WorkflowPromptEvent& event);
// Result and error are taken by value, so a caller can move long texts in.
void emit_complete(const WorkflowContext& ctx, std::string_view workflow_id,
                   std::string_view workflow_name, bool success, std::optional<std::string> result,
                   std::optional<std::string> error, std::uint64_t elapsed_ms,
                   const WorkflowUsage& usage);

// The unnamed tag argument only selects the overload by its type. Argument-dependent lookup finds
// this function through the event type inside For, so it has to stay in the event's own namespace.
constexpr auto describe_json(base::json::For<WorkflowStartedEvent>) {
    namespace json = base::json;
    using E = WorkflowStartedEvent;
    // Each key is a literal tied to a member pointer: renaming the member leaves the key as it
    // was, and a new member stays out of the description until it gets a field here.
    return json::record<E>("WorkflowStartedEvent", json::field("execution_id", &E::execution_id),
                           json::field("workflow_name", &E::workflow_name),
                           json::field("total_nodes", &E::total_nodes));
}

constexpr auto describe_json(base::json::For<WorkflowNodeEvent>) {
    namespace json = base::json;
    using E = WorkflowNodeEvent;
    return json::record<E>("WorkflowNodeEvent", json::field("execution_id", &E::execution_id),
                           json::field("node_id", &E::node_id),
                           json::field("description", &E::description),
                           json::field("completed_nodes", &E::completed_nodes),
                           json::field("total_nodes", &E::total_nodes));
}

constexpr auto describe_json(base::json::For<WorkflowThinkingEvent>) {
    namespace json = base::json;
    using E = WorkflowThinkingEvent;
    return json::record<E>("WorkflowThinkingEvent", json::field("execution_id", &E::execution_id),
                           json::field("text", &E::text));
}

constexpr auto describe_json(base::json::For<WorkflowMessageEvent>) {
    namespace json = base::json;
    using E = WorkflowMessageEvent;
    return json::record<E>("WorkflowMessageEvent", json::field("execution_id", &E::execution_id),
                           json::field("message", &E::message));
}

constexpr auto describe_json(base::json::For<WorkflowPromptEvent>) {
    namespace json = base::json;
    using E = WorkflowPromptEvent;
    // `options` lacks omit_if_absent, so its key is kept even when there is no list; a receiver
    // must handle that differently from a missing prompt_type.
    return json::record<E>("WorkflowPromptEvent", json::field("execution_id", &E::execution_id),
                           json::field("message", &E::message), json::field("options", &E::options),
                           json::field("prompt_type", &E::prompt_type).omit_if_absent());
}

constexpr auto describe_json(base::json::For<WorkflowCompleteEvent>) {
    namespace json = base::json;
    using E = WorkflowCompleteEvent;
    // Result and error are not marked omit_if_absent either, so both keys stay in the payload
    // whatever the outcome.
    return json::record<E>("WorkflowCompleteEvent", json::field("execution_id", &E::execution_id),
                           json::field("workflow_id", &E::workflow_id),
                           json::field("workflow_name", &E::workflow_name),
                           json::field("success", &E::success), json::field("result", &E::result),
                           json::field("error", &E::error),
                           json::field("elapsed_ms", &E::elapsed_ms),
                           json::field("llm_input_tokens", &E::llm_input_tokens),
                           json::field("llm_output_tokens", &E::llm_output_tokens),
                           json::field("llm_calls", &E::llm_calls),
                           json::field("deepgram_audio_ms", &E::deepgram_audio_ms),
                           json::field("llm_cost_micro_usd", &E::llm_cost_micro_usd),
                           json::field("deepgram_cost_micro_usd", &E::deepgram_cost_micro_usd));
}

}  // namespace kelm::workflow::context
