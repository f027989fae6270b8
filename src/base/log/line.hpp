// One log line, the same in both sinks: UTC time stamp with microseconds, the level, the target
// and the message, e.g. "2025-03-07T14:05:09.123456Z  INFO kelm_lib: Starting". No thread, file
// or line information. The console sink colours the level word; the file sink never does.
// A record is always one line: in the target and the message, line breaks, tabs, other C0 and C1
// controls, DEL, U+2028, U+2029 and bytes that are no UTF-8 are written as \n, \r, \t, \xNN or
// \uNNNN, so no text from outside can begin a line of its own or send a terminal a sequence.
// A backslash is written as it is (Windows paths stay readable).
#pragma once

#include <spdlog/formatter.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/log/log.hpp"

namespace kelm::base::log {

struct UtcDate {
    int year;
    unsigned month;
    unsigned day;
    friend bool operator==(const UtcDate&, const UtcDate&) = default;
};

UtcDate utc_date(std::chrono::system_clock::time_point t);
// "2025-03-07T14:05:09.123456Z"
std::string format_time(std::chrono::system_clock::time_point t);
std::string format_line(std::chrono::system_clock::time_point t, Level level,
                        std::string_view target, std::string_view message);

spdlog::level::level_enum to_spdlog(Level level);
// Formats records whose logger name carries the target; marks the level word for colour.
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace kelm::base::log
