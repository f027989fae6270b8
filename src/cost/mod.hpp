// Cost events: every priced language-model call of a workflow run, of the perio parser and of
// the agent is reported to every window as one `cost:event`, its price in whole micro-dollars.
// Reporting never fails the call that was priced: a failed emission is only logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/describe.hpp"
#include "base/json/value.hpp"
#include "llm/mod.hpp"
#include "shell/app_handle.hpp"

namespace kelm::cost {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::cost";
inline constexpr std::string_view COST_EVENT = "cost:event";

namespace json = base::json;

enum class CostService { NoteGeneration, WorkflowLlm, AgentVision, Stt };
constexpr auto describe_json(json::For<CostService>) {
    return json::names<CostService>(
        "CostService", json::name(CostService::NoteGeneration, "note_generation"),
        json::name(CostService::WorkflowLlm, "workflow_llm"),
        json::name(CostService::AgentVision, "agent_vision"), json::name(CostService::Stt, "stt"));
}

enum class CostProvider { Google, Anthropic, Deepgram };
constexpr auto describe_json(json::For<CostProvider>) {
    return json::names<CostProvider>("CostProvider", json::name(CostProvider::Google, "google"),
                                     json::name(CostProvider::Anthropic, "anthropic"),
                                     json::name(CostProvider::Deepgram, "deepgram"));
}

struct CostEvent {
    std::optional<std::string> appointment_id;
    CostService service = CostService::WorkflowLlm;
    CostProvider provider = CostProvider::Google;
    std::string model;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint64_t audio_ms = 0;
    std::uint64_t cost_micro_usd = 0;
    // A present null is written as null; only an absent one is left out.
    std::optional<json::Value> metadata;
};
constexpr auto describe_json(json::For<CostEvent>) {
    using E = CostEvent;
    return json::record<E>(
        "CostEvent", json::field("appointmentId", &E::appointment_id).omit_if_absent(),
        json::field("service", &E::service), json::field("provider", &E::provider),
        json::field("model", &E::model), json::field("inputTokens", &E::input_tokens),
        json::field("outputTokens", &E::output_tokens), json::field("audioMs", &E::audio_ms),
        json::field("costMicroUsd", &E::cost_micro_usd),
        json::field("metadata", &E::metadata).omit_if_absent());
}

// Dollars to micro-dollars: 0 unless finite and positive; rounded half away from zero;
// saturating at the largest unsigned 64-bit value.
std::uint64_t usd_to_micro_usd(double usd);

// The cost provider of a back end: anthropic when its name is exactly "anthropic", else google.
CostProvider provider_for(std::string_view backend_name);

void record_cost(const shell::AppHandle& app, CostService service, CostProvider provider,
                 std::string_view model, std::optional<std::string> appointment_id,
                 const llm::LlmUsage& usage, std::optional<json::Value> metadata);

void emit_cost_event(const shell::AppHandle& app, CostEvent event);

}  // namespace kelm::cost
