// The fs plugin's open files. A look at a path and the open after it are two moments: the name
// may be swapped for a pipe or a device in between, whose open would wait for a peer for ever on
// the host's thread. So the open itself never waits, what it opened is judged on the handle (a
// regular file, else refused), and every read and write goes through that same handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell::plugins {

struct OpenRefusal {
    enum class Kind { Folder, NotFile, Failed };
    Kind kind;
    std::string reason;  // the system's words, for Failed
};

class FsFile {
  public:
    // An existing regular file, for reading.
    static Result<FsFile, OpenRefusal> for_reading(const std::filesystem::path& p);
    // A regular file for writing, made when absent. Its content is kept until truncate(); with
    // `append` every write goes to its end.
    static Result<FsFile, OpenRefusal> for_writing(const std::filesystem::path& p, bool append);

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

}  // namespace kelm::shell::plugins
