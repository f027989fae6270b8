// Base64 with the standard alphabet and padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding required; nullopt on anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kelm::base
