/*
 * Reports the progress of a run to the app as "workflow:" events, each payload carrying the
 * execution id so that a listener can tell runs apart. The emit functions build a typed payload
 * and pass it to one helper that serialises and sends it. Most leave the context alone, but
 * completing a node also advances the progress that later events report.
 */
#include "workflow/events.hpp"

#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "cost/mod.hpp"

namespace kelm::workflow::context {

namespace {

// Sending is best effort: without a valid app nothing goes out, and the result of emit is dropped,
// so a lost event never fails a node.
template <typename Payload>
void send(const WorkflowContext& ctx, std::string_view event, const Payload& payload) {
    if (!ctx.app.valid())
        return;
    (void)ctx.app.emit(event, base::json::to_written(payload));
}

}  // namespace

void emit_started(const WorkflowContext& ctx, std::string_view workflow_name,
                  std::uint64_t total_nodes) {
    send(ctx, "workflow:started",
         WorkflowStartedEvent{ctx.execution_id, std::string(workflow_name), total_nodes});
}

void emit_node_start(const WorkflowContext& ctx, std::string_view node_id,
                     std::string_view description) {
    send(ctx, "workflow:node_start",
         WorkflowNodeEvent{ctx.execution_id, std::string(node_id), std::string(description),
                           ctx.completed_nodes, ctx.total_nodes});
}

void emit_node_complete(WorkflowContext& ctx, std::string_view node_id,
                        std::string_view description) {
    // Raised before the payload is built, so the event includes the node just finished: the first
    // completion reports 1 where its start reported 0. A node in a loop body counts again on each
    // pass.
    ++ctx.completed_nodes;
    ctx.last_completed_node = node_id;
    send(ctx, "workflow:node_complete",
         WorkflowNodeEvent{ctx.execution_id, std::string(node_id), std::string(description),
                           ctx.completed_nodes, ctx.total_nodes});
}

void emit_thinking(const WorkflowContext& ctx, std::string_view text) {
    emit_thinking(ctx, text, text);
}

// Takes a separate text for the log, for callers whose displayed text should not be written there.
// The log line is written even when no app is present.
void emit_thinking(const WorkflowContext& ctx, std::string_view text, std::string_view logged) {
    base::log::debug(LOG_TARGET, "[thinking] {}", logged);
    send(ctx, "workflow:thinking", WorkflowThinkingEvent{ctx.execution_id, std::string(text)});
}

void emit_message(const WorkflowContext& ctx, std::string_view message) {
    send(ctx, "workflow:message", WorkflowMessageEvent{ctx.execution_id, std::string(message)});
}

void emit_prompt(const WorkflowContext& ctx, const WorkflowPromptEvent& event) {
    send(ctx, "workflow:prompt", event);
}

void emit_complete(const WorkflowContext& ctx, std::string_view workflow_id,
                   std::string_view workflow_name, bool success, std::optional<std::string> result,
                   std::optional<std::string> error, std::uint64_t elapsed_ms,
                   const WorkflowUsage& usage) {
    // Converted to double before dividing, so part minutes count: 90000 ms is 1.5 minutes. The
    // cost log uses the same formula, and the two must stay in step to report equal costs.
    double deepgram_usd =
        static_cast<double>(usage.deepgram_audio_ms) / 60000.0 * DEEPGRAM_USD_PER_MINUTE;
    send(ctx, "workflow:complete",
         WorkflowCompleteEvent{
             ctx.execution_id, std::string(workflow_id), std::string(workflow_name), success,
             std::move(result), std::move(error), elapsed_ms, usage.llm_input_tokens,
             usage.llm_output_tokens, usage.llm_calls, usage.deepgram_audio_ms,
             cost::usd_to_micro_usd(usage.llm_cost_usd), cost::usd_to_micro_usd(deepgram_usd)});
}

}  // namespace kelm::workflow::context
