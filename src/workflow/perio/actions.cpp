#include "workflow/perio/actions.hpp"

#include <fmt/format.h>

#include "base/log/log.hpp"
#include "workflow/blocking.hpp"
#include "workflow/engine.hpp"
#include "workflow/events.hpp"
#include "workflow/perio/data.hpp"
#include "workflow/perio/entry.hpp"
#include "workflow/perio/keys.hpp"
#include "workflow/perio/route.hpp"
#include "workflow/perio/summary.hpp"

namespace kelm::workflow::perio {

namespace {

using engine::EngineError;

Result<void, EngineError> finish_row_job(const context::WorkflowContext& ctx,
                                         Result<Result<void, std::string>, std::string> joined) {
    if (!joined.ok())
        return err(EngineError::StepFailed(fmt::format("Task join error: {}", joined.error())));
    if (!joined.value().ok()) {
        // A row that ends while the run is being cancelled ends as the cancel.
        if (ctx.is_cancelled())
            return err(EngineError::PromptCancelled());
        return err(EngineError::StepFailed(std::move(joined.value()).error()));
    }
    return {};
}

StopFlag stop_flag_of(const context::WorkflowContext& ctx) {
    return ctx.cancelled;
}

// A chart far beyond what EXACT's rows hold is a model reply gone wrong; typing it would keep
// EXACT busy for hours.
Result<std::optional<PerioLLMResponse>, EngineError> bounded_chart(
    const context::WorkflowContext& ctx) {
    KELM_TRY(auto chart, parse_perio_data(ctx));
    if (chart && (chart->sections.size() > MAX_CHART_SECTIONS ||
                  chart->mobility.size() > MAX_CHART_MOBILITY_BLOCKS))
        return err(EngineError::VariableError(fmt::format(
            "The perio chart holds {} sections and {} mobility blocks, more than EXACT's {} chart "
            "rows and {} mobility rows could take {} times over (at most {} sections and {} "
            "mobility blocks); nothing was typed",
            chart->sections.size(), chart->mobility.size(), EXACT_CHART_ROWS, EXACT_MOBILITY_ROWS,
            CHART_ROW_REPEATS, MAX_CHART_SECTIONS, MAX_CHART_MOBILITY_BLOCKS)));
    return chart;
}

platform::Hwnd window_of(const context::WorkflowContext& ctx) {
    return static_cast<platform::Hwnd>(ctx.target_hwnd);
}

}  // namespace

Result<std::optional<PerioLLMResponse>, EngineError> parse_perio_data(
    const context::WorkflowContext& ctx) {
    return read_perio_data(context::get_variable(ctx, "perio_data")).map_err([](std::string e) {
        return EngineError::VariableError(std::move(e));
    });
}

Result<void, EngineError> format_perio_data(context::WorkflowContext& ctx) {
    KELM_TRY(const auto chart, bounded_chart(ctx));
    if (!chart) {
        base::log::info(LOG_TARGET, "[PERIO_JSON] format_perio_data: no perio_data in context");
        context::set_variable(ctx, "perio_has_measurements", "no");
        context::set_variable(ctx, "formatted_chart", std::string(NO_MEASUREMENTS_TEXT));
        return {};
    }
    base::log::info(LOG_TARGET, "[PERIO_JSON] format_perio_data: {} sections, {} mobility rows",
                    chart->sections.size(), chart->mobility.size());
    const bool has = chart_has_measurements(*chart);
    context::set_variable(ctx, "perio_has_measurements", has ? "yes" : "no");
    context::set_variable(
        ctx, "formatted_chart",
        has ? format_perio_summary(*chart, ctx.perio_layout) : std::string(NO_MEASUREMENTS_TEXT));
    return {};
}

Result<void, EngineError> enter_perio_section(const context::WorkflowContext& ctx,
                                              const PerioSectionData& section,
                                              const std::vector<PerioSectionData>& all,
                                              const std::vector<std::uint8_t>& missing_teeth,
                                              platform::Hwnd window, const PerioJawLayout& layout) {
    const auto id = perio_row_automation_id(section, layout);
    if (!id) {
        context::emit_thinking(ctx, fmt::format("Skipping unknown section: {} {} {}", section.jaw,
                                                section.type, section.location));
        return {};
    }
    const std::string label = perio_row_label(section);
    base::log::info(LOG_TARGET,
                    "[PERIO_ROUTE] {} -> automation_id={} (layout: upper_top={}, lower_top={})",
                    label, *id, log_name(layout.upper_top), log_name(layout.lower_top));
    context::emit_thinking(
        ctx, fmt::format("Entering {} ({} charted teeth)...", label, section.measurements.size()));

    PerioRowJob job;
    job.window = window;
    job.automation_id = std::string(*id);
    job.teeth = section_typing_input(section, all);
    job.location = normalize_location(section.location);
    job.jaw = section.jaw;
    job.missing_teeth = missing_teeth;
    job.stop = stop_flag_of(ctx);
    // What cannot be typed as dictated is said, not dropped in silence.
    for (const auto& line : describe_row_notes(
             label, perio_row_notes(job.teeth, job.location, job.jaw, job.missing_teeth)))
        context::emit_thinking(ctx, line);

    return finish_row_job(ctx, run_blocking([job = std::move(job)]() mutable {
                              return type_perio_row_blocking(std::move(job));
                          }));
}

Result<void, EngineError> enter_perio_data(context::WorkflowContext& ctx) {
    KELM_TRY(const auto parsed, bounded_chart(ctx));
    if (!parsed)
        return err(EngineError::VariableError("perio_data not found in context"));
    const PerioLLMResponse& chart = *parsed;
    base::log::info(LOG_TARGET, "[PERIO_JSON] enter_perio_data: {} sections, {} mobility rows",
                    chart.sections.size(), chart.mobility.size());
    if (!chart.missing_teeth.empty())
        context::emit_thinking(ctx, fmt::format("Missing teeth (identified from dictation): {}",
                                                join_teeth(chart.missing_teeth)));
    if (const auto untyped = untyped_markers(chart); !untyped.empty())
        context::emit_thinking(ctx, fmt::format("Markers that cannot be entered in EXACT: {}",
                                                describe_untyped_markers(untyped)));

    const platform::Hwnd window = window_of(ctx);
    const PerioJawLayout layout = ctx.perio_layout;
    const SectionRefs upper = upper_sections(chart.sections);
    if (!upper.empty()) {
        context::emit_thinking(ctx, "Entering upper jaw measurements...");
        for (const auto* s : upper) {
            KELM_TRY_VOID(engine::check_cancelled(ctx));
            KELM_TRY_VOID(
                enter_perio_section(ctx, *s, chart.sections, chart.missing_teeth, window, layout));
        }
    }
    const SectionRefs lower = lower_sections(chart.sections);
    if (!lower.empty()) {
        context::emit_thinking(ctx, "Entering lower jaw measurements...");
        for (const auto* s : lower) {
            KELM_TRY_VOID(engine::check_cancelled(ctx));
            KELM_TRY_VOID(
                enter_perio_section(ctx, *s, chart.sections, chart.missing_teeth, window, layout));
        }
    }

    for (const auto& block : chart.mobility) {
        const bool is_upper = block.jaw == "upper";
        if (!is_upper && block.jaw != "lower")
            continue;
        KELM_TRY_VOID(engine::check_cancelled(ctx));
        const std::string label = mobility_row_label(is_upper, layout);
        context::emit_thinking(ctx, fmt::format("Entering {}...", label));

        MobilityRowJob job;
        job.window = window;
        job.automation_id = std::string(is_upper ? UPPER_MOBILITY_ROW_ID : LOWER_MOBILITY_ROW_ID);
        job.grades = grade_map(block);
        job.jaw = block.jaw;
        job.missing_teeth = chart.missing_teeth;
        job.stop = stop_flag_of(ctx);
        for (const auto& line : describe_mobility_notes(
                 label, mobility_row_notes(job.grades, job.jaw, job.missing_teeth)))
            context::emit_thinking(ctx, line);

        KELM_TRY_VOID(finish_row_job(ctx, run_blocking([job = std::move(job)]() mutable {
                                         return type_mobility_row_blocking(std::move(job));
                                     })));
        context::emit_thinking(ctx, fmt::format("{} \u2014 done", label));
    }
    return {};
}

}  // namespace kelm::workflow::perio
