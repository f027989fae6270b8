/*
 * Decides which branch a Condition node takes and puts the outcome into words. The evaluation
 * looks the variable up once and hands the pointer, null when absent, to the emptiness and text
 * tests; the count kinds go through variable_items, which does its own lookup and may fail. The
 * description does not evaluate anything: it trusts the result it is given, so that must come from
 * evaluating the same condition. The variables are only read.
 */
#include "workflow/conditions.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "workflow/context.hpp"
#include "workflow/engine.hpp"
#include "workflow/model_json.hpp"

namespace kelm::workflow::engine {

namespace json = base::json;

namespace {

// Null means the name is absent, which differs from a stored JSON null. The pointer leads into the
// map and is good only while that entry stays there.
const json::Value* lookup(const context::Variables& vars, const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : &it->second;
}

// Absent, null, "" and [] are empty; booleans, numbers and objects never are.
bool is_empty_value(const json::Value* v) {
    if (!v || v->is_null())
        return true;
    // Texts are not trimmed or parsed here: a single blank is not empty, and neither is the text
    // "[]", although variable_items counts the latter as 0 items.
    if (const auto* s = v->as_string())
        return s->empty();
    if (const auto* a = v->as_array())
        return a->empty();
    return false;
}

// Takes off every double quote at both ends and leaves inner ones alone: ""a"b" becomes a"b.
std::string strip_quotes(std::string text) {
    std::size_t b = 0;
    while (b < text.size() && text[b] == '"')
        ++b;
    std::size_t e = text.size();
    // The bound e > b matters for a text made only of quotes: with three of them b is 3 and e
    // stays 3, so the length is 0 instead of wrapping below zero.
    while (e > b && text[e - 1] == '"')
        --e;
    return text.substr(b, e - b);
}

// Texts must match exactly, including case and blanks. Other values are compared through their
// compact JSON, so the number 5 equals "5" and a stored null equals "null". An absent variable
// equals nothing, not even an empty expected text.
bool equals_value(const json::Value* v, const std::string& expected) {
    if (!v)
        return false;
    if (const auto* s = v->as_string())
        return *s == expected;
    return strip_quotes(compact_json(*v)) == expected;
}

// Containers are searched as JSON text, so ["ab","c"] contains b, and also the comma between the
// items. An empty expected text is found in any variable that exists.
bool contains_value(const json::Value* v, const std::string& expected) {
    if (!v)
        return false;
    if (const auto* s = v->as_string())
        return s->find(expected) != std::string::npos;
    return compact_json(*v).find(expected) != std::string::npos;
}

}  // namespace

// Traced through the steps below, the text "[1,2,3]" counts 3, "[]" counts 0, and both "hello" and
// "{}" count 1.
Result<std::uint64_t, EngineError> variable_items(const context::Variables& variables,
                                                  const std::string& name) {
    const auto* v = lookup(variables, name);
    if (!v || v->is_null())
        return std::uint64_t{0};
    if (const auto* a = v->as_array())
        return static_cast<std::uint64_t>(a->size());
    if (v->is_object())
        return std::uint64_t{1};
    if (const auto* s = v->as_string()) {
        if (s->empty())
            return std::uint64_t{0};
        // A text that does not parse is no error here; it falls through and counts as one item.
        auto parsed = json::parse(*s);
        if (parsed.ok())
            if (const auto* a = parsed.value().as_array())
                return static_cast<std::uint64_t>(a->size());
        return std::uint64_t{1};
    }
    return err(EngineError::ConditionFailed(
        fmt::format("Cannot count variable '{}': {}", name, json::debug_form(*v))));
}

// Logs the check, runs the test for the condition's kind and logs the branch. An absent variable
// is not an error for any kind: it counts 0, is empty, and neither equals nor contains anything.
Result<bool, EngineError> evaluate_condition(const Condition& c,
                                             const context::Variables& variables) {
    const auto* v = lookup(variables, c.variable);
    // A variable may hold the screen's tree or the patient's data: the log gets its shape.
    base::log::info(LOG_TARGET, "[Condition] Checking variable '{}'", c.variable);
    base::log::debug(LOG_TARGET, "[Condition] Checking variable '{}' = {}", c.variable,
                     v ? context::value_shape(*v) : std::string("None"));
    // Stays false, which means the else branch, if the kind matches none of the cases.
    bool result = false;
    switch (c.kind) {
        case Condition::Kind::CountEquals: {
            // A variable that cannot be counted returns from the function here, so no result or
            // branch line is logged for it.
            KELM_TRY(auto count, variable_items(variables, c.variable));
            base::log::info(LOG_TARGET, "[Condition] CountEquals: count({})={} vs expected={}",
                            c.variable, count, c.number);
            result = count == c.number;
            break;
        }
        case Condition::Kind::CountGreaterThan: {
            KELM_TRY(auto count, variable_items(variables, c.variable));
            base::log::info(LOG_TARGET,
                            "[Condition] CountGreaterThan: count({})={} vs threshold={}",
                            c.variable, count, c.number);
            // Strictly greater: 2 items against a threshold of 2 give false.
            result = count > c.number;
            break;
        }
        case Condition::Kind::IsEmpty:
            result = is_empty_value(v);
            base::log::info(LOG_TARGET, "[Condition] IsEmpty('{}'): {}", c.variable, result);
            break;
        case Condition::Kind::NotEmpty:
            // The exact opposite of IsEmpty, so for any variable one of the two kinds holds and
            // the other does not.
            result = !is_empty_value(v);
            base::log::info(LOG_TARGET, "[Condition] NotEmpty('{}'): {}", c.variable, result);
            break;
        case Condition::Kind::Equals:
            result = equals_value(v, c.value);
            base::log::info(LOG_TARGET, "[Condition] Equals('{}', '{}'): {}", c.variable, c.value,
                            result);
            break;
        case Condition::Kind::Contains:
            result = contains_value(v, c.value);
            base::log::info(LOG_TARGET, "[Condition] Contains('{}', '{}'): {}", c.variable, c.value,
                            result);
            break;
    }
    base::log::info(LOG_TARGET, "[Condition] Final result: {} -> taking {} branch", result,
                    result ? "then" : "else");
    return result;
}

// States what was found, not what was asked, so the wording flips with the result. A failed
// CountGreaterThan with threshold 3 on x reads "Count of 'x' is not greater than 3 -- taking else
// branch".
std::string describe_condition(const Condition& c, bool result) {
    std::string text;
    switch (c.kind) {
        case Condition::Kind::CountEquals:
            text = fmt::format("Count of '{}' {} {}", c.variable,
                               result ? "equals" : "does not equal", c.number);
            break;
        case Condition::Kind::CountGreaterThan:
            text = fmt::format("Count of '{}' {} greater than {}", c.variable,
                               result ? "is" : "is not", c.number);
            break;
        case Condition::Kind::IsEmpty:
            text = fmt::format("'{}' {} empty", c.variable, result ? "is" : "is not");
            break;
        // A false result here means the variable was empty, so the text says so directly.
        case Condition::Kind::NotEmpty:
            text = result ? fmt::format("'{}' is not empty", c.variable)
                          : fmt::format("'{}' is empty", c.variable);
            break;
        case Condition::Kind::Equals:
            text = fmt::format("'{}' {} '{}'", c.variable, result ? "equals" : "does not equal",
                               c.value);
            break;
        case Condition::Kind::Contains:
            text = fmt::format("'{}' {} '{}'", c.variable, result ? "contains" : "does not contain",
                               c.value);
            break;
    }
    return fmt::format("{} -- taking {} branch", text, result ? "then" : "else");
}

}  // namespace kelm::workflow::engine
