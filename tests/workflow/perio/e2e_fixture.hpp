// A perio charting run from start_workflow to EXACT's saved chart, on the simulated desktop with
// the EXACT stand-in and the virtual clock, and what EXACT must have saved for a dictation, built
// from the dictation alone.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// EXACT's combined chart as its screen shows it: each pane's jaw, kind and whether it is the
// upper of the two panes of that jaw and kind. The user's layout says which surface that is.
struct ChartPane {
    const char* id;
    const char* jaw;
    const char* kind;
    bool top;
};
inline constexpr ChartPane SITE_PANES[] = {
    {"32010", "upper", "poc", true}, {"32011", "upper", "poc", false},
    {"32014", "upper", "rec", true}, {"32015", "upper", "rec", false},
    {"32012", "lower", "poc", true}, {"32013", "lower", "poc", false},
    {"32016", "lower", "rec", true}, {"32017", "lower", "rec", false},
};

inline std::string surface_of(const ChartPane& pane, const PerioJawLayout& layout) {
    if (std::string_view(pane.jaw) == "upper")
        return (layout.upper_top == UpperJawLocation::Buccal) == pane.top ? "buccal" : "palatal";
    return (layout.lower_top == LowerJawLocation::Buccal) == pane.top ? "buccal" : "lingual";
}

inline const std::array<int, 16>& teeth_of(std::string_view jaw) {
    return jaw == "upper" ? platform::sim::exact::UPPER_TEETH : platform::sim::exact::LOWER_TEETH;
}

// A chart as readable facts: "upper poc buccal 16 mesiobuccal" -> "3" for a reading,
// "upper buccal 16 mesiobuccal bleeding" -> "x" for each cell that holds the marker (so a marker
// saved twice reads "xx"), "mobility upper 16" -> "2" or "-".
using ChartView = std::map<std::string, std::string>;

inline ChartView saved_view(const SavedChart& saved, const PerioJawLayout& layout) {
    ChartView view;
    for (const ChartPane& pane : SITE_PANES) {
        const std::string surface = surface_of(pane, layout);
        const auto it = saved.panes.find(pane.id);
        if (it == saved.panes.end())
            continue;
        for (std::size_t i = 0; i < 16; ++i) {
            const int tooth = teeth_of(pane.jaw)[i];
            for (int site = 0; site < 3; ++site) {
                const ChartCell& c = it->second.at(i * 3 + static_cast<std::size_t>(site));
                const std::string name = site_name(static_cast<std::uint8_t>(tooth), site, surface);
                const std::string at = fmt::format("{} {} {}", surface, tooth, name);
                if (c.value)
                    view[fmt::format("{} {} {}", pane.jaw, pane.kind, at)] =
                        std::to_string(*c.value);
                if (c.dash)
                    view[fmt::format("{} {} {}", pane.jaw, pane.kind, at)] = "-";
                if (c.bleeding)
                    view[fmt::format("{} {} bleeding", pane.jaw, at)] += "x";
                if (c.suppuration)
                    view[fmt::format("{} {} suppuration", pane.jaw, at)] += "x";
            }
        }
    }
    for (const char* jaw : {"upper", "lower"}) {
        const auto it = saved.panes.find(std::string_view(jaw) == "upper" ? "32024" : "32025");
        if (it == saved.panes.end())
            continue;
        for (std::size_t i = 0; i < 16; ++i) {
            const ChartCell& c = it->second.at(i);
            const std::string key = fmt::format("mobility {} {}", jaw, teeth_of(jaw)[i]);
            if (c.value)
                view[key] = std::to_string(*c.value);
            if (c.dash)
                view[key] = "-";
        }
    }
    return view;
}

// What the dentist dictated, as EXACT should hold it: each reading in the cell of its tooth and
// site on its row, each marker once on its tooth's site of that surface, each grade in its
// tooth's cell; a reading dictated later for the same site on the same row stands. The intended
// exceptions, and nothing else:
//   - a reading outside -9..19 stays out (EXACT's cell takes a digit with "+" or "-");
//   - a grade of 10 or more is entered as "-";
//   - a tooth dictated missing gets nothing;
//   - the readings of a section whose jaw or kind is not written "upper"/"lower", "poc"/"rec"
//     stay out (the user is told it is skipped); its markers still count for its surface.
// Sections use the plain surface words.
inline ChartView dictated_view(const PerioLLMResponse& chart) {
    ChartView view;
    const auto missing = [&](int t) {
        return std::find(chart.missing_teeth.begin(), chart.missing_teeth.end(), t) !=
               chart.missing_teeth.end();
    };
    const auto in_jaw = [](std::string_view jaw, int t) {
        const auto& teeth = teeth_of(jaw);
        return std::find(teeth.begin(), teeth.end(), t) != teeth.end();
    };
    for (const auto& s : chart.sections) {
        const bool plain_kind = s.type == "poc" || s.type == "rec";
        if (s.jaw != "upper" && s.jaw != "lower")
            continue;
        // Within a section a tooth's later reading of a site stands; a site it leaves unread
        // keeps the earlier reading.
        for (const auto& e : s.measurements) {
            if (missing(e.tooth) || !in_jaw(s.jaw, e.tooth))
                continue;
            for (int site = 0; site < 3; ++site) {
                const std::string name = site_name(e.tooth, site, s.location);
                const std::string at = fmt::format("{} {} {}", s.location, e.tooth, name);
                const auto v = e.row.values[static_cast<std::size_t>(site)];
                if (plain_kind && v && *v >= -9 && *v <= 19)
                    view[fmt::format("{} {} {}", s.jaw, s.type, at)] = std::to_string(*v);
                for (const auto& b : e.row.bleeding)
                    if (b == name)
                        view[fmt::format("{} {} bleeding", s.jaw, at)] = "x";
                for (const auto& x : e.row.suppuration)
                    if (x == name)
                        view[fmt::format("{} {} suppuration", s.jaw, at)] = "x";
            }
        }
    }
    for (const auto& m : chart.mobility) {
        for (const auto& e : m.measurements) {
            if (missing(e.tooth) || !in_jaw(m.jaw, e.tooth))
                continue;
            view[fmt::format("mobility {} {}", m.jaw, e.tooth)] =
                e.grade < 10 ? std::to_string(e.grade) : "-";
        }
    }
    return view;
}

// The facts that differ, readable in a failure message.
inline std::string view_diff(const ChartView& got, const ChartView& want) {
    std::string out;
    for (const auto& [k, v] : want) {
        const auto it = got.find(k);
        if (it == got.end())
            out += k + ": missing, want " + v + "\n";
        else if (it->second != v)
            out += k + ": got " + it->second + ", want " + v + "\n";
    }
    for (const auto& [k, v] : got)
        if (!want.count(k))
            out += k + ": got " + v + ", want nothing\n";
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
    Result<std::string, std::string> start(const std::string& perio_data,
                                           std::optional<PerioJawLayout> layout = std::nullopt) {
        return commands::workflow::start_workflow(
            app_.handle(), registry_,
            {"system-perio-charting",
             {{"perio_data", perio_data}, {"raw_transcription", "upper poc buccal ..."}},
             std::string("appt-1"),
             layout});
    }
    void wait_done(std::size_t completes = 1) {
        ASSERT_TRUE(testing::wait_until([&] {
            return app_.host().events_named("workflow:complete").size() >= completes &&
                   registry_.active() == 0;
        }));
    }
    // Starts the workflow with `perio_data` and waits for the run's end.
    void run(const std::string& perio_data, std::optional<PerioJawLayout> layout = std::nullopt) {
        auto id = start(perio_data, layout);
        ASSERT_TRUE(id.ok()) << id.error();
        wait_done();
    }
    // Whether EXACT holds what was dictated.
    void expect_saved_as_dictated(const PerioLLMResponse& chart, const PerioJawLayout& layout) {
        const auto saved = desktop_.exact.saved_chart();
        ASSERT_TRUE(saved.has_value());
        const ChartView got = saved_view(*saved, layout);
        const ChartView want = dictated_view(chart);
        EXPECT_EQ(got, want) << view_diff(got, want);
    }
    // "Saved" with the count the end text must give: the readings EXACT's saved chart holds, its
    // bleeding and suppuration marks (named only when there are any) and the teeth that hold
    // either, each cell once (a mobility "-" is no reading).
    std::string saved_with_count() {
        const auto saved = desktop_.exact.saved_chart();
        if (!saved)
            return "(EXACT saved no chart)";
        std::size_t readings = 0;
        std::size_t marks = 0;
        std::set<int> teeth;
        for (const auto& [id, cells] : saved->panes) {
            const bool mobility = id == "32024" || id == "32025";
            std::string_view jaw = id == "32024" ? "upper" : "lower";
            for (const ChartPane& pane : SITE_PANES)
                if (id == pane.id)
                    jaw = pane.jaw;
            const std::size_t per_tooth = mobility ? 1 : 3;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const bool reading = cells[i].value && !cells[i].dash;
                const std::size_t marked =
                    std::size_t{cells[i].bleeding} + std::size_t{cells[i].suppuration};
                readings += reading ? 1 : 0;
                marks += marked;
                if (reading || marked)
                    teeth.insert(teeth_of(jaw).at(i / per_tooth));
            }
        }
        auto count = [](std::size_t n, std::string_view one, std::string_view many) {
            return fmt::format("{} {}", n, n == 1 ? one : many);
        };
        return fmt::format("Perio chart saved successfully. Entered {}{} on {}.",
                           count(readings, "reading", "readings"),
                           marks ? " and " + count(marks, "mark", "marks") : std::string(),
                           count(teeth.size(), "tooth", "teeth"));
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
    // Charts the dictation under the layout and checks the saved chart against the dictation;
    // `said` is what the end text adds to "saved" and its count.
    void chart_and_check(const PerioLLMResponse& chart, const PerioJawLayout& layout,
                         std::string_view said = "") {
        open_patient(chart.missing_teeth);
        run(base::json::to_text(chart), layout);
        ASSERT_EQ(complete()["result"], base::json::Value(saved_with_count() + std::string(said)))
            << base::json::to_text(complete());
        expect_saved_as_dictated(chart, layout);
    }
};

}  // namespace kelm::workflow::perio::e2e
