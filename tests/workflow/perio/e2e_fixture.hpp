// A perio charting run from start_workflow to EXACT's saved chart, on the simulated desktop with
// the EXACT stand-in and the virtual clock, and the oracle that says what EXACT must have saved
// for a dictated chart.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json/decode.hpp"
#include "commands/workflow.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "workflow/perio/charts.hpp"
#include "workflow/perio/fixtures.hpp"
#include "workflow/perio/model.hpp"
#include "workflow/support.hpp"

namespace kelm::workflow::perio::e2e {

using platform::sim::exact::ChartCell;
using platform::sim::exact::SavedChart;

inline const std::vector<std::string> ALL_PANES = {"32010", "32011", "32012", "32013", "32014",
                                                   "32015", "32016", "32017", "32024", "32025"};

// The pane a surface row is typed into, as EXACT's combined chart lays its rows out.
inline std::string pane_of(const std::string& jaw, const std::string& type,
                           const std::string& surface, const PerioJawLayout& layout) {
    const bool upper = jaw == "upper";
    const bool buccal = surface == "buccal";
    const bool top = upper ? (buccal == (layout.upper_top == UpperJawLocation::Buccal))
                           : (buccal == (layout.lower_top == LowerJawLocation::Buccal));
    int base = upper ? (type == "poc" ? 32010 : 32014) : (type == "poc" ? 32012 : 32016);
    return std::to_string(base + (top ? 0 : 1));
}

inline std::size_t position_of(std::uint8_t tooth, bool upper) {
    const auto& order = upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER;
    for (std::size_t i = 0; i < 16; ++i)
        if (order[i] == tooth)
            return i;
    return 16;
}

// What EXACT holds after the chart is typed: readings in the cells of their tooth and site
// (a later entry of a tooth replaces an earlier one's readings; readings outside -9..19 and teeth
// dictated as missing are not entered); the markers of one jaw and surface in the row of the
// first section of that surface, for the teeth that row charts, taken from each section's first
// entry of the tooth; mobility grades 0..9 as values and larger ones as "-". Sections use the
// plain words ("upper", "poc", "buccal").
inline SavedChart expected_chart(const PerioLLMResponse& chart, const PerioJawLayout& layout) {
    SavedChart out;
    for (const auto& id : ALL_PANES)
        out.panes[id] = std::vector<ChartCell>(id >= "32024" ? 16 : 48);
    const auto missing = [&](std::uint8_t t) {
        return std::find(chart.missing_teeth.begin(), chart.missing_teeth.end(), t) !=
               chart.missing_teeth.end();
    };
    std::map<std::string, const PerioSectionData*> first_of_surface;
    for (const auto& s : chart.sections)
        first_of_surface.emplace(s.jaw + "/" + s.location, &s);

    for (const auto& s : chart.sections) {
        const bool upper = s.jaw == "upper";
        auto& cells = out.panes[pane_of(s.jaw, s.type, s.location, layout)];
        std::set<std::uint8_t> charted;
        for (const auto& e : s.measurements) {
            if (missing(e.tooth) || position_of(e.tooth, upper) == 16)
                continue;
            charted.insert(e.tooth);
            for (int site = 0; site < 3; ++site) {
                const auto v = e.row.values[static_cast<std::size_t>(site)];
                cells[position_of(e.tooth, upper) * 3 + static_cast<std::size_t>(site)].value =
                    (v && *v >= -9 && *v <= 19) ? std::optional<int>(*v) : std::nullopt;
            }
        }
        if (first_of_surface[s.jaw + "/" + s.location] != &s)
            continue;
        for (std::uint8_t tooth : charted) {
            for (const auto& member : chart.sections) {
                if (member.jaw != s.jaw || member.location != s.location)
                    continue;
                for (const auto& e : member.measurements) {
                    if (e.tooth != tooth)
                        continue;
                    for (int site = 0; site < 3; ++site) {
                        auto& c =
                            cells[position_of(tooth, upper) * 3 + static_cast<std::size_t>(site)];
                        const std::string name = site_name(tooth, site, s.location);
                        for (const auto& b : e.row.bleeding)
                            c.bleeding |= b == name;
                        for (const auto& x : e.row.suppuration)
                            c.suppuration |= x == name;
                    }
                    break;
                }
            }
        }
    }
    for (const auto& m : chart.mobility) {
        const bool upper = m.jaw == "upper";
        auto& cells = out.panes[upper ? "32024" : "32025"];
        for (const auto& e : m.measurements) {
            if (missing(e.tooth) || position_of(e.tooth, upper) == 16)
                continue;
            ChartCell c;
            if (e.grade < 10)
                c.value = e.grade;
            else
                c.dash = true;
            cells[position_of(e.tooth, upper)] = c;
        }
    }
    return out;
}

// Cell-by-cell differences, readable in a failure message.
inline std::string chart_diff(const SavedChart& got, const SavedChart& want) {
    std::string out;
    auto text = [](const ChartCell& c) {
        std::string t = c.dash ? "-" : c.value ? std::to_string(*c.value) : ".";
        if (c.bleeding)
            t += "b";
        if (c.suppuration)
            t += "s";
        return t;
    };
    for (const auto& [id, cells] : want.panes) {
        const auto it = got.panes.find(id);
        if (it == got.panes.end()) {
            out += "pane " + id + " missing\n";
            continue;
        }
        for (std::size_t i = 0; i < cells.size() && i < it->second.size(); ++i)
            if (cells[i] != it->second[i])
                out += "pane " + id + " cell " + std::to_string(i) + ": got " +
                       text(it->second[i]) + ", want " + text(cells[i]) + "\n";
    }
    return out;
}

class PerioRun : public ::testing::Test {
  protected:
    base::ScopedVirtualClock clock_;
    testing::TempAppData appdata_;
    testing::SimExact desktop_;
    testing::App app_;
    commands::workflow::WorkflowExecutionState registry_;

    void open_patient(const std::vector<std::uint8_t>& missing) {
        desktop_.exact.open_patient("Ann Example",
                                    std::vector<int>(missing.begin(), missing.end()));
    }
    // Starts the workflow with `perio_data` and waits for the run's end.
    void run(const std::string& perio_data, std::optional<PerioJawLayout> layout = std::nullopt) {
        auto id = commands::workflow::start_workflow(
            app_.handle(), registry_,
            {"system-perio-charting",
             {{"perio_data", perio_data}, {"raw_transcription", "upper poc buccal ..."}},
             std::string("appt-1"),
             layout});
        ASSERT_TRUE(id.ok()) << id.error();
        ASSERT_TRUE(testing::wait_until([&] {
            return !app_.host().events_named("workflow:complete").empty() &&
                   registry_.active() == 0;
        }));
    }
    base::json::Value complete() {
        return app_.host().events_named("workflow:complete").at(0).payload;
    }
    std::vector<std::string> thinking() {
        std::vector<std::string> out;
        for (const auto& e : app_.host().events_named("workflow:thinking"))
            out.push_back(*e.payload["text"].as_string());
        return out;
    }
    bool thinks(std::string_view needle) {
        for (const auto& t : thinking())
            if (t.find(needle) != std::string::npos)
                return true;
        return false;
    }
    // Charts the dictation under the layout and checks the saved chart against the oracle.
    void chart_and_check(const PerioLLMResponse& chart, const PerioJawLayout& layout) {
        open_patient(chart.missing_teeth);
        run(base::json::to_text(chart), layout);
        ASSERT_EQ(complete()["result"], base::json::Value("Perio chart saved successfully."))
            << base::json::to_text(complete());
        const auto saved = desktop_.exact.saved_chart();
        ASSERT_TRUE(saved.has_value());
        const SavedChart want = expected_chart(chart, layout);
        EXPECT_EQ(*saved, want) << chart_diff(*saved, want);
    }
};

}  // namespace kelm::workflow::perio::e2e
