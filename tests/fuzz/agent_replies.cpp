// The model's replies to the agent: the step decision (agent actions and element targets), the
// task analysis and the element location, read from reply text and from parsed values.
#include <cstddef>
#include <cstdint>

#include "agent/action.hpp"
#include "agent/replies.hpp"
#include "agent/target.hpp"
#include "base/json/json.hpp"
#include "round_trip.hpp"

namespace json = kelm::base::json;
namespace agent = kelm::agent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    if (auto r = agent::vision::parse_vlm_response(text); r.ok())
        kelm::fuzz::check_round_trip(*r);
    if (auto r = agent::vision::parse_task_analysis(text); r.ok())
        kelm::fuzz::check_round_trip(*r);
    if (auto r = agent::vision::parse_element_location(text); r.ok())
        kelm::fuzz::check_round_trip(*r);
    if (auto v = json::parse(text); v.ok()) {
        if (auto a = agent::parse_agent_action(*v); a.ok())
            kelm::fuzz::check_round_trip(*a);
        if (auto t = agent::parse_element_target(*v); t.ok())
            kelm::fuzz::check_round_trip(*t);
        (void)agent::parse_scroll_direction(*v);
    }
    return 0;
}
