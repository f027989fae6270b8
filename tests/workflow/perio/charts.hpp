// Dictated charts shared by the end-to-end tests and the benchmark.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "workflow/perio/fixtures.hpp"
#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio::e2e {

// The compound name of a tooth's site 0, 1 or 2 along the row on a surface.
inline std::string site_name(std::uint8_t tooth, int site, const std::string& surface) {
    const bool distal_first = (tooth >= 11 && tooth <= 18) || (tooth >= 41 && tooth <= 48);
    const char* prefix = site == 1 ? "mid" : ((site == 0) == distal_first ? "disto" : "mesio");
    return prefix + surface;
}

// A dictation of every row and both mobility rows, every tooth, values over the whole enterable
// range and markers on every site kind.
inline PerioLLMResponse full_mouth_chart() {
    using fixtures::section;
    using fixtures::tooth;
    PerioLLMResponse chart;
    const std::array<int, 8> values = {0, 9, 10, 19, -1, -9, 3, 2};
    const char* surfaces_upper[] = {"buccal", "palatal"};
    const char* surfaces_lower[] = {"buccal", "lingual"};
    int k = 0;
    for (const char* type : {"poc", "rec"}) {
        for (bool upper : {true, false}) {
            for (int s = 0; s < 2; ++s) {
                const std::string surface = upper ? surfaces_upper[s] : surfaces_lower[s];
                std::vector<ToothMeasurementEntry> teeth;
                for (auto t : upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER) {
                    std::array<SiteValue, 3> v{};
                    for (auto& x : v)
                        x = static_cast<std::int8_t>(values[static_cast<std::size_t>(k++ % 8)]);
                    ToothMeasurementEntry e = tooth(t, v[0], v[1], v[2]);
                    if (std::string(type) == "poc") {
                        const int site = (t + s) % 3;
                        e.row.bleeding.push_back(site_name(t, site, surface));
                        if (t % 2 == 0)
                            e.row.suppuration.push_back(site_name(t, (site + 1) % 3, surface));
                    }
                    teeth.push_back(e);
                }
                chart.sections.push_back(section(upper ? "upper" : "lower", type, surface, teeth));
            }
        }
    }
    for (bool upper : {true, false}) {
        MobilityData m{upper ? "upper" : "lower", {}};
        for (auto t : upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER)
            m.measurements.push_back({t, static_cast<std::uint8_t>(t % 4)});
        chart.mobility.push_back(m);
    }
    return chart;
}

}  // namespace kelm::workflow::perio::e2e
