// The installed logger behind log.hpp: one directive filter (filter.hpp) governing a console
// sink on standard output and the daily file (daily_file.hpp). The process has at most one; a
// second installation is refused. Records are stamped with kelm::base::clock().wall_now().
#pragma once

#include <spdlog/common.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/filter.hpp"
#include "base/log/log.hpp"
#include "base/result.hpp"

namespace kelm::base::log {

// The environment variable holding the filter directives.
inline constexpr std::string_view LOG_FILTER_ENV = "KELM_LOG";

struct LoggerOptions {
    std::string directives{DEFAULT_LOG_FILTER};
    bool colour = true;
    // Null: no console sink.
    std::FILE* console = stdout;
    // Absent: no file sink.
    std::optional<std::filesystem::path> file_folder;
    // Skipped directives are reported here, one line each (null: not reported).
    std::FILE* diagnostics = stderr;
};

// APPDATA/kelm/debug; ./kelm/debug when APPDATA is absent or not valid Unicode.
std::filesystem::path default_log_folder();
// The directives from LOG_FILTER_ENV (DEFAULT_LOG_FILTER when absent or not valid Unicode) and
// colour unless NO_COLOR holds a non-empty value; console on stdout, file in `folder`.
LoggerOptions options_from_environment(std::filesystem::path folder);
// A path as UTF-8 text, for log lines and messages.
std::string path_text(const std::filesystem::path& path);

class Logger {
  public:
    // Fails with "initializing rolling file appender failed: {reason}" when the day's file
    // cannot be opened. Reports skipped directives to options.diagnostics.
    static Result<std::shared_ptr<Logger>> create(LoggerOptions options);

    bool enabled(std::string_view target, Level level) const {
        return filter_.enabled(target, level);
    }
    void write(std::string_view target, Level level, std::string_view message);
    // The file now written, when there is a file sink.
    std::optional<std::filesystem::path> current_file() const;

    Logger(Filter filter, std::vector<spdlog::sink_ptr> sinks);

  private:
    Filter filter_;
    std::vector<spdlog::sink_ptr> sinks_;
};

// Makes `logger` the process-wide destination of log.hpp. Fails with "failed to set global
// default subscriber" when one is already installed.
Result<void> install_logger(std::shared_ptr<Logger> logger);
bool logger_installed();

// Start-up: creates the log folder (failure ignored), opens the day's file, reads the filter
// from the environment and installs the logger. Yields the folder, for the first record.
Result<std::filesystem::path> setup_logging();

// Used by log.hpp. False while no logger is installed.
bool logger_enabled(std::string_view target, Level level);
void logger_write(std::string_view target, Level level, std::string_view message);

}  // namespace kelm::base::log
