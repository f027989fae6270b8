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

void append_hex(spdlog::memory_buf_t& out, std::string_view form, unsigned value) {
    fmt::format_to(std::back_inserter(out), fmt::runtime(form), value);
}

// The length of the well-formed UTF-8 sequence at the start of `s`, with its code point; 0 when
// it is not one (cut short, overlong, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        n = 2, cp = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef)
        n = 3, cp = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4)
        n = 4, cp = lead & 0x07;
    if (n == 0 || s.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3f);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

// Texts from outside (an id the page sent, a box's text, a service's reply) reach messages: no
// byte of theirs may end the line or reach a terminal as a control.
void append_escaped(spdlog::memory_buf_t& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            std::size_t j = i + 1;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                   static_cast<unsigned char>(text[j]) < 0x7f)
                ++j;
            out.append(text.data() + i, text.data() + j);
            i = j;
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            out.push_back('\\');
            out.push_back(c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = c < 0x80 ? 0 : utf8_sequence(text.substr(i), cp);
        if (n == 0) {
            append_hex(out, "\\x{:02x}", c);
            ++i;
        } else if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
            append_hex(out, "\\u{:04x}", static_cast<unsigned>(cp));
            i += n;
        } else {
            out.append(text.data() + i, text.data() + i + n);
            i += n;
        }
    }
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
    append_escaped(out, target);
    out.append(std::string_view(": "));
    append_escaped(out, message);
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
