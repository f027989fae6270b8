/*
 * Turns a request into one Messages API exchange and its answer into text, token counts and a
 * price. complete drives the rest: build_request moves the request into the wire record,
 * log_request notes it, the inherited send carries it, and the decoded answer gives the reply.
 * Logging works on a separate JSON tree, in which the message texts and image data are replaced by
 * their sizes. The functions share no changing state, so calls do not affect each other.
 */
#include "llm/providers/anthropic/mod.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "llm/settings.hpp"

namespace kelm::llm::providers::anthropic {

std::vector<ClaudeContentBlock> image_blocks(std::vector<std::string> images) {
    std::vector<ClaudeContentBlock> blocks;
    blocks.reserve(images.size());
    for (std::string& image : images) {
        ClaudeImageBlock block;
        // Base64 images can be large, so each text is moved into its block; the vector was taken
        // by value and is not needed afterwards.
        block.source.data = std::move(image);
        blocks.emplace_back(std::move(block));
    }
    return blocks;
}

ClaudeRequest build_request(LlmRequest request) {
    ClaudeMessage message;
    message.role = "user";
    // The assignment sets the whole content, so the images must come first and the prompt is
    // appended after them. Two images and a prompt give three blocks, and no images give the
    // prompt alone.
    message.content = image_blocks(std::move(request.images));
    message.content.emplace_back(ClaudeTextBlock{std::move(request.prompt)});

    ClaudeRequest body;
    body.model = std::string(MODEL);
    body.max_tokens = request.max_tokens;
    body.messages.push_back(std::move(message));
    body.system = std::move(request.system);
    return body;
}

json::Value messages_for_log(const ClaudeRequest& body) {
    // The edits below change this new tree only; the body that is sent keeps its prompt and
    // images.
    json::Value messages = json::to_value(body.messages);
    for (json::Value& message : *messages.as_array()) {
        json::Value* content = message.find("content");
        if (content == nullptr || !content->is_array())
            continue;
        for (json::Value& block : *content->as_array()) {
            // The prompt holds the dictation, the screen's tree or the request, which may name
            // the patient.
            if (json::Value* text = block.find("text"); text && text->is_string())
                *text = fmt::format("<{} chars omitted>", text->as_string()->size());
            json::Value* source = block.find("source");
            // Text blocks have no source, so they are finished at this point; only image blocks go
            // on to have their data replaced.
            if (source == nullptr)
                continue;
            if (json::Value* data = source->find("data"); data && data->is_string())
                *data = fmt::format("<{} bytes base64 omitted>", data->as_string()->size());
        }
    }
    return messages;
}

// The record combines what travels in different places: the address and the version header stand
// beside the members of the body. The key is no parameter, so it cannot get in here.
json::Value request_log_view(const ClaudeRequest& body, std::string_view url) {
    json::Object view;
    view.insert_or_assign("anthropic_api_url", std::string(url));
    view.insert_or_assign("anthropic_version", std::string(ANTHROPIC_VERSION));
    view.insert_or_assign("max_tokens", body.max_tokens);
    view.insert_or_assign("messages", messages_for_log(body));
    view.insert_or_assign("model", body.model);
    view.insert_or_assign("system", json::Value(body.system));
    view.insert_or_assign("thinking", json::to_value(body.thinking));
    return view;
}

void log_request(const ClaudeRequest& body, std::string_view url, std::size_t wire_bytes) {
    base::log::info(LOG_TARGET, "[LLM] Outgoing request: model={}, {} bytes", body.model,
                    wire_bytes);
    // The level is tested first because the record copies the whole body, images included, into a
    // JSON tree before it is shortened. With debug logging off, that work is skipped.
    if (base::log::enabled(LOG_TARGET, base::log::Level::Debug))
        base::log::debug(LOG_TARGET, "[LLM] Outgoing request:\n{}",
                         json::to_pretty_text(request_log_view(body, url)));
}

AnthropicProvider::AnthropicProvider(std::string api_key,
                                     std::shared_ptr<const net::http::Client> client)
    : ServiceProvider(std::move(api_key), std::move(client), LOG_TARGET, "[LLM]") {}

Result<LlmResponse, std::string> AnthropicProvider::complete(LlmRequest request) const {
    // The stop must be taken out before the request is moved into build_request, whose wire record
    // has no place for it; otherwise the call could not be abandoned.
    std::function<bool()> cancelled = std::move(request.cancelled);
    const ClaudeRequest body = build_request(std::move(request));
    const std::string url = settings::anthropic_messages_url();
    // The body is written out once, so the size in the log is that of the very text that is
    // posted.
    const std::string wire = json::to_text(body);
    log_request(body, url, wire.size());

    net::http::Request post;
    post.url = url;
    post.headers = {{"x-api-key", api_key()},
                    {"anthropic-version", std::string(ANTHROPIC_VERSION)},
                    {"content-type", "application/json"}};
    post.body = wire;

    // A key with a line break is refused by the transport before anything is sent.
    KELM_TRY(const net::http::Response answer,
             send(std::move(post), std::move(cancelled), "Failed to parse response"));
    auto parsed = json::from_text<ClaudeResponse>(answer.body);
    if (!parsed)
        return err(parse_failure(parsed.error().to_string()));
    const ClaudeResponse& response = parsed.value();
    // This check must come before front(), which is undefined on an empty vector. The get after it
    // fits because the variant has a single alternative.
    if (response.content.empty())
        return err("No text content in response");
    const std::string& reply = std::get<ClaudeResponseText>(response.content.front()).text;

    // The prices are per million tokens, hence the division: 2,000 input and 500 output tokens
    // give (500 * 15 + 2,000 * 3) / 1,000,000 = 0.0135 dollars.
    const LlmUsage usage{
        response.usage.input_tokens, response.usage.output_tokens,
        (static_cast<double>(response.usage.output_tokens) * CLAUDE_OUTPUT_USD_PER_MTOK +
         static_cast<double>(response.usage.input_tokens) * CLAUDE_INPUT_USD_PER_MTOK) /
            1'000'000.0};
    // The last argument is true when the model stopped at the token limit. Such a cut reply is
    // still answered as a success, so a caller that needs complete JSON must be ready for a broken
    // end.
    log_reply(usage, "stop_reason",
              response.stop_reason
                  ? fmt::format("Some({})", json::quote_debug(*response.stop_reason))
                  : std::string("None"),
              reply, response.stop_reason && *response.stop_reason == "max_tokens");
    return LlmResponse{reply, usage};
}

}  // namespace kelm::llm::providers::anthropic
