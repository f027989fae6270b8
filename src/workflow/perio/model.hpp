// The dictated perio chart as the language model writes it and the workflow reads it. Records are
// read from JSON only (the descriptions below); nothing writes them back. Tooth numbers are FDI
// numbers; the records do not check their range, the entry code looks teeth up in the two row
// orders.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/describe.hpp"

namespace kelm::workflow::perio {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::workflow::perio";

// One reading in millimetres; empty means the site was not measured (0 is a measured zero).
using SiteValue = std::optional<std::int8_t>;

// The readings and markers of one tooth along one row, first, middle and last site in typing
// order. Markers are compound surface names such as "mesiobuccal".
struct ToothRowEntry {
    std::array<SiteValue, 3> values{};
    std::vector<std::string> bleeding;
    std::vector<std::string> suppuration;

    friend bool operator==(const ToothRowEntry&, const ToothRowEntry&) = default;
};

struct ToothMeasurementEntry {
    std::uint8_t tooth = 0;
    ToothRowEntry row;

    friend bool operator==(const ToothMeasurementEntry&, const ToothMeasurementEntry&) = default;
};

// One dictated chart row: jaw ("upper"/"lower"), kind ("poc"/"rec") and surface as free texts.
struct PerioSectionData {
    std::string jaw;
    std::string type;
    std::string location;
    std::vector<ToothMeasurementEntry> measurements;

    friend bool operator==(const PerioSectionData&, const PerioSectionData&) = default;
};

struct MobilityToothEntry {
    std::uint8_t tooth = 0;
    std::uint8_t grade = 0;

    friend bool operator==(const MobilityToothEntry&, const MobilityToothEntry&) = default;
};

struct MobilityData {
    std::string jaw;
    std::vector<MobilityToothEntry> measurements;

    friend bool operator==(const MobilityData&, const MobilityData&) = default;
};

struct PerioLLMResponse {
    std::vector<PerioSectionData> sections;
    std::vector<MobilityData> mobility;
    std::vector<std::uint8_t> missing_teeth;
    std::vector<std::string> warnings;

    friend bool operator==(const PerioLLMResponse&, const PerioLLMResponse&) = default;
};

// Readers of the records (from JSON only; nothing writes them back). Unknown keys are skipped;
// absent optional lists are empty; a tooth entry is one flat object whose readings are read after
// its tooth number. A model sometimes quotes a tooth number or grade ("16"): a string of digits is
// read as that number.
constexpr auto describe_json(base::json::For<ToothRowEntry>) {
    namespace j = base::json;
    return j::record<ToothRowEntry>(
        "ToothRowEntry", j::field("values", &ToothRowEntry::values),
        j::field("bleeding", &ToothRowEntry::bleeding).or_default(),
        j::field("suppuration", &ToothRowEntry::suppuration).or_default());
}
constexpr auto describe_json(base::json::For<ToothMeasurementEntry>) {
    namespace j = base::json;
    return j::record<ToothMeasurementEntry>(
        "ToothMeasurementEntry", j::field("tooth", &ToothMeasurementEntry::tooth).or_digit_string(),
        j::flatten(&ToothMeasurementEntry::row));
}
constexpr auto describe_json(base::json::For<PerioSectionData>) {
    namespace j = base::json;
    return j::record<PerioSectionData>("PerioSectionData", j::field("jaw", &PerioSectionData::jaw),
                                       j::field("type", &PerioSectionData::type),
                                       j::field("location", &PerioSectionData::location),
                                       j::field("measurements", &PerioSectionData::measurements));
}
constexpr auto describe_json(base::json::For<MobilityToothEntry>) {
    namespace j = base::json;
    return j::record<MobilityToothEntry>(
        "MobilityToothEntry", j::field("tooth", &MobilityToothEntry::tooth).or_digit_string(),
        j::field("grade", &MobilityToothEntry::grade).or_digit_string());
}
constexpr auto describe_json(base::json::For<MobilityData>) {
    namespace j = base::json;
    return j::record<MobilityData>("MobilityData", j::field("jaw", &MobilityData::jaw),
                                   j::field("measurements", &MobilityData::measurements));
}
constexpr auto describe_json(base::json::For<PerioLLMResponse>) {
    namespace j = base::json;
    return j::record<PerioLLMResponse>(
        "PerioLLMResponse", j::field("sections", &PerioLLMResponse::sections),
        j::field("mobility", &PerioLLMResponse::mobility).or_default(),
        j::field("missing_teeth", &PerioLLMResponse::missing_teeth).or_default().or_digit_string(),
        j::field("warnings", &PerioLLMResponse::warnings).or_default());
}

using ToothOrder = std::array<std::uint8_t, 16>;

// EXACT's rows run left to right in these orders.
inline constexpr ToothOrder UPPER_TOOTH_ORDER = {18, 17, 16, 15, 14, 13, 12, 11,
                                                 21, 22, 23, 24, 25, 26, 27, 28};
inline constexpr ToothOrder LOWER_TOOTH_ORDER = {48, 47, 46, 45, 44, 43, 42, 41,
                                                 31, 32, 33, 34, 35, 36, 37, 38};

// Site prefixes by tooth number minus 11 (teeth 11..48, gaps included): quadrants 1 and 4 run
// distal to mesial along the row, quadrants 2 and 3 mesial to distal.
extern const std::array<std::string_view, 38> FIRST_SITE_PREFIX;
extern const std::array<std::string_view, 38> LAST_SITE_PREFIX;

// The upper order for the jaw text "upper" exactly, the lower order for anything else.
const ToothOrder& tooth_order_for_jaw(std::string_view jaw);

// "disto"/"mid"/"mesio" for site 0, 1, 2 of a tooth (11..48); empty for other teeth.
std::string_view site_prefix(std::uint8_t tooth, int site);

// Prefix joined to the normalized surface word, e.g. "distobuccal".
std::string compound_site_name(std::uint8_t tooth, int site, std::string_view location);

// Tooth numbers in decimal, in list order, joined by ", ".
std::string join_teeth(const std::vector<std::uint8_t>& teeth);

}  // namespace kelm::workflow::perio
