// Turning a dictated transcript into a perio chart with one language-model call. The reply is
// passed on as the JSON value the model wrote; its shape is checked only when a run reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "llm/mod.hpp"
#include "shell/app_handle.hpp"

namespace kelm::workflow::perio {

inline constexpr std::uint32_t PERIO_MAX_TOKENS = 32768;
inline constexpr std::string_view PARSE_LOG_TARGET = "kelm_lib::commands::workflow";

// The request's generation configuration: token limit, JSON replies, the response schema.
base::json::Value perio_generation_config();

// A new back end from llm::create_llm_provider for every call. Errors: "transcript is empty",
// the factory's text, "LLM call failed: {}",
// "LLM returned non-JSON output: {} (first 200 chars: {})". The call is billed (one cost event)
// as soon as the model answered, also when the answer is no JSON.
Result<base::json::Value, std::string> parse_perio_transcript(
    const shell::AppHandle& app, std::string_view transcript,
    std::optional<std::string> appointment_id);

}  // namespace kelm::workflow::perio
