// Reading the model's replies: the JSON object is cut out of the reply text and read into one of
// the three reply records; failures are AppError::VlmApi.
#pragma once

#include <optional>
#include <string_view>

#include "agent/records.hpp"
#include "error.hpp"

namespace kelm::agent::vision {

// From the first '{' through the last '}', unchanged; none when either is missing or the last
// '}' stands before the first '{'.
std::optional<std::string_view> extract_json_object(std::string_view reply);

Result<VLMResponse, AppError> parse_vlm_response(std::string_view reply);
Result<TaskAnalysis, AppError> parse_task_analysis(std::string_view reply);
Result<ElementLocation, AppError> parse_element_location(std::string_view reply);

}  // namespace kelm::agent::vision
