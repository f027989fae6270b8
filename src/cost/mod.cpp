/*
 * Turns the usage of a priced call into an event for the windows. record_cost fills the event,
 * converting the price with usd_to_micro_usd, and passes it to emit_cost_event, where a failed
 * emission ends as a warning.
 */
#include "cost/mod.hpp"

#include <cmath>
#include <limits>

#include "base/json/decode.hpp"
#include "base/log/log.hpp"

namespace kelm::cost {

std::uint64_t usd_to_micro_usd(double usd) {
    if (!std::isfinite(usd) || usd <= 0.0)
        return 0;
    constexpr double two_pow_64 = 18446744073709551616.0;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such prices are
    // caught before the cast. Below that, 0.25 dollars become 250000.
    const double micro = std::min(std::round(usd * 1'000'000.0), two_pow_64);
    if (micro >= two_pow_64)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(micro);
}

CostProvider provider_for(std::string_view backend_name) {
    return backend_name == "anthropic" ? CostProvider::Anthropic : CostProvider::Google;
}

void record_cost(const shell::AppHandle& app, CostService service, CostProvider provider,
                 std::string_view model, std::optional<std::string> appointment_id,
                 const llm::LlmUsage& usage, std::optional<json::Value> metadata) {
    CostEvent event;
    event.appointment_id = std::move(appointment_id);
    event.service = service;
    event.provider = provider;
    event.model = std::string(model);
    event.input_tokens = usage.input_tokens;
    event.output_tokens = usage.output_tokens;
    // The usage passed in supplies tokens and a price, so the audio length is reported as zero.
    event.audio_ms = 0;
    event.cost_micro_usd = usd_to_micro_usd(usage.cost_usd);
    event.metadata = std::move(metadata);
    emit_cost_event(app, std::move(event));
}

void emit_cost_event(const shell::AppHandle& app, CostEvent event) {
    auto sent = app.emit(COST_EVENT, json::to_written(event));
    if (!sent)
        base::log::warn(LOG_TARGET, "[cost] failed to emit cost:event: {}", sent.error());
}

}  // namespace kelm::cost
