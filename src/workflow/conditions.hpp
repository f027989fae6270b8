// Evaluation of a Condition node's test against the run's variables, with the log lines that go
// with every evaluation, and its one-line description for the user.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow::engine {

// Only the two count kinds can fail (a boolean or number cannot be counted).
Result<bool, EngineError> evaluate_condition(const Condition& condition,
                                             const context::Variables& variables);

// E.g. "'screen_tree' contains 'Perio' -- taking then branch".
std::string describe_condition(const Condition& condition, bool result);

// Items of a variable for the count kinds: absent/null/empty text 0, an array its length (also a
// text holding a JSON array), any other text or an object 1; a boolean or number fails.
Result<std::uint64_t, EngineError> variable_items(const context::Variables& variables,
                                                  const std::string& name);

}  // namespace kelm::workflow::engine
