/*
 * Builds a run's context and gives access to its variables. Values enter through the two setters;
 * the getters find them by name and turn them into text, a list or a count without changing what
 * is stored. Two functions put values into other things: render_template fills text straight from
 * the context, while resolve_step_value works from a plain text map of the kind text_variables
 * makes, so it needs no context.
 */
#include "workflow/context.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>

#include "base/clock.hpp"
#include "base/json/debug.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"
#include "workflow/model_json.hpp"

namespace kelm::workflow::context {

namespace json = base::json;

WorkflowContext make_context(std::int64_t target_hwnd, shell::AppHandle app,
                             std::string workflow_id, std::string execution_id,
                             ReplyReceiver reply_rx, std::uint64_t total_nodes) {
    // The values are matched to fields by position, so this list must follow the order of the
    // struct's declaration. Fields after total_nodes take their defaults, among them a fresh
    // cancel flag and a fresh awaiting-answer flag for each run.
    WorkflowContext ctx{std::move(app),
                        std::move(workflow_id),
                        std::move(execution_id),
                        std::nullopt,
                        {},
                        std::move(reply_rx),
                        target_hwnd,
                        0,
                        total_nodes};
    return ctx;
}

// Returns a view into the map, not a copy: setting the same name again changes what the pointer
// shows.
const json::Value* get_variable(const WorkflowContext& ctx, std::string_view name) {
    auto it = ctx.variables.find(std::string(name));
    return it == ctx.variables.end() ? nullptr : &it->second;
}

namespace {

// Labels the plain values and leaves texts and containers to value_shape, so their content does
// not reach the log.
std::string summarize(const json::Value& v) {
    if (v.is_null())
        return "Null";
    if (auto b = v.as_bool())
        return fmt::format("Bool: {}", *b);
    if (v.is_number())
        return fmt::format("Number: {}", compact_json(v));
    return value_shape(v);
}

}  // namespace

std::string value_shape(const json::Value& v) {
    if (const auto* s = v.as_string())
        return fmt::format("String({} chars)", s->size());
    if (const auto* a = v.as_array())
        return fmt::format("Array({} items)", a->size());
    if (v.is_object())
        return fmt::format("Object({} keys)", v.size());
    return compact_json(v);
}

void set_variable(WorkflowContext& ctx, std::string_view name, json::Value value) {
    // Must come before the store, which moves the value away.
    base::log::debug(LOG_TARGET, "[ctx.set] '{}' = {}", name, summarize(value));
    ctx.variables.insert_or_assign(std::string(name), std::move(value));
}

void set_variables(WorkflowContext& ctx, TextMap values) {
    // The map was passed by value, so its texts can be moved out; its keys are const and are
    // copied.
    for (auto& [name, text] : values)
        ctx.variables.insert_or_assign(name, json::Value(std::move(text)));
}

// A string is returned bare, because its JSON form would carry quotes and escapes.
std::string value_text(const json::Value& value) {
    if (const auto* s = value.as_string())
        return *s;
    return compact_json(value);
}

// Only an absent variable gives nullopt; a stored null gives the text "null".
std::optional<std::string> value_to_text(const WorkflowContext& ctx, std::string_view name) {
    const auto* v = get_variable(ctx, name);
    if (!v)
        return std::nullopt;
    return value_text(*v);
}

// The caller gets a list of its own, so changing the variable while going through the items does
// not disturb them. Unlike the count in a condition, an absent variable is an error here.
Result<std::vector<json::Value>, std::string> get_list_variable(const WorkflowContext& ctx,
                                                                std::string_view name) {
    const auto* v = get_variable(ctx, name);
    if (!v)
        return err(fmt::format("Variable '{}' not found", name));
    if (const auto* a = v->as_array())
        return *a;
    if (const auto* s = v->as_string()) {
        auto parsed = json::parse(*s);
        if (parsed.ok())
            if (auto* a = parsed.value().as_array())
                return std::move(*a);
        // Malformed JSON and valid JSON of another type, such as an object, end in the same
        // message.
        return err(fmt::format("Variable '{}' is a string but not a JSON array", name));
    }
    return err(fmt::format("Variable '{}' is not a list: {}", name, json::debug_form(*v)));
}

// Zero is accepted. As text, "7" and "+7" give 7, while "-7", " 7", "7.5" and the empty text are
// errors.
Result<std::uint64_t, std::string> get_count_variable(const WorkflowContext& ctx,
                                                      std::string_view name) {
    const auto* v = get_variable(ctx, name);
    if (!v)
        return err(fmt::format("Variable '{}' not found", name));
    if (v->is_number()) {
        if (auto n = v->as_u64(); n && v->is_integer())
            return *n;
        return err(fmt::format("Variable '{}' is not a positive integer", name));
    }
    if (const auto* s = v->as_string()) {
        std::string_view digits = *s;
        // std::from_chars does not accept a plus sign, so one is dropped by hand; a second one
        // fails the digit test below.
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        std::uint64_t n = 0;
        const auto* end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, n);
        bool all_digits = !digits.empty() && digits.front() >= '0' && digits.front() <= '9';
        // The error code catches numbers above the 64-bit range, and the end pointer catches
        // trailing characters as in "12a".
        if (!all_digits || ec != std::errc() || ptr != end)
            return err(fmt::format("Variable '{}' cannot be parsed as integer: '{}'", name,
                                   json::escape_controls(*s)));
        return n;
    }
    return err(fmt::format("Variable '{}' is not a number: {}", name, json::debug_form(*v)));
}

std::string format_local_time(std::chrono::system_clock::time_point t, const char* pattern) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    // The two platform functions take the same arguments in opposite order.
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit into the buffer, so an
    // overlong pattern gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

// Works from left to right on one string. With a set to X, "{{ a }}!" has its opening at 0 and its
// closing at 5; the 7 characters become X, and the search goes on at 1. An opening without a
// closing ends the search and leaves the rest as it is.
std::string render_template(const WorkflowContext& ctx, std::string_view tmpl) {
    std::string text(tmpl);
    std::size_t pos = 0;
    while (true) {
        std::size_t open = text.find("{{", pos);
        if (open == std::string::npos)
            break;
        std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos)
            break;
        std::string name(
            base::text::trim(std::string_view(text).substr(open + 2, close - open - 2)));
        std::string replacement;
        if (name == "_local_time") {
            // One reading serves both formats, so they cannot show different minutes. The clock
            // names are tested first and therefore hide variables of the same name.
            const auto now = base::clock().wall_now();
            replacement = fmt::format("{} ({})", format_local_time(now, "%I:%M %p"),
                                      format_local_time(now, "%H:%M"));
        } else if (name == "_local_date") {
            replacement = format_local_time(base::clock().wall_now(), "%Y-%m-%d");
        } else if (auto value = value_to_text(ctx, name)) {
            replacement = std::move(*value);
        } else {
            // Rebuilt from the trimmed name, so an unknown name loses the blanks inside its
            // braces.
            replacement = "{{" + name + "}}";
        }
        text.replace(open, close + 2 - open, replacement);
        // Going on behind the inserted text keeps a variable whose text contains its own
        // placeholder from being expanded without end.
        pos = open + replacement.size();
    }
    return text;
}

WorkflowStep resolve_step_value(const WorkflowStep& step, const TextMap& values) {
    WorkflowStep copy = step;
    if (copy.value && copy.value->kind == StepValue::Kind::Variable) {
        std::string_view key = copy.value->text;
        while (key.substr(0, 2) == "{{")
            key.remove_prefix(2);
        // The size test is needed because size() - 2 would wrap for a shorter key; the loop above
        // is fine without it, as substr(0, 2) just returns less.
        while (key.size() >= 2 && key.substr(key.size() - 2) == "}}")
            key.remove_suffix(2);
        // A name the map lacks leaves the step as a variable reference, so the caller can still
        // tell that it was not resolved.
        if (auto it = values.find(std::string(key)); it != values.end())
            copy.value = StepValue::literal(it->second);
    }
    return copy;
}

// Numbers, booleans, null and containers are left out, so a step resolved from this map keeps its
// reference to such a variable.
TextMap text_variables(const WorkflowContext& ctx) {
    TextMap out;
    for (const auto& [name, value] : ctx.variables)
        if (const auto* s = value.as_string())
            out.emplace(name, *s);
    return out;
}

}  // namespace kelm::workflow::context
