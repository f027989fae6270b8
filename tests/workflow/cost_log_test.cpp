/*
 * Checks the cost log from the timestamp text up to the file on disk. The early tests build
 * entries in memory with a fixed time and compare the exact JSON. The file tests point APPDATA at
 * a fresh temporary folder, call append_cost_log, and read the result back with lines_of. Since
 * the log's path comes from that environment variable, the override must be in place before the
 * first append and stay until the last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "base/uuid.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"
#include "workflow/cost_log.hpp"

namespace kelm::workflow::context {
namespace {

using namespace std::chrono;
using test::ScopedEnv;

// Adds the time of day to a whole-day time point, so the result is UTC and no local time zone
// enters. The nanoseconds come as one number below a second: 120000000 is 0.12 s.
sys_time<nanoseconds> at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) +
           seconds(s) + nanoseconds(ns);
}

TEST(CostLogTimestamp, Rfc3339WithTheFractionItNeeds) {
    struct Case {
        sys_time<nanoseconds> t;
        std::string text;
    };
    // The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing.
    // 120000000 ns fits in three digits as .120, while 123456700 ns needs all nine because 700 ns
    // remain after the microseconds. The 1969 case lies half a second before the epoch, so its
    // count is negative and must round down to second 59, not towards zero.
    const Case cases[] = {
        {at(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00+00:00"},
        {at(2026, 12, 13, 23, 15, 7, 123456700), "2026-12-13T23:15:07.123456700+00:00"},
        {at(2026, 12, 13, 23, 15, 7, 123456000), "2026-12-13T23:15:07.123456+00:00"},
        {at(2026, 12, 13, 23, 15, 7, 120000000), "2026-12-13T23:15:07.120+00:00"},
        {at(2024, 2, 29, 9, 5, 59, 1), "2024-02-29T09:05:59.000000001+00:00"},
        {at(1969, 12, 31, 23, 59, 59, 500000000), "1969-12-31T23:59:59.500+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(c.t)), c.text);
}

TEST(CostLogEntry, OneCompactLineInDeclaredOrder) {
    WorkflowUsage usage;
    usage.llm_cost_usd = 0.01;
    usage.deepgram_audio_ms = 60000;
    usage.llm_input_tokens = 1200;
    usage.llm_output_tokens = 340;
    usage.llm_calls = 2;
    const auto now = time_point_cast<system_clock::duration>(at(2026, 1, 2, 3, 4, 5, 0));
    const CostLogEntry e = cost_log_entry("3f2a", "Perio Charting", true, usage, 41234, now);
    // Exact equality holds because the total has to be this very sum, with no rounding in between.
    EXPECT_EQ(e.total_cost_usd, 0.01 + e.deepgram_cost_usd);
    // The order of the keys is part of the format. The total goes through format_double because
    // 0.01 + 0.0048 as doubles need not print as 0.0148.
    EXPECT_EQ(base::json::to_text(e),
              R"({"timestamp":"2026-01-02T03:04:05+00:00","execution_id":"3f2a",)"
              R"("workflow_name":"Perio Charting","success":true,"llm_calls":2,)"
              R"("llm_input_tokens":1200,"llm_output_tokens":340,"llm_cost_usd":0.01,)"
              R"("deepgram_audio_ms":60000,"deepgram_cost_usd":0.0048,)"
              R"("total_cost_usd":)" +
                  base::json::format_double(0.01 + 0.0048) + R"(,"elapsed_ms":41234})");

    // A run without usage still writes its cost fields, as 0.0 rather than 0, while the audio
    // length stays a plain integer.
    WorkflowUsage idle;
    const std::string zero = base::json::to_text(cost_log_entry("e", "w", false, idle, 0, now));
    EXPECT_NE(zero.find(R"("llm_cost_usd":0.0,"deepgram_audio_ms":0,"deepgram_cost_usd":0.0,)"
                        R"("total_cost_usd":0.0)"),
              std::string::npos)
        << zero;

    // JSON has no NaN, so the field becomes null and the line stays parsable. The addition carries
    // the NaN into the total, which is therefore null as well.
    WorkflowUsage broken;
    broken.llm_cost_usd = std::nan("");
    const std::string nan = base::json::to_text(cost_log_entry("e", "w", false, broken, 0, now));
    EXPECT_NE(nan.find(R"("llm_cost_usd":null,)"), std::string::npos) << nan;
    EXPECT_NE(nan.find(R"("total_cost_usd":null,)"), std::string::npos) << nan;
}

// A folder of its own for one test, removed with its contents at the end. The random UUID keeps
// tests that run at the same time apart. Declare it before the ScopedEnv that points into it, so
// that it is destroyed after the override ends.
struct TempDir {
    TempDir()
        : path(std::filesystem::temp_directory_path() /
               ("kelm-costlog-" + base::uuid::Uuid::new_v4().to_string())) {
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Copies the UTF-8 units one by one, because u8string() yields char8_t text in C++20, which
    // does not convert to std::string.
    std::string text() const {
        const auto u = path.u8string();
        return std::string(u.begin(), u.end());
    }
    std::filesystem::path path;
};

// Splits the file at its newlines. Binary mode keeps a stray carriage return visible. A last line
// without a newline fails the check and is left out of the result; a file that is absent gives an
// empty list.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    EXPECT_TRUE(all.empty() || all.back() == '\n');
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For "a\nbc\n" the first pass takes "a" and moves start to 2, the second takes "bc" and moves
    // it to 5, where no newline is left.
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(all.substr(start, nl - start));
    return lines;
}

TEST(CostLogFile, LivesUnderAppDataOrTheWorkingDirectory) {
    {
        ScopedEnv appdata("APPDATA", "C:/Users/x/AppData/Roaming");
        EXPECT_EQ(cost_log_path(),
                  std::filesystem::path("C:/Users/x/AppData/Roaming") / "kelm" / "cost.jsonl");
    }
    ScopedEnv appdata("APPDATA", std::nullopt);
    EXPECT_EQ(cost_log_path(), std::filesystem::path(".") / "kelm" / "cost.jsonl");
}

TEST(CostLogFile, AppendsOneLinePerRunAndCreatesTheFolder) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.text() + "/Roaming");
    // append_cost_log takes no time argument, so the virtual clock is what makes both timestamps
    // predictable: the second is exactly 1.5 s after the first.
    base::ScopedVirtualClock clock;
    const auto start = clock->wall_now();
    WorkflowUsage usage;
    usage.llm_calls = 1;
    append_cost_log("run-1", "First", true, usage, 10);
    clock->advance(milliseconds(1500));
    append_cost_log("run-2", "Second", false, usage, 20);

    const auto lines = lines_of(dir.path / "Roaming" / "kelm" / "cost.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              base::json::to_text(cost_log_entry("run-1", "First", true, usage, 10, start)));
    EXPECT_EQ(lines[1], base::json::to_text(cost_log_entry("run-2", "Second", false, usage, 20,
                                                           start + milliseconds(1500))));
}

TEST(CostLogFile, AFileThatCannotBeOpenedIsOneWarning) {
    TempDir dir;
    // A file where the folder would have to be: neither folder nor log can be made.
    std::ofstream(dir.path / "kelm", std::ios::binary) << "in the way";
    ScopedEnv appdata("APPDATA", dir.text());
    // The capture has to start before the append, or the one warning it should hold would be gone.
    base::log::ScopedCapture logs;
    append_cost_log("run-1", "First", true, WorkflowUsage{}, 10);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::log::Level::Warn);
    EXPECT_EQ(records[0].target, "kelm_lib::workflow::context");
    const std::string path_text = [&] {
        const auto u = cost_log_path().u8string();
        return std::string(u.begin(), u.end());
    }();
    EXPECT_TRUE(records[0].message.starts_with("[CostLog] Failed to open " + path_text + ": "))
        << records[0].message;
    EXPECT_NE(records[0].message.find("(os error "), std::string::npos) << records[0].message;
}

// Eight threads append 40 lines each, so 320 whole lines must come out. Each thread has its own
// letter and length, from 9000 to 9700 characters, so a line with a foreign piece in it cannot
// match the expected name.
TEST(CostLogFile, ConcurrentAppendsNeverMixLines) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.text());
    constexpr int threads = 8;
    constexpr int per_thread = 40;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            // Lines longer than a stdio buffer, so a split write would show.
            const std::string name(9000 + t * 100, static_cast<char>('a' + t));
            for (int i = 0; i < per_thread; ++i)
                append_cost_log(fmt::format("t{}-{}", t, i), name, true, WorkflowUsage{}, i);
        });
    }
    for (auto& th : pool)
        th.join();

    const auto lines = lines_of(dir.path / "kelm" / "cost.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    std::vector<int> seen(threads, 0);
    for (const auto& line : lines) {
        auto entry = base::json::from_text<CostLogEntry>(line);
        ASSERT_TRUE(entry.ok()) << entry.error().to_string();
        // The id "t3-17" has the thread number at index 1. One digit is enough only while there
        // are fewer than ten threads.
        const int t = entry->execution_id[1] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(entry->workflow_name, std::string(9000 + t * 100, static_cast<char>('a' + t)));
        ++seen[t];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(seen[t], per_thread);
}

#ifndef _WIN32
TEST(CostLogFile, AFullDiskLeavesWholeLinesAndLoggingGoesOnWhenSpaceReturns) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.text());
    const auto path = dir.path / "kelm" / "cost.jsonl";
    append_cost_log("run-1", "First", true, WorkflowUsage{}, 1);
    const auto one_line = std::filesystem::file_size(path);
    base::log::ScopedCapture logs;
    {
        // Room for half of the next line only.
        test::ScopedFileSizeLimit full(one_line + one_line / 2);
        append_cost_log("run-2", "Second", true, WorkflowUsage{}, 2);
        // The half line that did fit has been cut off again, so the file ends at run-1's newline.
        EXPECT_EQ(std::filesystem::file_size(path), one_line);
        // Fails like run-2, since the limit is still in force; neither run appears in the file
        // later.
        append_cost_log("run-3", "Third", true, WorkflowUsage{}, 3);
        full.lift();
        append_cost_log("run-4", "Fourth", true, WorkflowUsage{}, 4);
    }
    EXPECT_TRUE(logs.contains("[CostLog] Failed to write: "));
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(base::json::from_text<CostLogEntry>(lines[0])->execution_id, "run-1");
    EXPECT_EQ(base::json::from_text<CostLogEntry>(lines[1])->execution_id, "run-4");

    // A cut line that could not be taken back (the program ended first) is ended by the next.
    std::ofstream(path, std::ios::binary | std::ios::app) << "{\"timestamp\":\"2026";
    append_cost_log("run-5", "Fifth", true, WorkflowUsage{}, 5);
    const auto after = lines_of(path);
    // The four lines are run-1, run-4, the cut fragment and run-5. The fragment stays as a line
    // that does not parse, but it costs no later entry.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(base::json::from_text<CostLogEntry>(after[3])->execution_id, "run-5");
}
#endif

}  // namespace
}  // namespace kelm::workflow::context
