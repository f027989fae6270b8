/*
 * Converts workflow records to JSON values or text and reads model replies back, using the field
 * descriptions that the header gives through describe_json. Both decoders turn a decoding error
 * into plain text, so their callers handle no JSON error type.
 */
#include "workflow/model_json.hpp"

#include <fmt/format.h>

#include "base/json/decode.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace kelm::workflow {

namespace json = base::json;

std::string compact_json(const json::Value& value) {
    std::string out;
    json::Writer(out).value(value);
    return out;
}

json::Value to_json(const WorkflowVariable& v) {
    return json::to_value(v);
}

json::Value to_json(const WorkflowSummary& s) {
    return json::to_value(s);
}

std::string variables_to_json_text(const std::vector<WorkflowVariable>& definitions) {
    return json::to_text(definitions);
}

std::optional<std::string> IntentResponse::workflow_id() const {
    // An id of another JSON type, such as the number 7, still decodes as part of the reply but
    // gives nothing here, just as an absent id does.
    if (workflow_id_value)
        if (const auto* s = workflow_id_value->as_string())
            return *s;
    return std::nullopt;
}

Result<IntentResponse, std::string> decode_intent_response(std::string_view text) {
    auto r = json::from_text<IntentResponse>(text);
    if (!r.ok())
        return err(r.error().to_string());
    return std::move(r).value();
}

Result<std::map<std::string, std::string>, std::string> decode_text_map(std::string_view text) {
    auto r = json::from_text<std::map<std::string, std::string>>(text);
    if (!r.ok())
        return err(r.error().to_string());
    return std::move(r).value();
}

}  // namespace kelm::workflow
