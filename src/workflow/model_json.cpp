#include "workflow/model_json.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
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
    return json::Object{
        {"name", v.name},
        {"description", v.description},
        {"required", v.required},
        {"default_value", json::Value(v.default_value)},
    };
}

json::Value to_json(const WorkflowSummary& s) {
    json::Array patterns(s.trigger_patterns.begin(), s.trigger_patterns.end());
    return json::Object{
        {"id", s.id},
        {"name", s.name},
        {"description", s.description},
        {"trigger_patterns", std::move(patterns)},
        {"step_count", s.step_count},
        {"variable_count", s.variable_count},
        {"success_count", s.success_count},
        {"failure_count", s.failure_count},
        {"requires_note_template", s.requires_note_template},
    };
}

std::string variables_to_json_text(const std::vector<WorkflowVariable>& definitions) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& d : definitions) {
        w.begin_object();
        w.key("name");
        w.string(d.name);
        w.key("description");
        w.string(d.description);
        w.key("required");
        w.boolean(d.required);
        w.key("default_value");
        if (d.default_value)
            w.string(*d.default_value);
        else
            w.null();
        w.end_object();
    }
    w.end_array();
    return out;
}

Result<IntentResponse, std::string> decode_intent_response(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok())
        return err(parsed.error().to_string());
    const auto* object = parsed.value().as_object();
    if (!object)
        return err(
            json::invalid_type(json::found(parsed.value()), "struct IntentResponse").to_string());
    IntentResponse r;
    if (const auto* id = object->get("workflow_id")) {
        r.workflow_id_value = *id;
        if (const auto* s = id->as_string())
            r.workflow_id = *s;
    }
    if (const auto* c = object->get("confidence"); c && !c->is_null()) {
        auto d = c->as_f64();
        if (!d)
            return err(json::invalid_type(json::found(*c), "f32").to_string());
        r.confidence = static_cast<float>(*d);
    }
    return r;
}

Result<std::map<std::string, std::string>, std::string> decode_text_map(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok())
        return err(parsed.error().to_string());
    const auto* object = parsed.value().as_object();
    if (!object)
        return err(json::invalid_type(json::found(parsed.value()), "a map").to_string());
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : *object) {
        const auto* s = value.as_string();
        if (!s)
            return err(json::invalid_type(json::found(value), "a string").to_string());
        out.emplace(key, *s);
    }
    return out;
}

std::string format_text_map(const std::map<std::string, std::string>& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first)
            out += ", ";
        first = false;
        out += json::quote_debug(k);
        out += ": ";
        out += json::quote_debug(v);
    }
    out += "}";
    return out;
}

}  // namespace kelm::workflow
