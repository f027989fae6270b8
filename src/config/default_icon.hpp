// The default window icon: 32 x 32 RGBA pixels (4096 bytes).
#pragma once

#include <cstdint>
#include <vector>

namespace kelm::config {

inline constexpr int DEFAULT_ICON_SIZE = 32;
std::vector<std::uint8_t> default_window_icon();

}  // namespace kelm::config
