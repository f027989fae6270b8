/*
 * Turns the raw run variable into a typed chart in stages: text is parsed, an envelope is
 * unwrapped, and what is left is deserialized and tidied in place. A stage can end the read early,
 * with an empty optional for no chart or an error text for input that cannot be read.
 */
#include "workflow/perio/data.hpp"

#include <fmt/format.h>

#include "base/json/decode.hpp"
#include "base/json/reader.hpp"
#include "base/text/trim.hpp"
#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

Result<std::optional<PerioLLMResponse>, std::string> read_perio_data(
    const base::json::Value* variable) {
    using base::json::Value;
    if (!variable || variable->is_null())
        return std::optional<PerioLLMResponse>{};

    Value value;
    if (const std::string* text = variable->as_string()) {
        const std::string_view trimmed = base::text::trim(*text);
        if (trimmed.empty())
            return std::optional<PerioLLMResponse>{};
        auto parsed = base::json::parse(trimmed);
        if (!parsed.ok())
            return err(
                fmt::format("perio_data string is not valid JSON: {}", parsed.error().to_string()));
        value = std::move(parsed).value();
    } else {
        value = *variable;
    }

    // The page's envelope: the chart is its "data"; its other members are not looked at.
    if (const auto* object = value.as_object()) {
        // Both members must be there; an object with just one of them is deserialized as it
        // stands.
        if (object->contains("data") && object->contains("type")) {
            // Taken out through a copy, because the member lives inside the value it is about to
            // replace.
            Value data = *object->get("data");
            value = std::move(data);
        }
    }
    // Catches the nulls that the first check cannot see: the text "null", and an envelope whose
    // "data" is null.
    if (value.is_null())
        return std::optional<PerioLLMResponse>{};

    auto chart = base::json::from_value<PerioLLMResponse>(value);
    if (!chart.ok())
        return err(fmt::format("Failed to deserialize perio_data: {}", chart.error().to_string()));
    PerioLLMResponse read = std::move(chart).value();
    normalize_chart_words(read);
    merge_repeated_teeth(read);
    return std::optional<PerioLLMResponse>(std::move(read));
}

}  // namespace kelm::workflow::perio
