// The Anthropic back end: one Messages API POST per call with the fixed model, thinking disabled
// and no generation configuration; the reply is the first text block. The key travels only in
// the x-api-key header and is never logged.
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

namespace kelm::llm::providers::anthropic {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::llm::providers::anthropic";
inline constexpr std::string_view PROVIDER_NAME = "anthropic";
// Sent in each request, and also the answer of model(). The two prices below are applied whatever
// model the service reports, so a change of model has to bring its prices along.
inline constexpr std::string_view MODEL = "claude-sonnet-4-6";
// The value of the anthropic-version header, which settles the form of the request and the answer;
// the records below must match it.
inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
// Dollars per million tokens: 1,000 input tokens cost 0.003, and 1,000 output tokens 0.015.
inline constexpr double CLAUDE_INPUT_USD_PER_MTOK = 3.0;
inline constexpr double CLAUDE_OUTPUT_USD_PER_MTOK = 15.0;

namespace json = base::json;

// ---- wire records ------------------------------------------------------------------------------

struct ClaudeImageSource {
    // image_blocks fills in only data, so these two defaults are what the service is told of each
    // image. An image in another format would need its own media_type.
    std::string type = "base64";
    std::string media_type = "image/png";
    std::string data;
};
// Ties each member to its JSON name. The name texts are the service's wire format, so a C++ member
// can be renamed freely but its text cannot.
constexpr auto describe_json(json::For<ClaudeImageSource>) {
    using S = ClaudeImageSource;
    return json::record<S>("ClaudeImageSource", json::field("type", &S::type),
                           json::field("media_type", &S::media_type),
                           json::field("data", &S::data));
}

// Has no type member of its own: the tag is written by the description of the variant, which knows
// which alternative is held.
struct ClaudeImageBlock {
    ClaudeImageSource source;
};
struct ClaudeTextBlock {
    std::string text;
};
using ClaudeContentBlock = std::variant<ClaudeImageBlock, ClaudeTextBlock>;
// The "type" member tells the alternatives apart: a text block is written as
// {"type":"text","text":"Hi"}, an image block as {"type":"image","source":{...}}. messages_for_log
// looks for these same "text" and "source" members, so a changed name here must be changed there
// too, or the content would reach the log.
constexpr auto describe_json(json::For<ClaudeContentBlock>) {
    return json::tagged<ClaudeContentBlock>(
        "ClaudeContentBlock", "type",
        json::variant<ClaudeImageBlock>("Image", "image",
                                        json::field("source", &ClaudeImageBlock::source)),
        json::variant<ClaudeTextBlock>("Text", "text",
                                       json::field("text", &ClaudeTextBlock::text)));
}

// One turn of the conversation. build_request makes a single one with the role "user"; the system
// text is not a turn and goes into ClaudeRequest instead.
struct ClaudeMessage {
    std::string role;
    std::vector<ClaudeContentBlock> content;
};
constexpr auto describe_json(json::For<ClaudeMessage>) {
    return json::record<ClaudeMessage>("ClaudeMessage", json::field("role", &ClaudeMessage::role),
                                       json::field("content", &ClaudeMessage::content));
}

// build_request leaves this default alone, so each request says outright that thinking is
// disabled. That fits the answer's records, which can read text blocks only.
struct ClaudeThinking {
    std::string type = "disabled";
};
constexpr auto describe_json(json::For<ClaudeThinking>) {
    return json::record<ClaudeThinking>("ClaudeThinking",
                                        json::field("type", &ClaudeThinking::type));
}

// The whole body of the POST. Model, token limit and messages have no usable defaults and must be
// filled in before it is written out.
struct ClaudeRequest {
    std::string model;
    std::uint32_t max_tokens = 0;
    std::vector<ClaudeMessage> messages;
    std::optional<std::string> system;
    ClaudeThinking thinking;
};
// Without a system text the "system" member is left out altogether instead of being written as
// null. The other members are written every time.
constexpr auto describe_json(json::For<ClaudeRequest>) {
    using R = ClaudeRequest;
    return json::record<R>(
        "ClaudeRequest", json::field("model", &R::model), json::field("max_tokens", &R::max_tokens),
        json::field("messages", &R::messages), json::field("system", &R::system).omit_if_absent(),
        json::field("thinking", &R::thinking));
}

struct ClaudeResponseText {
    std::string text;
};
// One kind only: a block of any other type makes the whole answer unreadable.
using ClaudeResponseContent = std::variant<ClaudeResponseText>;
// Reads {"type":"text","text":"Hi"}. To accept another kind of block, add its alternative here and
// to the variant, and then change complete, which takes the first block as text without asking.
constexpr auto describe_json(json::For<ClaudeResponseContent>) {
    return json::tagged<ClaudeResponseContent>(
        "ClaudeResponseContent", "type",
        json::variant<ClaudeResponseText>("Text", "text",
                                          json::field("text", &ClaudeResponseText::text)));
}

// The service's own counts, from which complete works out the price; nothing is counted on this
// side.
struct ClaudeUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
};
constexpr auto describe_json(json::For<ClaudeUsage>) {
    return json::record<ClaudeUsage>("ClaudeUsage",
                                     json::field("input_tokens", &ClaudeUsage::input_tokens),
                                     json::field("output_tokens", &ClaudeUsage::output_tokens));
}

// The part of the answer that is decoded. An empty content list can still be read, and complete
// turns it into an error of its own.
struct ClaudeResponse {
    std::string id;
    std::vector<ClaudeResponseContent> content;
    std::string model;
    // Kept optional so that an answer without a reason can be told from one with an empty reason;
    // the log shows the first as None.
    std::optional<std::string> stop_reason;
    ClaudeUsage usage;
};
constexpr auto describe_json(json::For<ClaudeResponse>) {
    using R = ClaudeResponse;
    return json::record<R>("ClaudeResponse", json::field("id", &R::id),
                           json::field("content", &R::content), json::field("model", &R::model),
                           json::field("stop_reason", &R::stop_reason),
                           json::field("usage", &R::usage));
}

// ---- the back end ------------------------------------------------------------------------------

// One image block per image, in order.
std::vector<ClaudeContentBlock> image_blocks(std::vector<std::string> images);
// Takes the request by value and empties it, so that long prompts and images are moved. It carries
// over the prompt, images, system text and token limit; tools, safety settings, cached content and
// the cancel check are left behind.
ClaudeRequest build_request(LlmRequest request);
// The messages of the body with each image's data replaced by its length.
json::Value messages_for_log(const ClaudeRequest& body);
// The outgoing-request log record; never holds the key.
json::Value request_log_view(const ClaudeRequest& body, std::string_view url);
// Info: the model and the body's size; debug: the record, which holds the prompt.
void log_request(const ClaudeRequest& body, std::string_view url, std::size_t wire_bytes);

// Adds the Messages API's request and answer forms to ServiceProvider, which is given the key and
// the client. It has no fields of its own, and complete works on local values, so one object can
// serve several threads.
class AnthropicProvider final : public ServiceProvider {
  public:
    AnthropicProvider(std::string api_key, std::shared_ptr<const net::http::Client> client);

    // Fails with the error of send, with a parse failure, or with "No text content in response"
    // when the answer's content list is empty.
    Result<LlmResponse, std::string> complete(LlmRequest request) const override;
    // This view and the one below point at constants, so they stay valid after the provider is
    // gone.
    std::string_view name() const override { return PROVIDER_NAME; }
    std::string_view model() const override { return MODEL; }
};

}  // namespace kelm::llm::providers::anthropic
