// The JSON reader: anything it accepts is written by the writer (compact and indented) and read
// back to an equal value; the typed reading of a Value agrees with the reader; a reading within a
// budget gives the same value or error as one without, unless it is refused for the budget.
#include <cstddef>
#include <cstdint>

#include "base/json/json.hpp"
#include "round_trip.hpp"

namespace json = kelm::base::json;
using kelm::fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    auto parsed = json::parse(text);
    auto typed = json::from_text<json::Value>(text);
    if (parsed.ok() != typed.ok())
        fault("parse and from_text<Value> disagree", text);
    // A budget of 1 to 16 times the text, chosen by the text.
    const json::Budget budget{1 + size % 16, 0};
    auto bounded = json::parse(text, budget);
    if (bounded.ok() && (!parsed.ok() || !(*bounded == *parsed)))
        fault("a reading within a budget reads something else", text);
    if (!bounded.ok() && !bounded.error().message.starts_with("too many values: ") &&
        (parsed.ok() || parsed.error().to_string() != bounded.error().to_string()))
        fault("a reading within a budget fails otherwise", text);
    if (!parsed.ok())
        return 0;
    if (!(*typed == *parsed))
        fault("parse and from_text<Value> read different values", text);
    for (const bool pretty : {false, true}) {
        const std::string written = pretty ? json::to_pretty_text(*parsed) : json::to_text(*parsed);
        auto again = json::parse(written);
        if (!again.ok())
            fault("the written form does not read back",
                  written + "\n" + again.error().to_string());
        if (!(*again == *parsed))
            fault("the written form reads back different", written);
    }
    return 0;
}
