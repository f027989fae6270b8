#include "system/fingerprint.hpp"

#include <fmt/format.h>
#include <xxhash.h>

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

#include "base/text/case_stub.hpp"
#include "base/text/utf.hpp"
#include "platform/command_line.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"

namespace kelm::system::fingerprint {

namespace {

namespace fs = std::filesystem;

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& cache() {
    static std::optional<std::string> c;
    return c;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool hyphenated(std::string_view t) {
    if (t.size() != 36)
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !is_hex(t[i]))
            return false;
    }
    return true;
}

// TODO(uuid): base/uuid once it is on main.
std::string new_uuid_v4() {
    std::random_device random;
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const std::uint32_t r = random();
        for (std::size_t j = 0; j < 4; ++j)
            b[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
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
    temp += fmt::format(".tmp-{}", new_uuid_v4().substr(0, 8));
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
        // TODO(text): Unicode White_Space trimming once it is on main.
        const std::string_view trimmed = base::text::stub::trim(text);
        if (is_uuid_text(trimmed))
            return std::string(trimmed);
    }
    std::string id = new_uuid_v4();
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
            // TODO(text): split at Unicode White_Space once base/text has it.
            const std::string_view trimmed = base::text::stub::trim(line);
            std::size_t last = trimmed.size();
            while (last > 0 && !base::text::stub::is_space(trimmed[last - 1]))
                --last;
            return std::string(trimmed.substr(last));
        }
        at = end + 1;
    }
    return err("MachineGuid not found in registry");
}

}  // namespace

bool is_uuid_text(std::string_view t) {
    if (t.size() == 32) {
        for (char c : t) {
            if (!is_hex(c))
                return false;
        }
        return true;
    }
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        return hyphenated(t.substr(1, 36));
    if (t.size() == 45 && t.substr(0, 9) == "urn:uuid:")
        return hyphenated(t.substr(9));
    return hyphenated(t);
}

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

void forget_cached_fingerprint() {
    std::lock_guard lock(cache_mutex());
    cache().reset();
}

}  // namespace kelm::system::fingerprint
