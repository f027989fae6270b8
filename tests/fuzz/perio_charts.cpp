// The dictated perio chart as the run variable holds it: a JSON value, JSON text, or either
// inside the page's envelope. A chart that reads writes back the same, its summary can be made,
// and every key plan that would type one of its rows stays inside that row of EXACT's chart:
// counting the cells its own keys move over (each Right arrow and each typed reading), no
// reading is typed past the row's last cell, and every tooth it stops at belongs to the row and
// was not dictated as missing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json/json.hpp"
#include "round_trip.hpp"
#include "workflow/perio/data.hpp"
#include "workflow/perio/keys.hpp"
#include "workflow/perio/route.hpp"
#include "workflow/perio/summary.hpp"

namespace json = kelm::base::json;
namespace perio = kelm::workflow::perio;

namespace {

// A typed marker stays in its cell; any other typed text is a reading and moves one cell on.
bool is_marker(const perio::KeyStep& step) {
    return step.text == "b" || step.text == "s";
}

void check_plan(const perio::KeyPlan& plan, std::string_view jaw, std::size_t cells,
                const std::vector<std::uint8_t>& missing, const std::string& what) {
    const auto& order = perio::tooth_order_for_jaw(jaw);
    std::size_t cursor = 0;
    for (const auto& step : plan) {
        switch (step.kind) {
            case perio::KeyStep::Kind::Right:
                ++cursor;
                break;
            case perio::KeyStep::Kind::Type:
                if (is_marker(step))
                    break;
                if (cursor >= cells)
                    kelm::fuzz::fault("a reading is typed past the row's last cell", what);
                ++cursor;
                break;
            case perio::KeyStep::Kind::CheckFocus:
                if (std::find(order.begin(), order.end(), step.tooth) == order.end())
                    kelm::fuzz::fault("a plan stops at a tooth of another row", what);
                if (perio::is_missing(step.tooth, missing))
                    kelm::fuzz::fault("a plan types a tooth dictated as missing", what);
                break;
            default:
                break;
        }
    }
}

void check_chart(const perio::PerioLLMResponse& chart) {
    kelm::fuzz::check_round_trip(chart);
    (void)perio::format_perio_summary(chart);
    const std::string what = json::to_text(chart);
    for (const auto& section : chart.sections) {
        if (!perio::is_typed_section(section))
            continue;
        const auto teeth = perio::section_typing_input(section, chart.sections);
        const auto plan = perio::plan_perio_row(teeth, perio::normalize_location(section.location),
                                                section.jaw, chart.missing_teeth);
        check_plan(plan, section.jaw, 48, chart.missing_teeth, what);
    }
    for (const auto& block : chart.mobility) {
        if (block.jaw != "upper" && block.jaw != "lower")
            continue;
        const auto plan =
            perio::plan_mobility_row(perio::grade_map(block), block.jaw, chart.missing_teeth);
        check_plan(plan, block.jaw, 16, chart.missing_teeth, what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    const json::Value as_string{std::string(text)};
    if (auto r = perio::read_perio_data(&as_string); r.ok() && r->has_value())
        check_chart(**r);
    if (auto v = json::parse(text); v.ok()) {
        if (auto r = perio::read_perio_data(&*v); r.ok() && r->has_value())
            check_chart(**r);
    }
    return 0;
}
