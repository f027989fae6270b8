/*
 * Gives the perio layout enums their log names and reads the optional layout argument into one of
 * three outcomes: an error text, a success holding no layout, or a success holding a layout. The
 * accepted JSON shapes and the Buccal defaults come from the describe_json functions in
 * layout.hpp, so a change to the keys belongs there.
 */
#include "workflow/perio/layout.hpp"

#include "base/json/decode.hpp"

namespace kelm::workflow {

// Whatever is not Buccal is logged as "Palatal", so a new enumerator would take that name without
// a compile error. These capitalised names are separate from the lower-case JSON names.
std::string_view log_name(UpperJawLocation l) {
    return l == UpperJawLocation::Buccal ? "Buccal" : "Palatal";
}

std::string_view log_name(LowerJawLocation l) {
    return l == LowerJawLocation::Buccal ? "Buccal" : "Lingual";
}

Result<std::optional<PerioJawLayout>, std::string> decode_perio_layout_argument(
    const base::json::Value* argument) {
    // The pointer is tested before is_null() dereferences it. Both cases succeed with an empty
    // optional, which a caller can tell from {}: an empty object gives a layout with Buccal on top
    // in both jaws.
    if (!argument || argument->is_null())
        return std::optional<PerioJawLayout>{};
    auto layout = base::json::from_value<PerioJawLayout>(*argument);
    if (!layout.ok())
        return err(layout.error().to_string());
    return std::optional<PerioJawLayout>{layout.value()};
}

}  // namespace kelm::workflow
