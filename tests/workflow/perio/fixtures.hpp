// Small builders for dictated charts in tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio::fixtures {

// Lets a test write NA for a site without a reading.
inline constexpr std::nullopt_t NA = std::nullopt;

// The three values keep the order given, as sites 0, 1 and 2 of the tooth. Leaving out the lists
// means no marks.
inline ToothMeasurementEntry tooth(std::uint8_t t, SiteValue a, SiteValue b, SiteValue c,
                                   std::vector<std::string> bleeding = {},
                                   std::vector<std::string> suppuration = {}) {
    return {t, ToothRowEntry{{a, b, c}, std::move(bleeding), std::move(suppuration)}};
}

// Jaw, type and location are stored as given, without a check, so a test can pass whatever
// spelling it needs.
inline PerioSectionData section(std::string jaw, std::string type, std::string location,
                                std::vector<ToothMeasurementEntry> teeth) {
    return {std::move(jaw), std::move(type), std::move(location), std::move(teeth)};
}

inline MobilityData mobility(std::string jaw, std::vector<MobilityToothEntry> grades) {
    return {std::move(jaw), std::move(grades)};
}

}  // namespace kelm::workflow::perio::fixtures
