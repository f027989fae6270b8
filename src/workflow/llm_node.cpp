// The Llm node: one call to the language model that the environment selects, optionally with
// screenshots held in variables; the reply is stored as text or as parsed JSON, its usage added to
// the run's totals and its price reported as a cost event.
#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "cost/mod.hpp"
#include "llm/mod.hpp"
#include "workflow/engine.hpp"
#include "workflow/engine_nodes.hpp"
#include "workflow/events.hpp"
#include "workflow/model_json.hpp"

namespace kelm::workflow::engine {

namespace ctxns = context;
namespace json = base::json;

// Never fails: text that does not parse as JSON is kept as a trimmed string, so a node that reads
// the variable later may find a string where it expects an object or array.
json::Value parse_llm_json(std::string_view text, LlmOutputFormat format) {
    const std::string trimmed(base::text::trim(text));
    if (format != LlmOutputFormat::Json)
        return json::Value(trimmed);
    // Without a JSON block the whole reply is parsed. In Json format a reply of " done " with no
    // block fails to parse and is stored as the string "done".
    std::string_view block = llm::extract_json_block(text).value_or(text);
    auto parsed = json::parse(block);
    if (parsed.ok())
        return std::move(parsed).value();
    base::log::error(LOG_TARGET, "[LLM] Failed to parse JSON: {} ({} chars)", parsed.error(),
                     text.size());
    return json::Value(trimmed);
}

// The output variable is set and the completion event sent only on the success path; each early
// error return leaves the node started but not completed, with the variable untouched.
Result<void, EngineError> run_llm_node(const LlmNode& n, ctxns::WorkflowContext& ctx) {
    const char* label =
        n.image_variables.empty() ? "Thinking with AI..." : "Analyzing screenshot(s) with AI...";
    ctxns::emit_node_start(ctx, n.id, label);
    ctxns::emit_thinking(ctx, n.description);

    std::string prompt = ctxns::render_template(ctx, n.prompt);
    // Prompts and replies carry the screen's tree and the patient's data: only their sizes are
    // logged.
    base::log::info(LOG_TARGET, "[LLM node={}] Resolved prompt ({} chars)", n.id, prompt.size());
    if (n.system_prompt)
        base::log::debug(LOG_TARGET, "[LLM node={}] System prompt: {}", n.id, *n.system_prompt);

    std::vector<std::string> images;
    if (n.image_variables.empty()) {
        base::log::info(LOG_TARGET, "[LLM node={}] Text-only call (format={})", n.id,
                        format_name(n.format));
    } else {
        // All image variables are resolved before a provider is created, so a missing one fails
        // the node before any paid call. Images keep the order of image_variables.
        for (const auto& name : n.image_variables) {
            auto text = ctxns::value_to_text(ctx, name);
            if (!text)
                return err(EngineError::VariableError(
                    fmt::format("Image variable '{}' not found in context", name)));
            base::log::info(LOG_TARGET, "[LLM node={}] Image var '{}' ({} bytes b64)", n.id, name,
                            text->size());
            images.push_back(std::move(*text));
        }
        ctxns::emit_thinking(
            ctx,
            fmt::format("Sending {} screenshot(s) to AI for visual analysis...", images.size()));
    }

    auto provider = llm::create_llm_provider();
    if (!provider.ok())
        return err(EngineError::LlmFailed(std::move(provider).error()));
    // Name and model are copied into strings of their own because the cost record needs them after
    // the call.
    const std::string provider_name(provider.value()->name());
    const std::string model(provider.value()->model());

    // Only a call with exactly one image gets the 8192 limit; a text-only call and one with two or
    // more images get 32768.
    const std::uint32_t max_tokens = images.size() == 1 ? 8192 : 32768;
    auto request = images.empty() ? llm::new_llm_request(n.system_prompt, prompt, max_tokens)
                                  : llm::new_llm_request_with_images(n.system_prompt, prompt,
                                                                     images, max_tokens);
    // The schema is sent whatever n.format says: a PlainText node with a schema asks the model for
    // JSON but stores the reply as text.
    if (n.response_schema)
        request.generation_config = json::Value(json::Object{
            {"responseJsonSchema", *n.response_schema},
            {"responseMimeType", json::Value("application/json")},
        });

    // A cancel abandons the call at once instead of waiting for the model.
    request.cancelled = [flag = ctx.cancelled] { return flag && flag->load(); };
    // The request is moved into the call, so everything it needs, the cancel check included, must
    // be set before this line.
    auto reply = provider.value()->complete(std::move(request));
    if (!reply.ok()) {
        // An abandoned call comes back as an error, so the cancel flag is what tells a user's
        // cancel from a model failure. The flag is not looked at after a successful reply, which
        // is still counted and stored.
        if (ctx.is_cancelled())
            return err(EngineError::PromptCancelled());
        return err(EngineError::LlmFailed(std::move(reply).error()));
    }
    const auto& response = reply.value();

    // Usage is added before the reply is parsed, so a call whose JSON turns out to be malformed
    // still counts towards the run's totals.
    ctx.usage.llm_input_tokens += response.usage.input_tokens;
    ctx.usage.llm_output_tokens += response.usage.output_tokens;
    ctx.usage.llm_cost_usd += response.usage.cost_usd;
    ctx.usage.llm_calls += 1;
    // Every provider name other than "anthropic" is booked under Google, so adding a provider
    // means extending this choice too.
    cost::record_cost(
        ctx.app, cost::CostService::WorkflowLlm,
        provider_name == "anthropic" ? cost::CostProvider::Anthropic : cost::CostProvider::Google,
        model, ctx.appointment_id, response.usage,
        json::Value(json::Object{
            {"execution_id", json::Value(ctx.execution_id)},
            {"node_id", json::Value(n.id)},
            {"workflow_id", json::Value(ctx.workflow_id)},
        }));

    base::log::info(LOG_TARGET, "[LLM node={}] Raw response ({} chars)", n.id,
                    response.text.size());
    json::Value value = parse_llm_json(response.text, n.format);
    base::log::info(LOG_TARGET, "[LLM node={}] Parsed value (format={})", n.id,
                    format_name(n.format));
    base::log::debug(LOG_TARGET, "[LLM node={}] Parsed value (format={}): {}", n.id,
                     format_name(n.format), ctxns::value_shape(value));
    // The value is moved away here, so the log lines that describe it have to come first.
    ctxns::set_variable(ctx, n.output_variable, std::move(value));

    ctxns::emit_thinking(ctx, fmt::format("Analysis complete, stored as '{}'", n.output_variable));
    ctxns::emit_node_complete(ctx, n.id, label);
    return {};
}

}  // namespace kelm::workflow::engine
