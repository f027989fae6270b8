// Reading the run variable `perio_data` into a chart. The variable may hold the chart as a JSON
// value or as JSON text, bare or inside the envelope the page stores it in ({"type", "data", ...}).
// Absent, null or blank means no chart; that is not an error here.
#pragma once

#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio {

// The chart's words come back as the schema writes them where that is beyond doubt
// (normalize_chart_words). Errors: "perio_data string is not valid JSON: {}", "Failed to
// deserialize perio_data: {}".
Result<std::optional<PerioLLMResponse>, std::string> read_perio_data(
    const base::json::Value* variable);

}  // namespace kelm::workflow::perio
