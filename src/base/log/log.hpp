// Structured log events: a target (the module path of the origin, e.g.
// "kelm_lib::workflow::engine"), a level and a message. Where they go (console, daily file,
// a test capture) and which pass the filter is decided by the installed logger.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::base::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::Error))
        write(target, Level::Error, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::Warn))
        write(target, Level::Warn, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::Info))
        write(target, Level::Info, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::Debug))
        write(target, Level::Debug, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::Trace))
        write(target, Level::Trace, fmt::format(f, std::forward<A>(a)...));
}

struct Record {
    std::string target;
    Level level;
    std::string message;
};

// Records every event (all levels, no filter) for the life of the scope, besides whatever the
// installed logger does. For tests.
class ScopedCapture {
  public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<Record> records() const;
    // Messages only, in order, optionally of one level.
    std::vector<std::string> messages() const;
    std::vector<std::string> messages(Level level) const;
    bool contains(std::string_view needle) const;

    void push(Record r);

  private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace kelm::base::log
