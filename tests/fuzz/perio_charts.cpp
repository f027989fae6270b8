// The dictated perio chart as the run variable holds it: a JSON value, JSON text, or either
// inside the page's envelope.
#include <cstddef>
#include <cstdint>

#include "base/json/json.hpp"
#include "round_trip.hpp"
#include "workflow/perio/data.hpp"

namespace json = kelm::base::json;
namespace perio = kelm::workflow::perio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    const json::Value as_string{std::string(text)};
    if (auto r = perio::read_perio_data(&as_string); r.ok() && r->has_value())
        kelm::fuzz::check_round_trip(**r);
    if (auto v = json::parse(text); v.ok()) {
        if (auto r = perio::read_perio_data(&*v); r.ok() && r->has_value())
            kelm::fuzz::check_round_trip(**r);
    }
    return 0;
}
