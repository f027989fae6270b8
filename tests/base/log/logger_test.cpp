/*
 * Checks the log's line format, daily files, console output, options and installation, mostly by
 * writing through a real Logger and reading back what reached its sinks. A test fills in
 * LoggerOptions, passes them to Logger::create, checks the Result before using the logger, writes,
 * and compares the text. Where the date matters, WallClockAt replaces the process-wide clock for
 * its scope, so midnight is crossed without waiting. A TempDir is declared before the logger, so
 * the logger handle goes before the folder is removed. The environment and the installed logger
 * are process-wide too, so changes to them can reach other tests.
 */
#include "base/log/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/log/daily_file.hpp"
#include "base/log/line.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"
#include "support/test_hooks.hpp"

namespace kelm::base::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A folder of its own for one test, deleted with everything in it when the scope ends.
class TempDir {
  public:
    TempDir() {
        // The counter separates folders made within one process; the seed and the steady clock's
        // ticks in the name make a clash with another test process unlikely.
        static std::atomic<int> n{0};
        path_ =
            fs::temp_directory_path() /
            ("kelm_log_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(n++) + "_" +
             std::to_string(steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload taking an error code reports a failed removal there instead of throwing,
        // and an exception leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Binary mode keeps the bytes as written, with no line-end translation, so the tests can compare
// exact text.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads a stream that was being written: the flush pushes out buffered text, and the rewind is
// needed because the position stands at the end after the last write. The caller still owns the
// stream and closes it.
std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// A virtual clock whose wall time starts at the given instant, for the life of the scope.
class WallClockAt {
  public:
    // install_clock returns the clock it replaces, which the destructor puts back. The member
    // order matters: clock_ is declared first, so it is already built when previous_ is
    // initialised from install_clock(clock_).
    explicit WallClockAt(system_clock::time_point t)
        : clock_(std::make_shared<VirtualClock>(t)), previous_(install_clock(clock_)) {}
    ~WallClockAt() { install_clock(previous_); }
    VirtualClock& operator*() { return *clock_; }

  private:
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

// One second before the UTC date changes: adding a second gives March 8, while taking off five
// hours gives 18:59:59 on the same March 7.
const system_clock::time_point MARCH_7_LATE =
    sys_days{year{2025} / 3 / 7} + hours(23) + minutes(59) + seconds(59);

TEST(LogLine, HoldsTimeLevelTargetAndMessage) {
    // The odd microseconds show that all six digits are written, and the two calls below show the
    // level padded on the left to five characters: " INFO" beside "ERROR".
    auto t =
        sys_days{year{2025} / 3 / 7} + hours(14) + minutes(5) + seconds(9) + microseconds(123456);
    EXPECT_EQ(format_line(t, Level::Info, "kelm_lib", "Starting KELM - Exact PMS Automation Agent"),
              "2025-03-07T14:05:09.123456Z  INFO kelm_lib: Starting KELM - Exact PMS Automation "
              "Agent\n");
    EXPECT_EQ(format_line(t, Level::Error, "kelm_lib::cost", "[cost] x"),
              "2025-03-07T14:05:09.123456Z ERROR kelm_lib::cost: [cost] x\n");
    // A whole date has no fraction, yet six zeros are still written, so the time stamp keeps its
    // width.
    EXPECT_EQ(format_time(sys_days{year{1999} / 12 / 31}), "1999-12-31T00:00:00.000000Z");
}

// Whatever a message holds, it stays on its one line and sends nothing to a terminal: line breaks,
// other controls and byte sequences that are not UTF-8 are written as visible escapes; other
// characters as they are.
TEST(LogLine, ControlsAndLineSeparatorsInAMessageAreEscaped) {
    const auto t = sys_days{year{2025} / 3 / 7} + hours(14);
    const std::string head = "2025-03-07T14:00:00.000000Z  INFO kelm_lib: ";
    // Messages are std::string because one holds a zero byte: the explicit length 7 counts "nul",
    // the zero and "end", where a plain literal would stop at "nul". Some literals are split after
    // a hex escape because a following b or c would be read as one more hex digit.
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {"plain text, a \\ and a \" stay", "plain text, a \\ and a \" stay"},
        {"id\n2025-03-07T14:00:00.000000Z  INFO kelm_lib: FORGED",
         "id\\n2025-03-07T14:00:00.000000Z  INFO kelm_lib: FORGED"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        // C1 controls (NEL, CSI) and the Unicode line and paragraph separators.
        {"a\xc2\x85"
         "b\xc2\x9b"
         "c",
         "a\\u0085b\\u009bc"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},
        // Letters beyond ASCII, and the neighbours of the escaped ones, are kept.
        {"Zo\xc3\xab \xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa \xf0\x9f\xa6\xb7",
         "Zo\xc3\xab \xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa \xf0\x9f\xa6\xb7"},
        // Bytes that are no UTF-8: a lone C1 byte, a cut sequence, an overlong form, a surrogate.
        {"a\x9b"
         "b",
         "a\\x9bb"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"long \xc0\x8a", "long \\xc0\\x8a"},
        {"half \xed\xa0\x80", "half \\xed\\xa0\\x80"},
        {"past \xf4\x90\x80\x80", "past \\xf4\\x90\\x80\\x80"},
    };
    // Comparing the whole line, with its head and its single closing newline, also catches
    // anything added around the message.
    for (const auto& c : cases)
        EXPECT_EQ(format_line(t, Level::Info, "kelm_lib", c.message), head + c.written + "\n")
            << c.written;
}

// A forged line and a terminal sequence, through the logger into both sinks: every line of the
// console and of the file begins with its own time stamp, and the console's only escape
// sequences are the level's colour.
TEST(LogLine, NoMessageWritesALineOfItsOwnInEitherSink) {
    TempDir dir;
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    LoggerOptions o;
    o.console = console;
    o.file_folder = dir.path();
    auto logger = Logger::create(o);
    ASSERT_TRUE(logger.ok());
    // A complete record in the logger's own format. Written raw, it would pass the time stamp
    // check below, so the number of lines has to be checked as well.
    const std::string forged = "2025-03-07T14:00:00.000000Z  INFO kelm_lib: FORGED";
    (*logger)->write("kelm_lib", Level::Info,
                     "[cancel_workflow] Cancelling execution: x\n" + forged + "\r\n\x1b[2J");
    (*logger)->write("kelm_lib", Level::Info, "after");
    auto out = read_all(console);
    // The logger was given this stream, so nothing may be written through it after the close.
    std::fclose(console);
    const auto file = read_file(*(*logger)->current_file());
    for (const auto& [sink, text] : {std::pair{"console", out}, std::pair{"file", file}}) {
        std::istringstream lines(text);
        std::string line;
        int n = 0;
        // A time stamp such as 2025-03-07T14:00:00.000000Z has 27 characters, at indexes 0 to 26,
        // with '-' at 4, 'T' at 10 and 'Z' at 26. The size test comes first so that a short line
        // is not indexed past its end.
        while (std::getline(lines, line)) {
            ++n;
            // The console's line starts with its time stamp too; the colour is on the level.
            EXPECT_TRUE(line.size() > 27 && line[4] == '-' && line[10] == 'T' && line[26] == 'Z')
                << sink << ": " << line;
        }
        // Two writes must give two lines. With its breaks left raw, the first message alone would
        // spread over three, making four in all.
        EXPECT_EQ(n, 2) << sink << ":\n" << text;
        EXPECT_NE(text.find("execution: x\\n" + forged + "\\r\\n\\x1b[2J\n"), std::string::npos)
            << sink << ":\n"
            << text;
    }
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

TEST(LogFile, NamedByTheUtcDate) {
    EXPECT_EQ(daily_file_name(MARCH_7_LATE), "kelm.log.2025-03-07");
    // The name follows the instant's own UTC date, so a single second moves it to the next file;
    // the line after covers a leap day.
    EXPECT_EQ(daily_file_name(MARCH_7_LATE + seconds(1)), "kelm.log.2025-03-08");
    EXPECT_EQ(daily_file_name(sys_days{year{2024} / 2 / 29} + hours(12)), "kelm.log.2024-02-29");
}

TEST(LogFile, ANewFileStartsWhenTheUtcDateChanges) {
    TempDir dir;
    // Must stay in scope for all the writes, since both the file's date and the line's time stamp
    // come from this clock.
    WallClockAt vc(MARCH_7_LATE);
    LoggerOptions o;
    o.console = nullptr;
    o.file_folder = dir.path() / "kelm" / "debug";  // made on demand
    auto logger = Logger::create(o);
    ASSERT_TRUE(logger.ok()) << logger.error();
    (*logger)->write("kelm_lib", Level::Info, "before midnight");
    (*vc).advance(seconds(2));
    (*logger)->write("kelm_lib", Level::Warn, "after midnight");

    // The clock went from 23:59:59 to 00:00:01 between the writes, and the same logger must switch
    // files by itself. Each file is compared whole, so a record in the wrong day's file fails the
    // test.
    auto day1 = read_file(*o.file_folder / "kelm.log.2025-03-07");
    auto day2 = read_file(*o.file_folder / "kelm.log.2025-03-08");
    EXPECT_EQ(day1, "2025-03-07T23:59:59.000000Z  INFO kelm_lib: before midnight\n");
    EXPECT_EQ(day2, "2025-03-08T00:00:01.000000Z  WARN kelm_lib: after midnight\n");
    // The reported path follows the last write, not the file opened at creation.
    EXPECT_EQ((*logger)->current_file(), *o.file_folder / "kelm.log.2025-03-08");
}

TEST(LogFile, SecondStartOnTheSameDayAppends) {
    TempDir dir;
    WallClockAt vc(MARCH_7_LATE - hours(5));
    LoggerOptions o;
    o.console = nullptr;
    o.file_folder = dir.path();
    // The logger handle of the first round ends with the loop body, so the second round stands for
    // a new start on the same day. Opening the file with truncation would lose "first start".
    for (const char* text : {"first start", "second start"}) {
        auto logger = Logger::create(o);
        ASSERT_TRUE(logger.ok());
        (*logger)->write("kelm_lib", Level::Info, text);
    }
    auto text = read_file(dir.path() / "kelm.log.2025-03-07");
    EXPECT_NE(text.find("first start\n"), std::string::npos);
    EXPECT_NE(text.find("second start\n"), std::string::npos);
    EXPECT_LT(text.find("first start"), text.find("second start"));
}

#ifndef _WIN32
TEST(LogFile, AFullDiskDropsWholeRecordsAndTheFileWritesAgainWhenSpaceReturns) {
    TempDir dir;
    WallClockAt vc(MARCH_7_LATE - hours(5));
    LoggerOptions o;
    o.console = nullptr;
    o.file_folder = dir.path();
    auto logger = Logger::create(o);
    ASSERT_TRUE(logger.ok());
    (*logger)->write("kelm_lib", Level::Info, "first");
    const auto path = dir.path() / "kelm.log.2025-03-07";
    // Measured while the logger is still open, so the record must have reached the file by the
    // time write returns.
    const auto one_line = fs::file_size(path);
    {
        // Ten bytes of room are fewer than the 27 of a time stamp alone, so the second record may
        // begin but cannot fit.
        test::ScopedFileSizeLimit full(one_line + 10);
        (*logger)->write("kelm_lib", Level::Info, "second, cut by the full disk");
        (*logger)->write("kelm_lib", Level::Info, "third, no room");
        full.lift();
        (*logger)->write("kelm_lib", Level::Info, "fourth");
        (*logger)->write("kelm_lib", Level::Info, "fifth");
    }
    // No piece of the second record may stay behind, or "fourth" would continue that line instead
    // of starting its own. The clock stands still, hence the equal time stamps.
    EXPECT_EQ(read_file(path),
              "2025-03-07T18:59:59.000000Z  INFO kelm_lib: first\n"
              "2025-03-07T18:59:59.000000Z  INFO kelm_lib: fourth\n"
              "2025-03-07T18:59:59.000000Z  INFO kelm_lib: fifth\n");
}
#endif

TEST(LogFile, AnUnusableFolderFailsCreation) {
    TempDir dir;
    // A regular file where a parent folder is needed makes creating "plain/debug" fail. The
    // temporary stream closes the file at the end of this statement.
    std::ofstream(dir.path() / "plain").put('x');
    LoggerOptions o;
    o.console = nullptr;
    o.file_folder = dir.path() / "plain" / "debug";
    auto logger = Logger::create(o);
    ASSERT_FALSE(logger.ok());
    // rfind with position 0 tests for a prefix only; the reason after it comes from the failure
    // and is left open.
    EXPECT_EQ(logger.error().rfind("initializing rolling file appender failed: ", 0), 0u)
        << logger.error();
}

TEST(LogConsole, ColouredUnlessTurnedOffAndTheFileNever) {
    for (bool colour : {true, false}) {
        TempDir dir;
        std::FILE* console = std::tmpfile();
        ASSERT_NE(console, nullptr);
        LoggerOptions o;
        o.colour = colour;
        o.console = console;
        o.file_folder = dir.path();
        auto logger = Logger::create(o);
        ASSERT_TRUE(logger.ok());
        (*logger)->write("kelm_lib", Level::Warn, "careful");
        (*logger)->write("kelm_lib", Level::Info, "fine");
        auto out = read_all(console);
        std::fclose(console);
        // Compares the presence of an escape byte with the flag, so one line covers both rounds:
        // colour on needs at least one, colour off allows none.
        EXPECT_EQ(out.find('\x1b') != std::string::npos, colour) << out;
        // Only the end of the line is sought, as colour codes may stand around the level. The file
        // has none, so there the level, target and message are matched in one piece.
        EXPECT_NE(out.find("careful\n"), std::string::npos);
        auto file = read_file(*(*logger)->current_file());
        EXPECT_EQ(file.find('\x1b'), std::string::npos);
        EXPECT_NE(file.find(" WARN kelm_lib: careful\n"), std::string::npos);
    }
}

TEST(LogOptions, ReadFromTheEnvironment) {
    // The defaults checked first hold only while these three variables are unset, whatever the
    // shell that runs the tests has set.
    test::ScopedEnv no_color("NO_COLOR", std::nullopt);
    test::ScopedEnv filter(std::string(LOG_FILTER_ENV), std::nullopt);
    test::ScopedEnv appdata("APPDATA", std::nullopt);
    auto o = options_from_environment("folder");
    EXPECT_TRUE(o.colour);
    EXPECT_EQ(o.directives, DEFAULT_LOG_FILTER);
    EXPECT_EQ(o.file_folder, fs::path("folder"));
    // Without APPDATA the folder is placed under the current directory.
    EXPECT_EQ(default_log_folder(), fs::path(".") / "kelm" / "debug");

    ASSERT_TRUE(env::set("NO_COLOR", "1"));
    ASSERT_TRUE(env::set(LOG_FILTER_ENV, "warn,kelm_lib::llm=debug"));
    ASSERT_TRUE(env::set("APPDATA", "roaming"));
    // The variables are read anew at each call, so the values set just above take effect without a
    // restart.
    o = options_from_environment("folder");
    EXPECT_FALSE(o.colour);
    EXPECT_EQ(o.directives, "warn,kelm_lib::llm=debug");
    EXPECT_EQ(default_log_folder(), fs::path("roaming") / "kelm" / "debug");

#ifndef _WIN32  // the Windows runtime cannot hold an empty value
    // An empty NO_COLOR counts as not set: colour stays on.
    ASSERT_TRUE(env::set("NO_COLOR", ""));
    EXPECT_TRUE(options_from_environment("folder").colour);
#endif
}

TEST(LogOptions, BadDirectivesGoToTheDiagnosticsStream) {
    std::FILE* diag = std::tmpfile();
    ASSERT_NE(diag, nullptr);
    LoggerOptions o;
    o.console = nullptr;
    // The bad directive stands between two good ones. Debug for kelm_lib::commands can only come
    // from the last, since "info" alone would refuse it, so the check below shows that parsing
    // went on.
    o.directives = "info,kelm=chatty,kelm_lib=debug";
    o.diagnostics = diag;
    auto logger = Logger::create(o);
    ASSERT_TRUE(logger.ok());
    auto text = read_all(diag);
    std::fclose(diag);
    EXPECT_NE(text.find("`kelm=chatty`"), std::string::npos) << text;
    // One newline means one line for the one bad directive and nothing about the good ones.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE((*logger)->enabled("kelm_lib::commands", Level::Debug));
}

TEST(LogInstall, FrontEndWritesThroughTheOneInstalledLogger) {
    // The rest of the test needs an empty slot; a logger left installed by an earlier test would
    // make the first install fail.
    ASSERT_FALSE(logger_installed());
    TempDir dir;
    LoggerOptions o;
    o.console = nullptr;
    o.directives = "warn";
    o.file_folder = dir.path();
    auto first = Logger::create(o);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(install_logger(*first).ok());

    auto second = Logger::create(o);
    ASSERT_TRUE(second.ok());
    // The slot takes one logger. A second install is refused, and the first stays in place, as the
    // file read below shows.
    auto again = install_logger(*second);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "failed to set global default subscriber");

    // These free functions take no logger and reach the installed one. Its filter is "warn", so
    // this line is dropped and the next is kept.
    info("kelm_lib", "Starting KELM - Exact PMS Automation Agent");
    warn("kelm_lib", "Exact PMS not running - some features will be unavailable");
    // Empties the process-wide slot for later tests; the file can still be found through the
    // test's own handle.
    uninstall_logger_for_tests();

    auto text = read_file(*(*first)->current_file());
    EXPECT_EQ(text.find("Starting KELM"), std::string::npos);
    EXPECT_NE(
        text.find(" WARN kelm_lib: Exact PMS not running - some features will be unavailable\n"),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace kelm::base::log
