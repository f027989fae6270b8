// Settings of the language-model back ends, read from the environment at every use. The service
// addresses default to the real services; the time-outs bound every exchange so that a stalled
// service cannot hang a run (0 turns a time-out off; a value that is not a number is ignored with
// a warning and the default applies).
#pragma once

#include <cstdint>
#include <string>

#include "net/http/client.hpp"

namespace kelm::llm::settings {

inline constexpr std::string_view DEFAULT_ANTHROPIC_MESSAGES_URL =
    "https://api.anthropic.com/v1/messages";
inline constexpr std::string_view DEFAULT_GEMINI_API_BASE =
    "https://aiplatform.googleapis.com/v1/publishers/google/models";
inline constexpr std::uint64_t DEFAULT_CONNECT_TIMEOUT_MS = 30'000;
// Long enough for the largest replies the program asks for (32768 output tokens).
inline constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 600'000;

// ANTHROPIC_MESSAGES_URL
std::string anthropic_messages_url();
// GEMINI_API_BASE, without a trailing slash.
std::string gemini_api_base();
// LLM_CONNECT_TIMEOUT_MS and LLM_TIMEOUT_MS
net::http::Timeouts timeouts();

}  // namespace kelm::llm::settings
