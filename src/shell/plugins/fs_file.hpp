// The fs plugin's open files. A look at a path and the open after it are two moments: the name
// may be swapped for a pipe or a device in between, whose open would wait for a peer for ever on
// the host's thread, or a folder on the way may be swapped for a link that leads out of the
// grant. So the open itself never waits, it never passes a link out of the granted folder, what
// it opened is judged on the handle (a regular file, else refused), and every read and write
// goes through that same handle. On Linux the folder calls (status, create, remove, list,
// rename) stay beneath the granted folder the same way; on Windows a file's handle is judged by
// where it really is, a remove never goes through a link, and the other folder calls check where
// a name really leads before they act on it by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelm::shell::plugins {

// A checked path: the granted folder it lies in (itself resolved, so that a data folder that is a
// link works) and the rest below it, which had no link when it was checked.
struct Beneath {
    std::filesystem::path root;
    std::filesystem::path rest;  // relative; empty for the granted folder itself
    std::filesystem::path whole() const { return rest.empty() ? root : root / rest; }
};

struct OpenRefusal {
    // Outside: the name leads out of the granted folder now, through a link put on the way.
    enum class Kind { Folder, NotFile, Outside, Failed };
    Kind kind;
    std::string reason;  // the system's words, for Failed
    int code = 0;        // the system's error number, for Failed
};

class FsFile {
  public:
    // An existing regular file, for reading.
    static Result<FsFile, OpenRefusal> for_reading(const Beneath& p);
    // A regular file for writing, made when absent. Its content is kept until truncate(); with
    // `append` every write goes to its end.
    static Result<FsFile, OpenRefusal> for_writing(const Beneath& p, bool append);

    FsFile(FsFile&& other) noexcept;
    FsFile& operator=(FsFile&& other) noexcept;
    FsFile(const FsFile&) = delete;
    FsFile& operator=(const FsFile&) = delete;
    ~FsFile();

    // The size the file has now.
    Result<std::uint64_t> size() const;
    // Up to buffer.size() bytes; 0 at the end.
    Result<std::size_t> read(std::span<char> buffer);
    Result<void> write(std::string_view data);
    // Empties the file.
    Result<void> truncate();
    // Both handles name one file, whatever the paths they were opened by.
    bool same_file(const FsFile& other) const;
    // The permissions of `source`, as a copy takes them.
    Result<void> take_permissions_of(const FsFile& source);

  private:
    explicit FsFile(std::uintptr_t handle) : handle_(handle) {}
    static constexpr std::uintptr_t kClosed = ~std::uintptr_t{0};
    std::uintptr_t handle_ = kClosed;
};

struct FsStatus {
    bool exists = false;
    bool file = false;
    bool folder = false;
    bool link = false;
    std::uint64_t size = 0;                // of a regular file
    std::optional<std::int64_t> mtime_ms;  // since the epoch
};

struct FsEntry {
    std::string name;
    bool file = false;
    bool folder = false;
    bool link = false;
};

// With `follow`, a link at the last name is answered as what it leads to, when that is beneath.
Result<FsStatus, OpenRefusal> fs_status(const Beneath& p, bool follow);
// `recursive` makes the folders on the way; a folder already there is no failure.
Result<void, OpenRefusal> fs_make_dir(const Beneath& p, bool recursive);
// A recursive remove takes a link on its way as the link itself, never what it leads to.
Result<void, OpenRefusal> fs_remove(const Beneath& p, bool recursive);
Result<std::vector<FsEntry>, OpenRefusal> fs_list(const Beneath& p);
// The regular files' sizes below a folder (no link followed), or a file's own size.
Result<std::uint64_t, OpenRefusal> fs_total_size(const Beneath& p);
// Refused as Outside with the reason "to" when it is the destination's way that leads out.
Result<void, OpenRefusal> fs_rename(const Beneath& from, const Beneath& to);

// Windows' final paths ("\\?\C:\..." or "\\?\UNC\server\share\..."): `path` is `root` or lies
// below it, compared without the case of ASCII letters (other letters as they are).
bool final_path_within(std::u16string_view root, std::u16string_view path);

// Tests only: resolve every name by the step-by-step walk that stands in where the kernel lacks
// a beneath-open (Linux).
void fs_resolve_by_walk(bool walk);
// Tests only: called by a recursive remove with the last name of each folder it has looked at,
// just before it goes into it; empty for none.
void fs_before_entering(std::function<void(const std::string& name)> hook);
// What each platform's remove calls there: the hook above, when one is set.
void fs_entering(const std::string& name);

}  // namespace kelm::shell::plugins
