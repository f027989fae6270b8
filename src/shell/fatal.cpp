#include "shell/fatal.hpp"

#include <cstdio>
#include <string>

#include "base/log/log.hpp"

namespace kelm::shell {

void report_fatal(std::string_view reason, std::string_view notice) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    std::fflush(stderr);
    base::log::error(FATAL_LOG_TARGET, "{}", reason);
    show_fatal_notice(notice);
}

}  // namespace kelm::shell
