/*
 * Creates the process-wide logger and routes records to its sinks. setup_logging runs the start-up
 * path: choose the folder, read options from the environment, create the logger, then install it.
 * After that, logger_enabled and logger_write reach it through an atomic raw pointer without
 * locking. Ownership lies in a separate list that is never emptied, so a pointer once loaded stays
 * valid even if the logger is uninstalled.
 */
#include "base/log/logger.hpp"

#include <fmt/format.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/log/daily_file.hpp"
#include "base/log/line.hpp"

namespace kelm::base::log {

namespace {

using ConsoleSink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// fully built Logger behind it.
std::atomic<Logger*> g_installed{nullptr};

// Never destroyed, not even by the exit handlers: a thread still running at exit may be writing
// through the installed logger's raw pointer.
std::mutex& install_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
// The installed logger and every one removed by tests.
std::vector<std::shared_ptr<Logger>>& keep_alive() {
    static auto* v = new std::vector<std::shared_ptr<Logger>>;
    return *v;
}

}  // namespace

// u8string yields UTF-8 on any platform, whereas string() on Windows would convert to the narrow
// code page. The result is char8_t, hence the copy into plain char.
std::string path_text(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path default_log_folder() {
    std::filesystem::path base(".");
    // Building the path from a u8string marks the bytes as UTF-8; from a plain string, Windows
    // would read them in its narrow code page and garble a non-ASCII user folder.
    if (auto appdata = env::get("APPDATA"))
        base = std::filesystem::path(std::u8string(appdata->begin(), appdata->end()));
    return base / "kelm" / "debug";
}

LoggerOptions options_from_environment(std::filesystem::path folder) {
    LoggerOptions o;
    if (auto text = env::get(LOG_FILTER_ENV))
        o.directives = *text;
    o.colour = !env::is_set_nonempty("NO_COLOR");
    o.file_folder = std::move(folder);
    return o;
}

Logger::Logger(Filter filter, std::vector<spdlog::sink_ptr> sinks)
    : filter_(std::move(filter)), sinks_(std::move(sinks)) {}

Result<std::shared_ptr<Logger>> Logger::create(LoggerOptions options) {
    std::vector<spdlog::sink_ptr> sinks;
    // The file first: it is the one part that can fail, and nothing is written before it opened.
    spdlog::sink_ptr file;
    if (options.file_folder) {
        auto opened = DailyFileSink::open(*options.file_folder, clock().wall_now());
        if (!opened.ok())
            return err(
                fmt::format("initializing rolling file appender failed: {}", opened.error()));
        file = std::move(opened).value();
    }
    Filter::Parsed parsed = Filter::parse(options.directives);
    // Written straight to the stream, because the logger these directives configure does not exist
    // yet and could not carry the reports.
    if (options.diagnostics != nullptr) {
        for (const auto& p : parsed.problems)
            fmt::print(options.diagnostics, "{}\n", p);
        std::fflush(options.diagnostics);
    }
    if (options.console != nullptr) {
        auto console = std::make_shared<ConsoleSink>(
            options.console,
            options.colour ? spdlog::color_mode::always : spdlog::color_mode::never);
        console->set_formatter(make_line_formatter());
        sinks.push_back(std::move(console));
    }
    if (file)
        sinks.push_back(std::move(file));
    return std::make_shared<Logger>(std::move(parsed.filter), std::move(sinks));
}

// Does not consult the filter; callers ask enabled first, as log::write does. The time is read
// once, so the sinks show the same stamp for a record. The target travels as spdlog's logger name,
// where LineFormatter picks it up, and the record only views both texts, which must outlive the
// call.
void Logger::write(std::string_view target, Level level, std::string_view message) {
    spdlog::details::log_msg msg(clock().wall_now(), spdlog::source_loc{},
                                 spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level),
                                 spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : sinks_) {
        // A sink that fails (a full disk, a closed console) must not take the caller down.
        try {
            sink->log(msg);
        } catch (...) {
        }
    }
}

// Finds the file sink by its type, so the list needs no fixed order and a logger with only a
// console yields nothing.
std::optional<std::filesystem::path> Logger::current_file() const {
    for (const auto& sink : sinks_)
        if (auto* f = dynamic_cast<DailyFileSink*>(sink.get()))
            return f->current_path();
    return std::nullopt;
}

Result<void> install_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(install_mutex());
    // Check and store happen under one lock, so of two threads installing at once exactly one
    // succeeds.
    if (g_installed.load(std::memory_order_acquire) != nullptr)
        return err("failed to set global default subscriber");
    // Ownership is recorded before the pointer is published; the other way round, a thread could
    // use a logger that nothing here keeps alive.
    keep_alive().push_back(logger);
    g_installed.store(logger.get(), std::memory_order_release);
    return {};
}

bool logger_installed() {
    return g_installed.load(std::memory_order_acquire) != nullptr;
}

// The test hook (declared only in the tests' support headers).
void uninstall_logger_for_tests() {
    // Clears only the pointer. The logger stays in keep_alive for threads that loaded it earlier,
    // and a new one can then be installed.
    std::lock_guard lock(install_mutex());
    g_installed.store(nullptr, std::memory_order_release);
}

Result<std::filesystem::path> setup_logging() {
    std::filesystem::path folder = default_log_folder();
    std::error_code ignored;
    // An error here needs no handling of its own: if the folder is unusable, opening the file in
    // Logger::create fails and that error is returned.
    std::filesystem::create_directories(folder, ignored);
    KELM_TRY(auto logger, Logger::create(options_from_environment(folder)));
    KELM_TRY_VOID(install_logger(std::move(logger)));
    return folder;
}

bool logger_enabled(std::string_view target, Level level) {
    Logger* l = g_installed.load(std::memory_order_acquire);
    return l != nullptr && l->enabled(target, level);
}

void logger_write(std::string_view target, Level level, std::string_view message) {
    // Loads the pointer anew, since the logger may have been removed after the caller's
    // logger_enabled check; the record is then dropped.
    if (Logger* l = g_installed.load(std::memory_order_acquire))
        l->write(target, level, message);
}

}  // namespace kelm::base::log
