// The installed logger behind log.hpp: the directive filter and the sinks.
#pragma once

#include <string_view>

#include "base/log/log.hpp"

namespace kelm::base::log {

// False while no logger is installed.
bool logger_enabled(std::string_view target, Level level);
void logger_write(std::string_view target, Level level, std::string_view message);

}  // namespace kelm::base::log
