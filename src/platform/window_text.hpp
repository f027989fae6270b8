// A window's title (GetWindowTextW into a 512-unit buffer) and class name (GetClassNameW, 256
// units) as UTF-8; empty when the window gives no units.
#pragma once

#include <string>

#include "platform/types.hpp"

namespace kelm::platform {

std::string window_title(Hwnd hwnd);
std::string window_class_name(Hwnd hwnd);

}  // namespace kelm::platform
