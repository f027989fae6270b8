#include "workflow/cost_log.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/json/writer.hpp"
#include "base/log/log.hpp"
#include "workflow/events.hpp"

namespace kelm::workflow::context {

namespace fs = std::filesystem;

namespace {

// RFC 3339 in UTC with "+00:00" and a fraction of 3, 6 or 9 digits as the value needs.
std::string utc_timestamp(std::chrono::system_clock::time_point t) {
    auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    auto secs = std::chrono::floor<std::chrono::seconds>(ns_total);
    auto ns = (ns_total - secs).count();
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string frac;
    if (ns != 0) {
        if (ns % 1'000'000 == 0)
            frac = fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0)
            frac = fmt::format(".{:06}", ns / 1'000);
        else
            frac = fmt::format(".{:09}", ns);
    }
    return fmt::format("{}{}+00:00", base, frac);
}

fs::path cost_folder() {
    auto appdata = base::env::get("APPDATA");
    fs::path root =
        appdata ? fs::path(std::u8string(appdata->begin(), appdata->end())) : fs::path(".");
    return root / "kelm";
}

}  // namespace

void append_cost_log(std::string_view execution_id, std::string_view workflow_name, bool success,
                     const WorkflowUsage& usage, std::uint64_t elapsed_ms) {
    const std::string timestamp = utc_timestamp(base::clock().wall_now());
    const double deepgram_usd =
        static_cast<double>(usage.deepgram_audio_ms) / 60000.0 * DEEPGRAM_USD_PER_MINUTE;
    const double total_usd = usage.llm_cost_usd + deepgram_usd;

    std::string line;
    base::json::Writer w(line);
    w.begin_object();
    w.key("timestamp");
    w.string(timestamp);
    w.key("execution_id");
    w.string(execution_id);
    w.key("workflow_name");
    w.string(workflow_name);
    w.key("success");
    w.boolean(success);
    w.key("llm_calls");
    w.integer(std::uint64_t{usage.llm_calls});
    w.key("llm_input_tokens");
    w.integer(std::uint64_t{usage.llm_input_tokens});
    w.key("llm_output_tokens");
    w.integer(std::uint64_t{usage.llm_output_tokens});
    w.key("llm_cost_usd");
    w.f64(usage.llm_cost_usd);
    w.key("deepgram_audio_ms");
    w.integer(usage.deepgram_audio_ms);
    w.key("deepgram_cost_usd");
    w.f64(deepgram_usd);
    w.key("total_cost_usd");
    w.f64(total_usd);
    w.key("elapsed_ms");
    w.integer(elapsed_ms);
    w.end_object();
    line += '\n';

    const fs::path folder = cost_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / "cost.jsonl";
#ifdef _WIN32
    std::FILE* f = _wfopen(file.c_str(), L"ab");
#else
    std::FILE* f = std::fopen(file.c_str(), "ab");
#endif
    if (!f) {
        auto u8 = file.u8string();
        base::log::warn(LOG_TARGET, "[CostLog] Failed to open {}: {}",
                        std::string(u8.begin(), u8.end()), std::generic_category().message(errno));
        return;
    }
    // One write of the whole line, so lines of runs ending together never mix.
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size())
        base::log::warn(LOG_TARGET, "[CostLog] Failed to write: {}",
                        std::generic_category().message(errno));
    std::fclose(f);
}

}  // namespace kelm::workflow::context
