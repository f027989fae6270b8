// The Gemini back end: one generateContent POST per call, the key in the URL's query only (the
// URL is never logged and never part of an error text), and the JSON records of that exchange
// in the service's own camelCase. A caller steers the output through the request's generation
// configuration, which is sent exactly as read, or replaced by {"maxOutputTokens": max_tokens}
// when absent or unreadable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/describe.hpp"
#include "base/json/value.hpp"
#include "llm/mod.hpp"
#include "llm/service_provider.hpp"
#include "net/http/client.hpp"

namespace kelm::llm::providers::google {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::llm::providers::google";
inline constexpr std::string_view PROVIDER_NAME = "google";
inline constexpr std::string_view MODEL = "gemini-2.5-pro";
inline constexpr double GEMINI_INPUT_USD_PER_MTOK = 1.25;
inline constexpr double GEMINI_OUTPUT_USD_PER_MTOK = 10.0;

namespace json = base::json;

// ---- wire records ------------------------------------------------------------------------------

struct GeminiBlob {
    std::string mime_type;
    std::string data;
};
constexpr auto describe_json(json::For<GeminiBlob>) {
    return json::record<GeminiBlob>("GeminiBlob", json::field("mimeType", &GeminiBlob::mime_type),
                                    json::field("data", &GeminiBlob::data));
}

struct GeminiTextPart {
    std::string text;
};
constexpr auto describe_json(json::For<GeminiTextPart>) {
    return json::record<GeminiTextPart>("Text", json::field("text", &GeminiTextPart::text));
}

struct GeminiInlineDataPart {
    GeminiBlob inline_data;
};
constexpr auto describe_json(json::For<GeminiInlineDataPart>) {
    return json::record<GeminiInlineDataPart>(
        "InlineData", json::field("inlineData", &GeminiInlineDataPart::inline_data));
}

// No tag member: the shape is told by its key, text first.
using GeminiPart = std::variant<GeminiTextPart, GeminiInlineDataPart>;
constexpr auto describe_json(json::For<GeminiPart>) {
    return json::untagged<GeminiPart, GeminiTextPart, GeminiInlineDataPart>("GeminiPart");
}

struct GeminiContent {
    std::string role;
    std::vector<GeminiPart> parts;
};
constexpr auto describe_json(json::For<GeminiContent>) {
    return json::record<GeminiContent>("GeminiContent", json::field("role", &GeminiContent::role),
                                       json::field("parts", &GeminiContent::parts));
}

struct GeminiThinkingConfig {
    std::string thinking_level;
};
constexpr auto describe_json(json::For<GeminiThinkingConfig>) {
    return json::record<GeminiThinkingConfig>(
        "GeminiThinkingConfig",
        json::field("thinkingLevel", &GeminiThinkingConfig::thinking_level));
}

struct GeminiGenerationConfig {
    std::optional<std::uint32_t> max_output_tokens;
    std::optional<float> temperature;
    std::optional<float> top_p;
    std::optional<std::uint32_t> top_k;
    std::optional<std::string> response_mime_type;
    std::optional<json::Value> response_schema;
    std::optional<json::Value> response_json_schema;
    std::optional<GeminiThinkingConfig> thinking_config;
};
constexpr auto describe_json(json::For<GeminiGenerationConfig>) {
    using C = GeminiGenerationConfig;
    return json::record<C>(
        "GeminiGenerationConfig",
        json::field("maxOutputTokens", &C::max_output_tokens).omit_if_absent(),
        json::field("temperature", &C::temperature).omit_if_absent(),
        json::field("topP", &C::top_p).omit_if_absent(),
        json::field("topK", &C::top_k).omit_if_absent(),
        json::field("responseMimeType", &C::response_mime_type).omit_if_absent(),
        json::field("responseSchema", &C::response_schema).omit_if_absent(),
        json::field("responseJsonSchema", &C::response_json_schema).omit_if_absent(),
        json::field("thinkingConfig", &C::thinking_config).omit_if_absent());
}

struct GeminiRequest {
    std::vector<GeminiContent> contents;
    std::optional<json::Value> tools;
    std::optional<json::Value> tool_config;
    std::optional<json::Value> safety_settings;
    std::optional<GeminiContent> system_instruction;
    std::optional<GeminiGenerationConfig> generation_config;
    std::optional<std::string> cached_content;
};
constexpr auto describe_json(json::For<GeminiRequest>) {
    using R = GeminiRequest;
    return json::record<R>(
        "GeminiRequest", json::field("contents", &R::contents),
        json::field("tools", &R::tools).omit_if_absent(),
        json::field("toolConfig", &R::tool_config).omit_if_absent(),
        json::field("safetySettings", &R::safety_settings).omit_if_absent(),
        json::field("systemInstruction", &R::system_instruction).omit_if_absent(),
        json::field("generationConfig", &R::generation_config).omit_if_absent(),
        json::field("cachedContent", &R::cached_content).omit_if_absent());
}

struct GeminiUsageMetadata {
    std::uint32_t prompt_token_count = 0;
    std::uint32_t candidates_token_count = 0;
    std::uint32_t total_token_count = 0;
};
constexpr auto describe_json(json::For<GeminiUsageMetadata>) {
    using U = GeminiUsageMetadata;
    return json::record<U>("GeminiUsageMetadata",
                           json::field("promptTokenCount", &U::prompt_token_count),
                           json::field("candidatesTokenCount", &U::candidates_token_count),
                           json::field("totalTokenCount", &U::total_token_count));
}

struct GeminiCandidate {
    GeminiContent content;
    std::optional<std::string> finish_reason;
};
constexpr auto describe_json(json::For<GeminiCandidate>) {
    return json::record<GeminiCandidate>(
        "GeminiCandidate", json::field("content", &GeminiCandidate::content),
        json::field("finishReason", &GeminiCandidate::finish_reason));
}

struct GeminiResponse {
    std::optional<std::vector<GeminiCandidate>> candidates;
    std::optional<GeminiUsageMetadata> usage_metadata;
};
constexpr auto describe_json(json::For<GeminiResponse>) {
    return json::record<GeminiResponse>(
        "GeminiResponse", json::field("candidates", &GeminiResponse::candidates),
        json::field("usageMetadata", &GeminiResponse::usage_metadata));
}

// ---- the back end ------------------------------------------------------------------------------

// The configuration a call sends: the caller's, read as a GeminiGenerationConfig, or the
// default {"maxOutputTokens": max_tokens} when it is absent or does not read.
GeminiGenerationConfig settle_generation_config(const std::optional<json::Value>& given,
                                                std::uint32_t max_tokens);
// The request body of one call.
GeminiRequest build_request(LlmRequest request);
// What the outgoing-request log line shows: the URL without the key, the model, and the
// request with image data replaced by its length.
json::Value request_log_view(const GeminiRequest& body, std::string_view api_base);

class GoogleProvider final : public ServiceProvider {
  public:
    GoogleProvider(std::string api_key, std::shared_ptr<const net::http::Client> client);

    Result<LlmResponse, std::string> complete(LlmRequest request) const override;
    std::string_view name() const override { return PROVIDER_NAME; }
    std::string_view model() const override { return MODEL; }
};

}  // namespace kelm::llm::providers::google
