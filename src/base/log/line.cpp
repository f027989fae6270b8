/*
 * Builds the text of a log record and translates levels between this program's scale and spdlog's.
 * append_line is the common path: it writes the time stamp, the padded level, then target and
 * message through append_escaped, and ends with a newline. format_line runs it on a buffer of its
 * own, while LineFormatter runs it on the buffer a sink hands over and reports back where the
 * level word stands. Nothing here keeps state between calls.
 */
#include "base/log/line.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

#include "base/text/utf.hpp"

namespace kelm::base::log {

namespace {

// The scales do not map one to one: critical folds into Error, and a value without a case of its
// own, such as off, comes out as Trace.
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
    // floor rounds towards the past, not towards zero, so t - day is not negative even for times
    // before 1970. The same rounding cuts anything finer than a microsecond: 9.1234567 s is
    // written as 09.123456.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<microseconds>(t - day)};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                   hms.seconds().count(), hms.subseconds().count());
}

// Texts from outside (an id the page sent, a box's text, a service's reply) reach messages: no
// byte of theirs may end the line or reach a terminal as a control.
void append_escaped(spdlog::memory_buf_t& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Printable ASCII needs no decoding, so a whole run is appended at once; j stops at the
        // first byte that needs a closer look.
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
        const base::text::Utf8Char ch = base::text::decode_utf8_at(text, i);
        const char32_t cp = ch.code_point;
        // Below 0x80, only DEL and the C0 controls not handled above get here; 0x1b becomes \x1b.
        // Consuming a single byte makes decoding start afresh at the next one, so a broken
        // sequence does not swallow a valid character behind it.
        if (c < 0x80 || !ch.valid) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
            ++i;
        } else if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
            i += ch.length;
        } else {
            out.append(text.data() + i, text.data() + i + ch.length);
            i += ch.length;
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
    // Right-aligns the level in six columns, which also separates it from the time stamp: "INFO"
    // gets two spaces, "ERROR" one.
    for (std::size_t i = name.size(); i < 6; ++i)
        out.push_back(' ');
    // Taken after the padding, so the range covers the word alone. Both ends are offsets from the
    // start of the buffer, including whatever it held before this call.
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
        // spdlog declares these two fields mutable, so they can be set on a const record. They
        // index dest, not the payload, and a colour sink reads them after formatting.
        msg.color_range_start = start;
        msg.color_range_end = end;
    }
    // spdlog demands a copy operation; with no members to carry over, a new object is equivalent.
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
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new Level has no mapping.
    return spdlog::level::trace;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    return std::make_unique<LineFormatter>();
}

}  // namespace kelm::base::log
