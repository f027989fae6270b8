// The JSON Schema that holds the language model to the shape of a perio chart. It binds only the
// model: the reply is read by the chart reader's own, looser rules.
#pragma once

#include "base/json/value.hpp"

namespace kelm::workflow::perio_schema {

// Built afresh on every call.
base::json::Value perio_response_schema();

}  // namespace kelm::workflow::perio_schema
