#include "base/log/logger.hpp"

namespace kelm::base::log {

bool logger_enabled(std::string_view, Level) {
    return false;
}

void logger_write(std::string_view, Level, std::string_view) {}

}  // namespace kelm::base::log
