/*
 * Turns a request into one Gemini generateContent exchange and its answer into text, token counts
 * and a price. complete drives the work: build_request moves the request into the wire record, the
 * inherited send carries it, and the first text part of the first candidate becomes the reply. The
 * key travels in the address's query here, so it is added only to the request that is sent and not
 * to the address that is logged. Each way an answer can lack a reply is checked in turn, from the
 * outside in.
 */
#include "llm/providers/google/mod.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "llm/settings.hpp"
#include "net/http/body_reader.hpp"

namespace kelm::llm::providers::google {

namespace {

constexpr std::string_view ROLE = "user";
constexpr std::string_view IMAGE_MIME_TYPE = "image/png";

// Tells a missing reason, None, from one that is present, which appears quoted inside Some(...).
std::string finish_reason_debug(const std::optional<std::string>& reason) {
    return reason ? fmt::format("Some({})", json::quote_debug(*reason)) : "None";
}

}  // namespace

// A readable configuration is taken whole, and max_tokens is then not applied, even if the
// configuration sets no output limit. If it is absent or cannot be read, the call goes on with a
// configuration that sets max_tokens alone.
GeminiGenerationConfig settle_generation_config(const std::optional<json::Value>& given,
                                                std::uint32_t max_tokens) {
    if (given) {
        auto read = json::from_value<GeminiGenerationConfig>(*given);
        if (read.ok())
            return std::move(read).value();
    }
    GeminiGenerationConfig fallback;
    fallback.max_output_tokens = max_tokens;
    return fallback;
}

GeminiRequest build_request(LlmRequest request) {
    GeminiContent content;
    content.role = std::string(ROLE);
    // One part per image, in the order given, with the prompt after them all. The image texts are
    // moved, so request.images holds nothing useful afterwards.
    for (std::string& image : request.images)
        content.parts.emplace_back(
            GeminiInlineDataPart{GeminiBlob{std::string(IMAGE_MIME_TYPE), std::move(image)}});
    content.parts.emplace_back(GeminiTextPart{std::move(request.prompt)});

    GeminiRequest body;
    body.contents.push_back(std::move(content));
    // The system text goes into a field of its own, outside contents, so the model does not take
    // it for a turn of the conversation. Without one the field stays unset.
    if (request.system) {
        GeminiContent system;
        system.role = std::string(ROLE);
        system.parts.emplace_back(GeminiTextPart{std::move(*request.system)});
        body.system_instruction = std::move(system);
    }
    body.generation_config =
        settle_generation_config(request.generation_config, request.max_tokens);
    // These are handed on as the caller gave them, with no check on this side; a mistake in them
    // shows only in the service's answer.
    body.tools = std::move(request.tools);
    body.tool_config = std::move(request.tool_config);
    body.safety_settings = std::move(request.safety_settings);
    body.cached_content = std::move(request.cached_content);
    return body;
}

json::Value request_log_view(const GeminiRequest& body, std::string_view api_base) {
    // A separate JSON tree, so that shortening the texts and images below leaves the body to be
    // sent as it was.
    json::Value request = json::to_value(body);
    if (json::Value* contents = request.find("contents"); contents && contents->is_array()) {
        for (json::Value& content : *contents->as_array()) {
            // The walk uses the JSON names, not the C++ members. If "contents", "parts", "text",
            // "inlineData" or "data" changed in the wire records, the matching step here would
            // find nothing and the content would be logged in full.
            json::Value* parts = content.find("parts");
            if (parts == nullptr || !parts->is_array())
                continue;
            for (json::Value& part : *parts->as_array()) {
                // The prompt holds the dictation, the screen's tree or the request, which may
                // name the patient.
                if (json::Value* text = part.find("text"); text && text->is_string())
                    *text = fmt::format("<{} chars omitted>", text->as_string()->size());
                json::Value* inline_data = part.find("inlineData");
                // A part is either text or inline data, so a text part ends here.
                if (inline_data == nullptr)
                    continue;
                if (json::Value* data = inline_data->find("data"); data && data->is_string())
                    *data = fmt::format("<{} bytes base64 omitted>", data->as_string()->size());
            }
        }
    }
    json::Object view;
    // The address is put together again without the key query, because this record is written to
    // the log.
    view.insert_or_assign("google_api_url", fmt::format("{}/{}:generateContent", api_base, MODEL));
    view.insert_or_assign("model", std::string(MODEL));
    view.insert_or_assign("request", std::move(request));
    return view;
}

GoogleProvider::GoogleProvider(std::string api_key, std::shared_ptr<const net::http::Client> client)
    : ServiceProvider(std::move(api_key), std::move(client), LOG_TARGET, "[LLM Google]") {}

Result<LlmResponse, std::string> GoogleProvider::complete(LlmRequest request) const {
    // Taken out before the request is moved away; build_request does not carry the stop over.
    std::function<bool()> cancelled = std::move(request.cancelled);
    const GeminiRequest body = build_request(std::move(request));
    const std::string api_base = settings::gemini_api_base();
    // Written once, for both the logged size and the posted body.
    const std::string wire = json::to_text(body);
    base::log::info(LOG_TARGET, "[LLM Google] Outgoing request: model={}, {} bytes", MODEL,
                    wire.size());
    if (base::log::enabled(LOG_TARGET, base::log::Level::Debug))
        base::log::debug(LOG_TARGET, "[LLM Google] Outgoing request:\n{}",
                         json::to_pretty_text(request_log_view(body, api_base)));

    // Escaping would turn a line break in the key into harmless-looking %0D or %0A, and the
    // transport would send it. The test therefore has to look at the raw key, before the address
    // is built.
    if (api_key().find_first_of("\r\n") != std::string::npos)
        return err("HTTP request failed: the API key holds a line break");
    net::http::Request post;
    // The key is escaped because a character such as '&' or '+' would otherwise end it or change
    // its meaning in the query.
    post.url = fmt::format("{}/{}:generateContent?key={}", api_base, MODEL,
                           net::http::query_escape(api_key()));
    post.headers = {{"content-type", "application/json"}};
    post.body = wire;

    // The client's descriptions never carry the query, and so never the key.
    KELM_TRY(const net::http::Response answer,
             send(std::move(post), std::move(cancelled), "Failed to read response body"));
    const std::string text = net::http::body_text(answer);
    // The reply may repeat what the prompt said of the patient: only its size is logged.
    base::log::info(LOG_TARGET, "[LLM Google] Raw API response ({} bytes)", text.size());

    auto parsed = json::from_text<GeminiResponse>(text);
    if (!parsed)
        return err(parse_failure(parsed.error().to_string()));
    const GeminiResponse& response = parsed.value();
    // A missing list and an empty one get different errors, which tells the two answers apart in a
    // report. Both checks must come before front().
    if (!response.candidates)
        return err("No candidates in response");
    if (response.candidates->empty())
        return err("Empty candidates list");
    const GeminiCandidate& first = response.candidates->front();
    // Points into parsed, which lives until the end of the function, so the text is copied only
    // when it is returned.
    const std::string* reply = nullptr;
    for (const GeminiPart& part : first.content.parts) {
        // Parts of other kinds are passed over and the first text part wins; later text parts are
        // not joined to it. With the parts image, "A", "B" the reply is "A".
        if (const auto* t = std::get_if<GeminiTextPart>(&part)) {
            reply = &t->text;
            break;
        }
    }
    if (reply == nullptr)
        return err("No text content in response");

    // An answer without usage data is no error: both counts stay 0, and so does the price.
    LlmUsage usage;
    if (response.usage_metadata) {
        usage.input_tokens = response.usage_metadata->prompt_token_count;
        usage.output_tokens = response.usage_metadata->candidates_token_count;
    }
    log_reply(usage, "finish_reason", finish_reason_debug(first.finish_reason), *reply,
              first.finish_reason && *first.finish_reason == "MAX_TOKENS");
    usage.cost_usd = (static_cast<double>(usage.input_tokens) * GEMINI_INPUT_USD_PER_MTOK +
                      static_cast<double>(usage.output_tokens) * GEMINI_OUTPUT_USD_PER_MTOK) /
                     1'000'000.0;
    return LlmResponse{*reply, usage};
}

}  // namespace kelm::llm::providers::google
