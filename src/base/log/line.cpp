#include "base/log/line.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

namespace kelm::base::log {

namespace {

Level from_spdlog(spdlog::level::level_enum l) {
    switch (l) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return Level::Error;
        case spdlog::level::warn:
            return Level::Warn;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::debug:
            return Level::Debug;
        default:
            return Level::Trace;
    }
}

void append_time(spdlog::memory_buf_t& out, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<microseconds>(t - day)};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                   hms.seconds().count(), hms.subseconds().count());
}

// Returns the range of the level word within `out`.
std::pair<std::size_t, std::size_t> append_line(spdlog::memory_buf_t& out,
                                                std::chrono::system_clock::time_point t,
                                                Level level, std::string_view target,
                                                std::string_view message) {
    append_time(out, t);
    std::string_view name = level_name(level);
    for (std::size_t i = name.size(); i < 6; ++i)
        out.push_back(' ');
    std::size_t start = out.size();
    out.append(name.data(), name.data() + name.size());
    std::size_t end = out.size();
    out.push_back(' ');
    out.append(target.data(), target.data() + target.size());
    out.append(std::string_view(": "));
    out.append(message.data(), message.data() + message.size());
    out.push_back('\n');
    return {start, end};
}

class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        auto [start, end] =
            append_line(dest, msg.time, from_spdlog(msg.level),
                        std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                        std::string_view(msg.payload.data(), msg.payload.size()));
        msg.color_range_start = start;
        msg.color_range_end = end;
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

}  // namespace

UtcDate utc_date(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    year_month_day ymd{floor<days>(t)};
    return UtcDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day())};
}

std::string format_time(std::chrono::system_clock::time_point t) {
    spdlog::memory_buf_t buf;
    append_time(buf, t);
    return std::string(buf.data(), buf.size());
}

std::string format_line(std::chrono::system_clock::time_point t, Level level,
                        std::string_view target, std::string_view message) {
    spdlog::memory_buf_t buf;
    append_line(buf, t, level, target, message);
    return std::string(buf.data(), buf.size());
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    return spdlog::level::trace;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    return std::make_unique<LineFormatter>();
}

}  // namespace kelm::base::log
