// The per-run cost log: one JSON line per run in APPDATA/kelm/cost.jsonl (./kelm/cost.jsonl
// without APPDATA), appended with one write so that lines of runs ending together never mix; the
// file is never read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/describe.hpp"
#include "workflow/context.hpp"
#include "workflow/events.hpp"

namespace kelm::workflow::context {

struct CostLogEntry {
    std::string timestamp;
    std::string execution_id;
    std::string workflow_name;
    bool success = false;
    std::uint32_t llm_calls = 0;
    std::uint32_t llm_input_tokens = 0;
    std::uint32_t llm_output_tokens = 0;
    double llm_cost_usd = 0.0;
    std::uint64_t deepgram_audio_ms = 0;
    double deepgram_cost_usd = 0.0;
    double total_cost_usd = 0.0;
    std::uint64_t elapsed_ms = 0;
};
constexpr auto describe_json(base::json::For<CostLogEntry>) {
    namespace json = base::json;
    using E = CostLogEntry;
    return json::record<E>("CostLogEntry", json::field("timestamp", &E::timestamp),
                           json::field("execution_id", &E::execution_id),
                           json::field("workflow_name", &E::workflow_name),
                           json::field("success", &E::success),
                           json::field("llm_calls", &E::llm_calls),
                           json::field("llm_input_tokens", &E::llm_input_tokens),
                           json::field("llm_output_tokens", &E::llm_output_tokens),
                           json::field("llm_cost_usd", &E::llm_cost_usd),
                           json::field("deepgram_audio_ms", &E::deepgram_audio_ms),
                           json::field("deepgram_cost_usd", &E::deepgram_cost_usd),
                           json::field("total_cost_usd", &E::total_cost_usd),
                           json::field("elapsed_ms", &E::elapsed_ms));
}

// UTC in RFC 3339 with "+00:00" and a fraction of 3, 6 or 9 digits as needed (none when zero).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

CostLogEntry cost_log_entry(std::string_view execution_id, std::string_view workflow_name,
                            bool success, const WorkflowUsage& usage, std::uint64_t elapsed_ms,
                            std::chrono::system_clock::time_point now);

// APPDATA/kelm/cost.jsonl, or ./kelm/cost.jsonl when APPDATA is unset or not valid Unicode.
std::filesystem::path cost_log_path();

// Never fails: its own failures are logged as warnings.
void append_cost_log(std::string_view execution_id, std::string_view workflow_name, bool success,
                     const WorkflowUsage& usage, std::uint64_t elapsed_ms);

}  // namespace kelm::workflow::context
