// What every fuzz target checks besides "no crash": a value that was read is written and read
// back to the same thing. A fault aborts, so libFuzzer keeps the input that found it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace kelm::fuzz {

[[noreturn]] inline void fault(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz fault: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The written form of a record reads back, and writes the same again.
template <typename T>
void check_round_trip(const T& value) {
    namespace json = base::json;
    const std::string text = json::to_text(value);
    auto again = json::from_text<T>(text);
    if (!again.ok())
        fault("the written form does not read back", text + "\n" + again.error().to_string());
    const std::string second = json::to_text(*again);
    if (second != text)
        fault("the written form reads back different", text + "\n" + second);
    auto from_value = json::from_value<T>(json::to_value(value));
    if (!from_value.ok())
        fault("the value form does not read back", text + "\n" + from_value.error().to_string());
    if (json::to_text(*from_value) != text)
        fault("the value form reads back different", text + "\n" + json::to_text(*from_value));
}

}  // namespace kelm::fuzz
