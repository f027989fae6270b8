/*
 * Sends one trimmed transcript to a language model and returns the JSON value found in its reply.
 * Control runs in a fixed order: refuse an empty transcript, create the provider, build and send
 * the request, record the cost, then extract and parse the JSON. Each failure ends the call with
 * an error text. Only JSON syntax is checked here, so a reply with the wrong keys still succeeds
 * and is met later by the record readers of model.hpp.
 */
#include "workflow/perio/parse.hpp"

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "cost/mod.hpp"
#include "workflow/perio/prompt.hpp"
#include "workflow/perio/schema.hpp"

namespace kelm::workflow::perio {

// The token limit here is the same constant that new_llm_request receives below; change the
// constant rather than one of its uses, or the two limits differ within one request.
base::json::Value perio_generation_config() {
    return base::json::Object{
        {"maxOutputTokens", PERIO_MAX_TOKENS},
        {"responseJsonSchema", perio_schema::perio_response_schema()},
        {"responseMimeType", "application/json"},
    };
}

Result<base::json::Value, std::string> parse_perio_transcript(
    const shell::AppHandle& app, std::string_view transcript,
    std::optional<std::string> appointment_id) {
    // Trimming first makes a transcript of whitespace alone count as empty, and it is refused
    // before a provider is created or anything is spent.
    const std::string_view trimmed = base::text::trim(transcript);
    if (trimmed.empty())
        return err("transcript is empty");

    KELM_TRY(auto provider, llm::create_llm_provider());

    llm::LlmRequest request =
        llm::new_llm_request(PERIO_SYSTEM_PROMPT, perio_user_prompt(trimmed), PERIO_MAX_TOKENS);
    // Has to be set before the request is moved into complete(); after that the local object must
    // not be relied on.
    request.generation_config = perio_generation_config();

    const std::string backend(provider->name());
    const std::string model(provider->model());
    auto reply = provider->complete(std::move(request));
    // A failed call returns before record_cost, so it leaves no cost event.
    if (!reply.ok())
        return err(fmt::format("LLM call failed: {}", reply.error()));
    // A reference into `reply`, as are the text views taken from it below, so `reply` must stay
    // alive and unchanged until parsing is done.
    const llm::LlmResponse& response = reply.value();

    base::log::info(PARSE_LOG_TARGET, "parse_perio_transcript raw LLM output ({} chars)",
                    response.text.size());

    // Stands ahead of the JSON parsing so that an unusable answer is still recorded with its
    // usage. This is the last use of appointment_id, which is why it can be moved.
    cost::record_cost(
        app, cost::CostService::WorkflowLlm, cost::provider_for(backend), model,
        std::move(appointment_id), response.usage,
        base::json::Object{{"phase", "parse"}, {"workflow_id", "system-perio-charting"}});

    const std::string_view answer = base::text::trim(response.text);
    // When no JSON block is extracted, the whole trimmed answer is parsed instead, so a reply that
    // is bare JSON needs no special case.
    const std::string_view chosen = llm::extract_json_block(answer).value_or(answer);
    auto value = base::json::parse(chosen);
    // The reply may echo the dictation (a service that echoes its request does): its text stays
    // in the debug log above, out of the page's error.
    if (!value.ok())
        return err(fmt::format("LLM returned non-JSON output: {} (a reply of {} bytes)",
                               value.error().to_string(), answer.size()));
    return std::move(value).value();
}

}  // namespace kelm::workflow::perio
