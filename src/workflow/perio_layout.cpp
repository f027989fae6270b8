/*
 * Reads the optional layout argument, which says which surface lies on top in each jaw, and gives
 * the surfaces their names for logs. decode_perio_layout_argument accepts an object or an array,
 * finds the value for each jaw and has read_location turn it into the enum. Errors come back as
 * text made by the JSON error helpers.
 */
#include "workflow/perio_layout.hpp"

#include <fmt/format.h>

#include "base/json/error.hpp"

namespace kelm::workflow {

namespace json = base::json;

std::string_view log_name(UpperJawLocation l) {
    return l == UpperJawLocation::Buccal ? "Buccal" : "Palatal";
}

std::string_view log_name(LowerJawLocation l) {
    return l == LowerJawLocation::Buccal ? "Buccal" : "Lingual";
}

namespace {

template <typename E>
Result<E, std::string> read_location(const json::Value& v, std::string_view second_text, E second) {
    // Both jaws share "buccal"; the caller supplies the other surface as text and enum value.
    // Matching is exact, so "Buccal" is refused as an unknown variant.
    static constexpr std::string_view BUCCAL = "buccal";
    const std::string_view names[] = {BUCCAL, second_text};
    std::string_view text;
    if (const auto* s = v.as_string()) {
        text = *s;
    } else if (const auto* o = v.as_object(); o && o->size() == 1 && o->begin()->second.is_null()) {
        // A unit variant may also be written as {"name": null}.
        text = o->begin()->first;
    } else {
        return err(json::invalid_type(json::found(v), "variant identifier").to_string());
    }
    if (text == BUCCAL)
        return E::Buccal;
    if (text == second_text)
        return second;
    return err(json::unknown_variant(text, names).to_string());
}

}  // namespace

Result<std::optional<PerioJawLayout>, std::string> decode_perio_layout_argument(
    const json::Value* argument) {
    // No argument is a success with an empty optional, so the caller can tell it from a layout
    // that was given.
    if (!argument || argument->is_null())
        return std::optional<PerioJawLayout>{};
    PerioJawLayout layout;
    // A pointer left null means the jaw was not given, and `layout` keeps its default for it. A
    // null value inside the array is different: [null] reaches read_location and is refused.
    const json::Value* upper = nullptr;
    const json::Value* lower = nullptr;
    if (const auto* o = argument->as_object()) {
        upper = o->get("upperTop");
        lower = o->get("lowerTop");
    } else if (const auto* a = argument->as_array()) {
        // In an array the position names the jaw, upper first: ["palatal"] sets the upper jaw
        // alone, and [] sets neither.
        if (a->size() > 2)
            return err(json::invalid_length(a->size(), "struct PerioJawLayout with 2 elements")
                           .to_string());
        if (!a->empty())
            upper = &(*a)[0];
        if (a->size() > 1)
            lower = &(*a)[1];
    } else {
        return err(json::invalid_type(json::found(*argument), "struct PerioJawLayout").to_string());
    }
    // The upper jaw is read first, so when both values are wrong the error speaks of the upper
    // one.
    if (upper) {
        auto u = read_location(*upper, "palatal", UpperJawLocation::Palatal);
        if (!u.ok())
            return err(std::move(u).error());
        layout.upper_top = u.value();
    }
    if (lower) {
        auto l = read_location(*lower, "lingual", LowerJawLocation::Lingual);
        if (!l.ok())
            return err(std::move(l).error());
        layout.lower_top = l.value();
    }
    return std::optional<PerioJawLayout>{layout};
}

}  // namespace kelm::workflow
