/*
 * Derives one stable identifier from a registry value and a UUID stored on disk, then holds it in
 * process-wide state behind a mutex. A call first looks in that state; on a miss it makes the data
 * folder, obtains the stored id, reads the registry and hashes both. A failing step returns its
 * error text at once and leaves the cache empty, so a later call tries again.
 */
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
#include "platform/error_text.hpp"
#include "platform/platform.hpp"

namespace kelm::system::fingerprint {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "kelm_lib::system::fingerprint";

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
// Read or write this only while holding cache_mutex(); the reference itself gives no protection.
std::optional<std::string>& cache() {
    static std::optional<std::string> c;
    return c;
}

// Binary mode returns the bytes unchanged. An empty file yields an empty string, not an error,
// because only bad() is tested after the copy.
Result<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
    return std::move(text).str();
}

// Written beside the target and renamed over it, so a reader never sees half an id.
Result<void, std::string> write_atomically(const fs::path& path, std::string_view content) {
    // The temporary name stays in the target's folder, so the rename does not cross volumes, and
    // its random suffix keeps concurrent writers off each other's file.
    fs::path temp = path;
    temp += fmt::format(".tmp-{}", base::uuid::Uuid::new_v4().to_string().substr(0, 8));
    {
        // The enclosing block closes the stream before the rename, since Windows refuses to rename
        // a file that is still open this way.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return err(platform::io_error_text(std::error_code(errno, std::generic_category())));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Flushing first makes a failed buffered write, such as on a full disk, show in the check
        // below.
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
        // A file that exists but cannot be read ends the call with an error; only readable content
        // that is no UUID gets replaced.
        KELM_TRY(std::string text, read_file(path));
        const bool utf8 = base::text::is_valid_utf8(text);
        const std::string_view trimmed = utf8 ? base::text::trim(text) : std::string_view();
        if (utf8 && base::uuid::Uuid::parse(trimmed))
            return std::string(trimmed);
        // Replacing the id changes the fingerprint: the log says so.
        base::log::warn(kTarget,
                        "{} holds no installation id ({}); a new one replaces it and the "
                        "machine fingerprint changes",
                        base::log::path_text(path),
                        !utf8             ? "not UTF-8"
                        : trimmed.empty() ? "empty"
                                          : "not a UUID");
    }
    KELM_TRY(base::uuid::Uuid uuid, base::uuid::Uuid::try_new_v4());
    std::string id = uuid.to_string();
    // The id is returned only once stored; otherwise the next process would generate another and
    // get a different fingerprint.
    KELM_TRY_VOID(write_atomically(path, id));
    return id;
}

Result<std::string, std::string> query_machine_guid() {
    std::u16string guid;
    const platform::Dword code =
        platform::api().reg_get_string(platform::RegistryRoot::LocalMachine,
                                       u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", guid);
    if (code == platform::win_error::FileNotFound)
        return err("MachineGuid not found in registry");
    if (code != platform::win_error::Success)
        return err(platform::io_error_text(code));
    const std::string text = base::text::utf16_to_utf8(guid);
    const std::string_view trimmed = base::text::trim(text);
    // A blank value is reported just like a missing one, so it never enters the hash.
    if (trimmed.empty())
        return err("MachineGuid not found in registry");
    return std::string(trimmed);
}

}  // namespace

Result<std::string, std::string> machine_fingerprint(const fs::path& data_dir) {
    {
        std::lock_guard lock(cache_mutex());
        // A hit ignores data_dir: the first folder that succeeded decides the result for the
        // process.
        if (cache())
            return *cache();
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
        return err(platform::io_error_text(ec));
    KELM_TRY(std::string id, installation_id(data_dir));
    KELM_TRY(std::string guid, query_machine_guid());
    // The order and the separator are part of the fingerprint; changing either changes it on every
    // machine.
    const std::string input = fmt::format("{}|{}", guid, id);
    const XXH128_hash_t h = XXH3_128bits(input.data(), input.size());
    // Zero padding keeps each half at 16 digits, so a high64 of 0x1a gives "000000000000001a" and
    // the doubled text is exactly 64 characters.
    const std::string half = fmt::format("{:016x}{:016x}", h.high64, h.low64);
    std::string fingerprint = (half + half).substr(0, 64);
    std::lock_guard lock(cache_mutex());
    // The lock was released during the file and registry work, so another caller may have stored a
    // value already; the first one stays.
    if (!cache())
        cache() = fingerprint;
    return fingerprint;
}

// The test hook (declared only in the tests' support headers).
void forget_cached_fingerprint() {
    // Only the memory copy goes; the id file remains for the next computation.
    std::lock_guard lock(cache_mutex());
    cache().reset();
}

}  // namespace kelm::system::fingerprint
