// The Markdown summary of a chart that the user sees before anything is typed into EXACT. It
// shows what will be typed: a tooth listed twice in a section is one tooth, merged site by site
// (a later reading stands, a null leaves the earlier one, the marks of both are kept), a tooth
// given two mobility grades shows the later, and every dictated marker is listed, with those that
// no row can take named apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/perio/layout.hpp"
#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio {

inline constexpr std::string_view NO_MEASUREMENTS_TEXT =
    "No perio measurements detected in this appointment's transcript.";

// Some section has an entry, or failing that some mobility row has one.
bool chart_has_measurements(const PerioLLMResponse& chart);

// Mobility rows are named by the layout, as the typing progress names them.
std::string format_perio_summary(const PerioLLMResponse& chart, const PerioJawLayout& layout = {});

// Appends the title line and the sixteen-cell value line of one section.
void write_section_block(std::string& out, const PerioSectionData& section,
                         const ToothOrder& order);

// Decimal with a leading "-" when negative; "-" when not measured.
std::string format_site_value(SiteValue value);

std::vector<std::string> teeth_to_strings(const std::vector<std::uint8_t>& teeth);

}  // namespace kelm::workflow::perio
