#include "system/fingerprint.hpp"

#include <fmt/format.h>
#include <xxhash.h>

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/log/log.hpp"
#include "base/log/logger.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "base/uuid.hpp"
#include "platform/command_line.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "system/white_space.hpp"

namespace kelm::system::fingerprint {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "kelm_lib::system::fingerprint";

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& cache() {
    static std::optional<std::string> c;
    return c;
}

Result<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
    std::string s = std::move(text).str();
    if (!base::text::is_valid_utf8(s))
        return err("stream did not contain valid UTF-8");
    return s;
}

// Written beside the target and renamed over it, so a reader never sees half an id.
Result<void, std::string> write_atomically(const fs::path& path, std::string_view content) {
    fs::path temp = path;
    temp += fmt::format(".tmp-{}", base::uuid::Uuid::new_v4().to_string().substr(0, 8));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return err(platform::io_error_text(ec));
    }
    return {};
}

Result<std::string, std::string> installation_id(const fs::path& dir) {
    const fs::path path = dir / INSTALL_ID_FILE;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        KELM_TRY(std::string text, read_file(path));
        const std::string_view trimmed = base::text::trim(text);
        if (base::uuid::Uuid::parse(trimmed))
            return std::string(trimmed);
        // Replacing the id changes the fingerprint: the log says so.
        base::log::warn(kTarget,
                        "{} holds no installation id ({}); a new one replaces it and the "
                        "machine fingerprint changes",
                        base::log::path_text(path), trimmed.empty() ? "empty" : "not a UUID");
    }
    KELM_TRY(base::uuid::Uuid uuid, base::uuid::Uuid::try_new_v4());
    std::string id = uuid.to_string();
    KELM_TRY_VOID(write_atomically(path, id));
    return id;
}

Result<std::string, std::string> query_machine_guid() {
    auto& api = platform::api();
    char16_t dir[260] = {};
    const platform::Uint n = api.get_system_directory_w(dir, 260);
    if (n == 0 || n >= 260)
        return err(platform::io_error_text(n == 0 ? api.get_last_error()
                                                  : platform::win_error::InsufficientBuffer));
    // By its full path: a `reg` found through the search path could be anyone's program.
    const std::u16string reg = std::u16string(dir, n) + u"\\reg.exe";
    platform::ProcessStart start;
    start.application_name = reg;
    start.command_line = platform::build_command_line(
        reg, {u"query", u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"/v", u"MachineGuid"});
    start.creation_flags = platform::CreateNoWindow;
    std::string output;
    platform::Dword exit_code = 0;
    if (!api.create_process_captured(start, output, exit_code))
        return err(platform::io_error_text(api.get_last_error()));

    const std::string text = base::text::sanitize_utf8(output);
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find("MachineGuid") != std::string_view::npos) {
            return std::string(split_white_space(line).back());
        }
        at = end + 1;
    }
    return err("MachineGuid not found in registry");
}

}  // namespace

Result<std::string, std::string> machine_fingerprint(const fs::path& data_dir) {
    {
        std::lock_guard lock(cache_mutex());
        if (cache())
            return *cache();
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
        return err(platform::io_error_text(ec));
    KELM_TRY(std::string id, installation_id(data_dir));
    KELM_TRY(std::string guid, query_machine_guid());
    const std::string input = fmt::format("{}|{}", guid, id);
    const XXH128_hash_t h = XXH3_128bits(input.data(), input.size());
    const std::string half = fmt::format("{:016x}{:016x}", h.high64, h.low64);
    std::string fingerprint = (half + half).substr(0, 64);
    std::lock_guard lock(cache_mutex());
    if (!cache())
        cache() = fingerprint;
    return fingerprint;
}

// The test hook (declared only in the tests' support headers).
void forget_cached_fingerprint() {
    std::lock_guard lock(cache_mutex());
    cache().reset();
}

}  // namespace kelm::system::fingerprint
