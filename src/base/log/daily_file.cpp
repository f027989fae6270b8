#include "base/log/daily_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/line_file.hpp"
#include "base/log/logger.hpp"

namespace kelm::base::log {

std::string daily_file_name(std::chrono::system_clock::time_point t) {
    UtcDate d = utc_date(t);
    return fmt::format("{}.{:04}-{:02}-{:02}", LOG_FILE_PREFIX, d.year, d.month, d.day);
}

DailyFileSink::DailyFileSink(std::filesystem::path folder) : folder_(std::move(folder)) {
    set_formatter_(make_line_formatter());
}

Result<std::shared_ptr<DailyFileSink>> DailyFileSink::open(
    std::filesystem::path folder, std::chrono::system_clock::time_point now) {
    std::shared_ptr<DailyFileSink> sink(new DailyFileSink(std::move(folder)));
    std::lock_guard lock(sink->mutex_);
    KELM_TRY_VOID(sink->open_for(now));
    return sink;
}

std::filesystem::path DailyFileSink::current_path() {
    std::lock_guard lock(mutex_);
    return path_;
}

Result<void> DailyFileSink::open_for(std::chrono::system_clock::time_point t) {
    if (file_.is_open())
        file_.close();
    file_.clear();
    // The folder may have been removed since start-up; making it again costs nothing.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    path_ = folder_ / daily_file_name(t);
    errno = 0;
    file_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (!file_.is_open()) {
        int e = errno;
        return err(fmt::format("cannot open {}: {}", path_text(path_),
                               e != 0 ? std::strerror(e) : "unknown error"));
    }
    date_ = utc_date(t);
    // An earlier record cut short (a full disk) is ended before the next one.
    if (line_file::ends_mid_line(path_)) {
        file_.put('\n');
        file_.flush();
    }
    return {};
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!file_.is_open() || utc_date(msg.time) != date_) {
        // A file that cannot be opened drops the record; the next record tries again.
        if (!open_for(msg.time).ok())
            return;
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const std::uint64_t before = line_file::size_before_append(path_);
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
    file_.flush();
    if (!file_) {
        // The record is dropped whole: the stream and what it still holds are let go, the part
        // that reached the file is cut off, and the next record opens the file afresh.
        file_.close();
        file_.clear();
        (void)line_file::cut_back(path_, before);
    }
}

void DailyFileSink::flush_() {
    if (file_.is_open())
        file_.flush();
}

}  // namespace kelm::base::log
