#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "shell/plugins/fs_file.hpp"

namespace kelm::shell::plugins {

namespace {

std::string os_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

OpenRefusal refusal_of(int code) {
    switch (code) {
        case EISDIR:
            return {OpenRefusal::Kind::Folder, {}};
        case ENXIO:  // a pipe nobody reads, a device that is not there
        case ENODEV:
        case ELOOP:  // a link put where the checked path had none
            return {OpenRefusal::Kind::NotFile, {}};
        default:
            return {OpenRefusal::Kind::Failed, os_text(code)};
    }
}

int fd_of(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

// The checked path has no link in it: one found at the open was put there since.
constexpr int kOpenFlags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

Result<std::uintptr_t, OpenRefusal> open_checked(const std::filesystem::path& p, int flags) {
    int fd = -1;
    do
        fd = ::open(p.c_str(), flags | kOpenFlags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return err(refusal_of(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return err(
            OpenRefusal{folder ? OpenRefusal::Kind::Folder : OpenRefusal::Kind::NotFile, {}});
    }
    // A regular file never waits; later reads need not depend on that.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return static_cast<std::uintptr_t>(fd);
}

}  // namespace

Result<FsFile, OpenRefusal> FsFile::for_reading(const std::filesystem::path& p) {
    KELM_TRY(std::uintptr_t fd, open_checked(p, O_RDONLY));
    return FsFile(fd);
}

Result<FsFile, OpenRefusal> FsFile::for_writing(const std::filesystem::path& p, bool append) {
    KELM_TRY(std::uintptr_t fd, open_checked(p, O_WRONLY | O_CREAT | (append ? O_APPEND : 0)));
    return FsFile(fd);
}

FsFile::FsFile(FsFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

FsFile& FsFile::operator=(FsFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed)
            ::close(fd_of(handle_));
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

FsFile::~FsFile() {
    if (handle_ != kClosed)
        ::close(fd_of(handle_));
}

Result<std::uint64_t> FsFile::size() const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0)
        return err(os_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> FsFile::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return err(os_text(errno));
    }
}

Result<void> FsFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return err(os_text(n < 0 ? errno : EIO));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> FsFile::truncate() {
    if (::ftruncate(fd_of(handle_), 0) != 0)
        return err(os_text(errno));
    return {};
}

bool FsFile::same_file(const FsFile& other) const {
    struct stat a {
    }, b{};
    return ::fstat(fd_of(handle_), &a) == 0 && ::fstat(fd_of(other.handle_), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<void> FsFile::take_permissions_of(const FsFile& source) {
    struct stat st {};
    if (::fstat(fd_of(source.handle_), &st) != 0 || ::fchmod(fd_of(handle_), st.st_mode & 0777))
        return err(os_text(errno));
    return {};
}

}  // namespace kelm::shell::plugins
