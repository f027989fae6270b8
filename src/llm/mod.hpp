// The language-model provider interface and its call records. Every model call of the program
// goes through an LlmProvider made by create_llm_provider: build a request, optionally set its
// generation configuration, call complete() from a worker thread, and get the reply text with
// its token usage and price, or an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace kelm::llm {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::llm";
// The failure of a call that was abandoned while it ran.
inline constexpr std::string_view CALL_CANCELLED = "Request cancelled";

struct LlmRequest {
    std::string prompt;
    // PNG images as standard Base64 without a data-URL prefix, in the order the model sees them.
    std::vector<std::string> images;
    std::optional<std::string> system;
    std::optional<std::string> cached_content;
    std::optional<base::json::Value> tools;
    std::optional<base::json::Value> tool_config;
    std::optional<base::json::Value> safety_settings;
    // A Gemini generation configuration; the Anthropic back end ignores it.
    std::optional<base::json::Value> generation_config;
    // Never set and never read.
    std::optional<base::json::Value> extra;
    std::uint32_t max_tokens = 0;
    // The caller's stop: while it answers false the call runs; once true, the exchange is
    // abandoned and the call fails with CALL_CANCELLED. Empty: the call cannot be abandoned.
    std::function<bool()> cancelled;
};

struct LlmUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    double cost_usd = 0.0;
};

struct LlmResponse {
    // As the back end took it from the service's answer, untrimmed.
    std::string text;
    LlmUsage usage;
};

// A back end. Immutable once made; complete() may run on any number of threads at once. It
// blocks until the exchange ends (bounded by the transport's time-outs).
class LlmProvider {
  public:
    virtual ~LlmProvider() = default;
    virtual Result<LlmResponse, std::string> complete(LlmRequest request) const = 0;
    virtual std::string_view name() const = 0;
    virtual std::string_view model() const = 0;
};

LlmRequest new_llm_request(std::optional<std::string_view> system, std::string_view prompt,
                           std::uint32_t max_tokens);
LlmRequest new_llm_request_with_images(std::optional<std::string_view> system,
                                       std::string_view prompt, std::vector<std::string> images,
                                       std::uint32_t max_tokens);

// The stretch of a model reply to be parsed as JSON, as a view into `reply`: the trimmed inside
// of the first ```json fence; else an array of two or more objects spanning from its '[' to its
// ']'; else
// the first '{' through the last '}'; else the first '[' through the last ']'; else nothing.
std::optional<std::string_view> extract_json_block(std::string_view reply);

using ProviderResult = Result<std::shared_ptr<LlmProvider>, std::string>;
using ProviderFactory = std::function<ProviderResult()>;

// The one place every caller gets a provider: a new back end of the kind LLM_PROVIDER names
// (read at every call), with its key and a new HTTPS client, unless a test has put a stand-in in
// its place. Fails with "Unsupported LLM_PROVIDER: {}", "ANTHROPIC_API_KEY not set" or
// "GEMINI_API_KEY not set".
ProviderResult create_llm_provider();

}  // namespace kelm::llm
