#include "workflow/cost_log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/json/decode.hpp"
#include "base/line_file.hpp"
#include "base/log/log.hpp"
#include "shell/path.hpp"

namespace kelm::workflow::context {

namespace {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

std::FILE* open_append(const std::filesystem::path& p) {
#ifdef _WIN32
    return ::_wfopen(p.c_str(), L"ab");
#else
    return std::fopen(p.c_str(), "ab");
#endif
}

// Appends in this process are serialised as well, since the Windows runtime's append mode seeks
// to the end before each write rather than appending atomically.
std::mutex& append_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(t);
    const auto day = floor<days>(ns);
    const year_month_day ymd(day);
    const hh_mm_ss hms(floor<seconds>(ns - day));
    const auto fraction = (ns - floor<seconds>(ns)).count();
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (fraction != 0) {
        if (fraction % 1'000'000 == 0)
            out += fmt::format(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0)
            out += fmt::format(".{:06}", fraction / 1'000);
        else
            out += fmt::format(".{:09}", fraction);
    }
    out += "+00:00";
    return out;
}

CostLogEntry cost_log_entry(std::string_view execution_id, std::string_view workflow_name,
                            bool success, const WorkflowUsage& usage, std::uint64_t elapsed_ms,
                            std::chrono::system_clock::time_point now) {
    CostLogEntry e;
    e.timestamp = rfc3339_utc(now);
    e.execution_id = std::string(execution_id);
    e.workflow_name = std::string(workflow_name);
    e.success = success;
    e.llm_calls = usage.llm_calls;
    e.llm_input_tokens = usage.llm_input_tokens;
    e.llm_output_tokens = usage.llm_output_tokens;
    e.llm_cost_usd = usage.llm_cost_usd;
    e.deepgram_audio_ms = usage.deepgram_audio_ms;
    e.deepgram_cost_usd =
        static_cast<double>(usage.deepgram_audio_ms) / 60000.0 * DEEPGRAM_USD_PER_MINUTE;
    e.total_cost_usd = e.llm_cost_usd + e.deepgram_cost_usd;
    e.elapsed_ms = elapsed_ms;
    return e;
}

std::filesystem::path cost_log_path() {
    const auto appdata = base::env::get("APPDATA");
    const std::filesystem::path root =
        appdata ? shell::path::from_utf8(*appdata) : std::filesystem::path(".");
    return root / "kelm" / "cost.jsonl";
}

void append_cost_log(std::string_view execution_id, std::string_view workflow_name, bool success,
                     const WorkflowUsage& usage, std::uint64_t elapsed_ms) {
    const CostLogEntry entry = cost_log_entry(execution_id, workflow_name, success, usage,
                                              elapsed_ms, base::clock().wall_now());
    const std::filesystem::path path = cost_log_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::string line = base::json::to_text(entry) + "\n";

    std::lock_guard lock(append_mutex());
    // A line cut short by an earlier failure that could not be repaired is ended first.
    const std::uint64_t before = base::line_file::size_before_append(path);
    // (As a character: g++ 12 takes the text form for an overlapping copy in a unit of its own.)
    if (base::line_file::ends_mid_line(path))
        line.insert(line.begin(), '\n');
    errno = 0;
    std::FILE* f = open_append(path);
    if (f == nullptr) {
        base::log::warn(LOG_TARGET, "[CostLog] Failed to open {}: {}", shell::path::utf8(path),
                        os_error_text(errno));
        return;
    }
    // The whole line sits in a buffer of its own size and leaves in one write.
    std::vector<char> buffer(line.size() + 1);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    errno = 0;
    const bool written =
        std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0;
    const int write_error = errno;
    std::fclose(f);
    if (!written) {
        base::log::warn(LOG_TARGET, "[CostLog] Failed to write: {}", os_error_text(write_error));
        // What went out of the line is taken back, so the file holds whole lines only.
        (void)base::line_file::cut_back(path, before);
    }
}

}  // namespace kelm::workflow::context
