// Arithmetic on screen coordinates and sizes: results clamp to the 32-bit range instead of
// wrapping, and a NaN converts to 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelm::base {

constexpr std::int32_t saturate_i32(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Truncates toward zero.
inline std::int32_t saturating_i32(double v) {
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

constexpr std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    return saturate_i32(std::int64_t{a} + b);
}
constexpr std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
    return saturate_i32(std::int64_t{a} - b);
}
constexpr std::int32_t saturating_mul(std::int32_t a, std::int32_t b) {
    return saturate_i32(std::int64_t{a} * b);
}

}  // namespace kelm::base
