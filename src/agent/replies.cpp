/*
 * Cuts the JSON object out of a model reply and decodes it into the record the caller wants. The
 * three public parsers share parse_reply and differ only in the type and in the words used in the
 * error text.
 */
#include "agent/replies.hpp"

#include <fmt/format.h>

namespace kelm::agent::vision {

std::optional<std::string_view> extract_json_object(std::string_view reply) {
    const auto first = reply.find('{');
    const auto last = reply.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first)
        return std::nullopt;
    // The +1 keeps the closing brace: in "ok {a} x" the braces sit at 3 and 5, so three characters
    // are taken. The view still points into reply.
    return reply.substr(first, last - first + 1);
}

namespace {

template <typename T>
Result<T, AppError> parse_reply(std::string_view reply, std::string_view what) {
    // Drops Markdown fences and chatter around the object, which the decoder would otherwise meet.
    const auto object = extract_json_object(reply);
    if (!object)
        return err(AppError::VlmApi("No JSON found in response"));
    auto r = base::json::from_text<T>(*object);
    if (!r)
        return err(AppError::VlmApi(fmt::format("Failed to parse {}: {}", what, r.error())));
    return std::move(*r);
}

}  // namespace

Result<VLMResponse, AppError> parse_vlm_response(std::string_view reply) {
    return parse_reply<VLMResponse>(reply, "VLM response");
}

Result<TaskAnalysis, AppError> parse_task_analysis(std::string_view reply) {
    return parse_reply<TaskAnalysis>(reply, "task analysis");
}

Result<ElementLocation, AppError> parse_element_location(std::string_view reply) {
    return parse_reply<ElementLocation>(reply, "element location");
}

}  // namespace kelm::agent::vision
