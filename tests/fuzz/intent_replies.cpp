// The classifier's and the variable extractor's replies of command matching.
#include <cstddef>
#include <cstdint>

#include "base/json/json.hpp"
#include "llm/mod.hpp"
#include "round_trip.hpp"
#include "workflow/model_json.hpp"

namespace wf = kelm::workflow;

// The raw input and the JSON block found in it both go through both decoders, an empty text
// standing in when there is no block. A refused reply is no fault; only an accepted one must
// round-trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    for (const std::string_view reply : {text, kelm::llm::extract_json_block(text).value_or("")}) {
        if (auto r = wf::decode_intent_response(reply); r.ok()) {
            kelm::fuzz::check_round_trip(*r);
            (void)r->workflow_id();
        }
        (void)wf::decode_text_map(reply);
    }
    return 0;
}
