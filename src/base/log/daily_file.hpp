// The daily log file: one file per UTC day in one folder, named "kelm.log.YYYY-MM-DD" after the
// record's own time stamp, opened for appending (later starts on the same day add to it). A new
// file starts with the first record of a new UTC day; old files are never touched again, never
// deleted.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log/line.hpp"
#include "base/result.hpp"

namespace kelm::base::log {

inline constexpr std::string_view LOG_FILE_PREFIX = "kelm.log";

// "kelm.log.2025-03-07" for any time on that UTC day.
std::string daily_file_name(std::chrono::system_clock::time_point t);

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens (or creates) the file for the day of `now`; the error is the reason it cannot.
    static Result<std::shared_ptr<DailyFileSink>> open(std::filesystem::path folder,
                                                       std::chrono::system_clock::time_point now);

    std::filesystem::path current_path();

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    explicit DailyFileSink(std::filesystem::path folder);
    Result<void> open_for(std::chrono::system_clock::time_point t);

    std::filesystem::path folder_;
    std::filesystem::path path_;
    UtcDate date_{};
    std::ofstream file_;
};

}  // namespace kelm::base::log
