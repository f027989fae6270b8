/*
 * Opens, lists, removes and renames names below a granted folder through folder descriptors, so
 * that a link swapped in on the way cannot carry a call outside. open_beneath is the centre: it
 * opens the root, asks the kernel for a confined open, and falls back to walk where there is none.
 * File opens pass through open_checked, which judges the descriptor before an FsFile owns it;
 * calls that act on a name itself, such as a rename, go through open_parent. Errors travel in
 * errno until failed or refusal_of turns them into an OpenRefusal, so errno must be read before
 * another call changes it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "shell/plugins/fs_file.hpp"

namespace kelm::shell::plugins {

namespace fs = std::filesystem;

namespace {

std::string os_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// The number goes along with the text because fs_status and fs_remove tell a missing name from
// other failures by it.
OpenRefusal failed(int code) {
    return {OpenRefusal::Kind::Failed, os_text(code), code};
}

// The reason stays empty here; fs_rename writes "to" into it when the destination is the side that
// leads out.
OpenRefusal outside() {
    return {OpenRefusal::Kind::Outside, {}};
}

// Meant for the open of the target as a whole. The steps over single folders in walk and
// fs_make_dir sort their errors themselves, since a link there means Outside and not NotFile.
OpenRefusal refusal_of(int code) {
    switch (code) {
        case EISDIR:
            return {OpenRefusal::Kind::Folder, {}};
        case ENXIO:  // a pipe nobody reads, a device that is not there
        case ENODEV:
        case ELOOP:  // a link put where the checked path had none
            return {OpenRefusal::Kind::NotFile, {}};
        case EXDEV:  // a link on the way that leads out of the granted folder
            return outside();
        default:
            return failed(code);
    }
}

// The header keeps the descriptor in an integer type that also fits other platforms' handles;
// kClosed would come out as -1.
int fd_of(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

// Owns one descriptor, or none at -1. A move leaves the source at -1, so a descriptor is closed
// once; get only lends it, while release hands over the duty to close it.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor and end up holding -1.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Starts again when a signal interrupts the open. The mode 0666 counts only when O_CREAT is among
// the flags, and O_CLOEXEC keeps the descriptor out of programs this process starts.
int retry_open(int dir, const char* name, int flags) {
    int fd = -1;
    do
        fd = ::openat(dir, name, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The kernel's beneath-open, declared here where the headers are older than the kernel.
struct OpenHow {
    // The order and width of these fields are the kernel's binary interface and must not change;
    // the call passes the struct's size along.
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t kResolveNoMagicLinks = 0x02;
constexpr std::uint64_t kResolveBeneath = 0x08;
#if defined(SYS_openat2)
constexpr long kOpenat2 = SYS_openat2;
#else
constexpr long kOpenat2 = 437;  // the same number on every architecture
#endif

// g_walk_only is switched by fs_resolve_by_walk. g_no_openat2 is set after a failed probe and not
// cleared again, so later opens go straight to walk.
std::atomic<bool> g_walk_only{false};
std::atomic<bool> g_no_openat2{false};

// -1 with errno; ENOSYS when the kernel (or a filter in front of it) has no beneath-open.
int openat2_beneath(int root, const fs::path& rest, int flags) {
    if (g_walk_only || g_no_openat2) {
        errno = ENOSYS;
        return -1;
    }
    const auto call = [root](const char* name, int with) {
        // Unlike openat, openat2 refuses a mode given without O_CREAT, hence the zero. Magic
        // links, such as those under /proc, jump to an object without passing through a path, so
        // they are refused too.
        OpenHow how{static_cast<std::uint64_t>(with | O_CLOEXEC),
                    (with & O_CREAT) != 0 ? 0666u : 0u, kResolveBeneath | kResolveNoMagicLinks};
        return ::syscall(kOpenat2, root, name, &how, sizeof how);
    };
    // EAGAIN: a rename raced the resolution, or a lease holds a non-blocking open; tried a few
    // times, never spun on.
    for (int again = 0;;) {
        const long fd = call(rest.c_str(), flags);
        if (fd >= 0)
            return static_cast<int>(fd);
        // An interrupted call is repeated without limit. EAGAIN is repeated seven times; the
        // eighth makes the count 8 and goes back to the caller.
        if (errno == EINTR || (errno == EAGAIN && ++again < 8))
            continue;
        // A kernel without it, or a seccomp filter that refuses what it does not know; an EPERM
        // the file itself gives (an immutable one, say) leaves the beneath-open in use.
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            // The probe and the close may overwrite errno, and the caller needs the error of the
            // real open.
            const int code = errno;
            // The name "." is the root, already open as a folder, so success here shows that the
            // call works and that the error belongs to the requested name. Failure means that the
            // call itself is refused.
            const long probe = call(".", O_PATH | O_DIRECTORY);
            if (probe >= 0) {
                ::close(static_cast<int>(probe));
                errno = code;
                return -1;
            }
            g_no_openat2 = true;
            // Whatever the first error was, ENOSYS is the one value that sends open_beneath on to
            // walk.
            errno = ENOSYS;
        }
        return -1;
    }
}

// An open with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR for a link as well as for a plain
// file; this tells the two apart. A name that cannot be looked at counts as no link.
bool is_link_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Each folder on the way opened on its own from the one before, refusing any link.
Result<Fd, OpenRefusal> walk(int root, const fs::path& rest, int flags, bool follow) {
    // A duplicate, so that replacing dir on the way down closes only descriptors of this function
    // and root stays with the caller.
    Fd dir(::dup(root));
    if (dir.get() < 0)
        return err(failed(errno));
    std::vector<std::string> parts;
    // "a/./b/" leaves "a" and "b". A ".." is refused rather than resolved, as opening it could
    // climb above the root.
    for (const auto& part : rest) {
        if (part == "..")
            return err(outside());
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    }
    if (parts.empty())
        return err(failed(EINVAL));
    // Stops before the last name: for "a/b/c" it opens a below the root and b below a, and leaves
    // c to the open with the caller's flags.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = retry_open(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            const int code = errno;
            if (code == ELOOP || (code == ENOTDIR && is_link_at(dir.get(), parts[i].c_str())))
                return err(outside());
            return err(failed(code));
        }
        dir = Fd(next);
    }
    const char* last = parts.back().c_str();
    const int fd = retry_open(dir.get(), last, flags | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        // Followed only where the kernel keeps the link beneath; here it is not followed at all.
        if (follow && (code == ELOOP || (code == ENOTDIR && is_link_at(dir.get(), last))))
            return err(outside());
        return err(refusal_of(code));
    }
    Fd opened(fd);
    // With O_PATH and O_NOFOLLOW the open of a link succeeds and yields the link itself, so no
    // error has marked it. A caller that asked to follow must not take it for the thing it leads
    // to.
    if (follow && (flags & O_PATH) != 0) {
        struct stat st {};
        if (::fstat(opened.get(), &st) == 0 && S_ISLNK(st.st_mode))
            return err(outside());
    }
    return opened;
}

Result<Fd, OpenRefusal> open_root(const Beneath& p) {
    // The granted folder itself may be a link (a data folder moved elsewhere): it is followed
    // once, here, and every name below is opened beneath what it led to.
    const int fd = retry_open(AT_FDCWD, p.root.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0)
        return err(failed(errno));
    return Fd(fd);
}

// `flags` as open(2) takes them; O_NOFOLLOW is added unless `follow`.
Result<Fd, OpenRefusal> open_beneath(const Beneath& p, int flags, bool follow = false) {
    // With nothing below the root, the root is opened with the caller's own flags. An open for
    // writing then fails with EISDIR, which becomes the Folder refusal.
    if (p.rest.empty()) {
        const int fd = retry_open(AT_FDCWD, p.root.c_str(), flags);
        if (fd < 0)
            return err(refusal_of(errno));
        return Fd(fd);
    }
    KELM_TRY(Fd root, open_root(p));
    // O_NOFOLLOW concerns only the last name. The kernel still follows a link in the middle as
    // long as it stays beneath the root, where walk refuses it.
    const int fd = openat2_beneath(root.get(), p.rest, flags | (follow ? 0 : O_NOFOLLOW));
    if (fd >= 0)
        return Fd(fd);
    if (errno != ENOSYS)
        return err(refusal_of(errno));
    return walk(root.get(), p.rest, flags, follow);
}

// The folder that holds the last name, opened beneath the root, and that name.
struct Parent {
    Fd dir;
    std::string name;
};

Result<Parent, OpenRefusal> open_parent(const Beneath& p) {
    // "a/b/" keeps its trailing slash when normalised and so has no filename; its parent_path
    // "a/b" then gives the name "b" in the folder "a". For "a" alone the folder part is empty,
    // which open_beneath takes as the root.
    fs::path rest = p.rest.lexically_normal();
    if (!rest.empty() && !rest.has_filename())
        rest = rest.parent_path();
    const std::string name = rest.filename().string();
    if (name.empty() || name == "." || name == "..")
        return err(failed(EINVAL));
    // O_PATH is enough, since this descriptor serves only as the base of the *at calls.
    KELM_TRY(Fd dir, open_beneath(Beneath{p.root, rest.parent_path()}, O_PATH | O_DIRECTORY));
    return Parent{std::move(dir), name};
}

Result<std::uintptr_t, OpenRefusal> open_checked(const Beneath& p, int flags) {
    // O_NONBLOCK lets the open of a pipe return at once instead of waiting for a peer, and
    // O_NOCTTY keeps a terminal from becoming the process's controlling one.
    KELM_TRY(Fd fd, open_beneath(p, flags | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // When fstat fails, st is still all zero, so the refusal is NotFile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        return err(
            OpenRefusal{folder ? OpenRefusal::Kind::Folder : OpenRefusal::Kind::NotFile, {}});
    }
    // A regular file never waits; later reads need not depend on that.
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // From here the FsFile closes the descriptor; on the returns above, Fd did.
    return static_cast<std::uintptr_t>(fd.release());
}

// Takes the name below `dir` away; a folder with what it holds, a link as itself.
Result<void, OpenRefusal> remove_tree(int dir, const char* name) {
    struct stat st {};
    // A name already gone counts as removed, so a removal racing with another one does not fail.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void, OpenRefusal>{} : err(failed(errno));
    if (S_ISDIR(st.st_mode)) {
        // Called between the look and the open, the moment in which a test can swap the folder.
        fs_entering(name);
        const int fd = retry_open(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            DIR* listing = ::fdopendir(fd);
            if (!listing) {
                const int code = errno;
                ::close(fd);
                return err(failed(code));
            }
            // The names are collected before anything is removed, because deleting entries while
            // readdir runs can upset what it still returns.
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(listing)) {
                const std::string_view n = e->d_name;
                if (n != "." && n != "..")
                    names.emplace_back(n);
            }
            Result<void, OpenRefusal> inner;
            for (const auto& n : names) {
                // Each child is named relative to the open folder, so renaming or swapping that
                // folder meanwhile does not redirect the removal.
                inner = remove_tree(::dirfd(listing), n.c_str());
                if (!inner.ok())
                    break;
            }
            ::closedir(listing);
            if (!inner.ok())
                return inner;
            // Takes only an empty folder: an entry added since the listing makes this fail instead
            // of being lost.
            if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
                return {};
            return err(failed(errno));
        }
        // Swapped for a link or a file since: that is taken away as itself below.
        if (errno != ELOOP && errno != ENOTDIR)
            return err(failed(errno));
    }
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT)
        return {};
    return err(failed(errno));
}

std::int64_t mtime_ms(const struct stat& st) {
    // 5 s and 250000000 ns give 5250; what is below a millisecond is cut off.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

Result<std::uint64_t, OpenRefusal> size_below(int dir) {
    // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate and dir
    // stays with the caller.
    const int fd = ::dup(dir);
    if (fd < 0)
        return err(failed(errno));
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int code = errno;
        ::close(fd);
        return err(failed(code));
    }
    std::uint64_t total = 0;
    // Subfolders wait until the listing is closed, so the descent does not hold a second
    // descriptor for each level.
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st {};
        // An entry that vanished since it was listed adds nothing.
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
        else if (S_ISDIR(st.st_mode))
            folders.emplace_back(n);
    }
    ::closedir(listing);
    for (const auto& f : folders) {
        Fd sub(retry_open(dir, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (sub.get() < 0)
            continue;  // gone, or swapped for a link, since it was listed
        // A subfolder that cannot be opened is skipped, but a failure inside an opened one ends
        // the whole sum.
        KELM_TRY(std::uint64_t below, size_below(sub.get()));
        total += below;
    }
    return total;
}

}  // namespace

void fs_resolve_by_walk(bool walk) {
    g_walk_only = walk;
}

Result<FsFile, OpenRefusal> FsFile::for_reading(const Beneath& p) {
    KELM_TRY(std::uintptr_t fd, open_checked(p, O_RDONLY));
    return FsFile(fd);
}

Result<FsFile, OpenRefusal> FsFile::for_writing(const Beneath& p, bool append) {
    // There is no O_TRUNC: the old content must survive until the handle is known to be a regular
    // file and, for a copy, not the source itself.
    KELM_TRY(std::uintptr_t fd, open_checked(p, O_WRONLY | O_CREAT | (append ? O_APPEND : 0)));
    return FsFile(fd);
}

FsFile::FsFile(FsFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

FsFile& FsFile::operator=(FsFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, or its descriptor would leak.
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
        // Fewer bytes than asked for is no error; callers read on until 0.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return err(os_text(errno));
    }
}

Result<void> FsFile::write(std::string_view data) {
    while (!data.empty()) {
        // One call may take only part of the data, so the loop drops what was written and goes on
        // with the rest. After a failure, the part already written stays in the file.
        const ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 sets no errno, so EIO stands in for it; going on instead could loop for
        // ever.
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
    // Inode numbers are unique only within one device, so both must agree. If either fstat fails,
    // the files count as different.
    return ::fstat(fd_of(handle_), &a) == 0 && ::fstat(fd_of(other.handle_), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<void> FsFile::take_permissions_of(const FsFile& source) {
    struct stat st {};
    // The mask keeps the read, write and execute bits and leaves out set-user-ID, set-group-ID and
    // sticky.
    if (::fstat(fd_of(source.handle_), &st) != 0 || ::fchmod(fd_of(handle_), st.st_mode & 0777))
        return err(os_text(errno));
    return {};
}

Result<FsStatus, OpenRefusal> fs_status(const Beneath& p, bool follow) {
    // O_PATH needs no read permission on the file and does not wake a pipe or device. Without
    // follow, a link in the last place is opened as itself, which is how its own status is read.
    auto fd = open_beneath(p, O_PATH, follow);
    if (!fd.ok()) {
        const OpenRefusal& r = fd.error();
        // ENOTDIR counts as absent too: for "a/b" with a plain file at "a", there can be no "b".
        if (r.kind == OpenRefusal::Kind::Failed && (r.code == ENOENT || r.code == ENOTDIR))
            return FsStatus{};
        return err(r);
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return err(failed(errno));
    FsStatus s;
    s.exists = true;
    s.file = S_ISREG(st.st_mode);
    s.folder = S_ISDIR(st.st_mode);
    s.link = S_ISLNK(st.st_mode);
    s.size = s.file ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.mtime_ms = mtime_ms(st);
    return s;
}

Result<void, OpenRefusal> fs_make_dir(const Beneath& p, bool recursive) {
    if (p.rest.empty()) {
        std::error_code ec;
        if (recursive)
            fs::create_directories(p.root, ec);
        else
            fs::create_directory(p.root, ec);
        if (ec)
            return err(OpenRefusal{OpenRefusal::Kind::Failed, ec.message()});
        return {};
    }
    if (!recursive) {
        KELM_TRY(Parent parent, open_parent(p));
        if (::mkdirat(parent.dir.get(), parent.name.c_str(), 0777) == 0)
            return {};
        // Kept because fstatat may overwrite it, and the mkdirat error is the one to report.
        // EEXIST is success only for a real folder; a file or a link of that name still fails.
        const int code = errno;
        struct stat st {};
        if (code == EEXIST &&
            ::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            return {};
        return err(failed(code));
    }
    std::error_code ec;
    fs::create_directories(p.root, ec);
    if (ec)
        return err(OpenRefusal{OpenRefusal::Kind::Failed, ec.message()});
    KELM_TRY(Fd dir, open_root(p));
    for (const auto& part : p.rest.lexically_normal()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return err(outside());
        // EEXIST only says that the name is taken; the open below finds out whether a folder has
        // it.
        if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return err(failed(errno));
        const int next = retry_open(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            const int code = errno;
            if (code == ELOOP || (code == ENOTDIR && is_link_at(dir.get(), name.c_str())))
                return err(outside());
            // A plain file in the way is reported as a name that already exists.
            return err(failed(code == ENOTDIR ? EEXIST : code));
        }
        dir = Fd(next);
    }
    return {};
}

Result<void, OpenRefusal> fs_remove(const Beneath& p, bool recursive) {
    if (p.rest.empty()) {
        // The granted folder itself: what it holds beneath it, then the folder by its name.
        if (recursive) {
            auto opened = open_root(p);
            // A data folder not made yet is removed already; a link there that leads nowhere
            // is not.
            struct stat st {};
            if (!opened.ok() && opened.error().code == ENOENT &&
                ::lstat(p.root.c_str(), &st) != 0 && errno == ENOENT)
                return {};
            KELM_TRY(Fd root, std::move(opened));
            std::vector<std::string> names;
            {
                // The root was opened with O_PATH, which cannot be listed, so "." is opened again
                // for reading from that same descriptor.
                Fd listed(retry_open(root.get(), ".", O_RDONLY | O_DIRECTORY));
                if (listed.get() < 0)
                    return err(failed(errno));
                DIR* listing = ::fdopendir(listed.get());
                if (!listing)
                    return err(failed(errno));
                (void)listed.release();
                while (const dirent* e = ::readdir(listing)) {
                    const std::string_view n = e->d_name;
                    if (n != "." && n != "..")
                        names.emplace_back(n);
                }
                ::closedir(listing);
            }
            // The first failure ends the removal; what was taken away before it stays gone.
            for (const auto& n : names)
                KELM_TRY_VOID(remove_tree(root.get(), n.c_str()));
        }
        if (::rmdir(p.root.c_str()) == 0 || (recursive && errno == ENOENT))
            return {};
        return err(failed(errno));
    }
    auto opened = open_parent(p);
    // A tree already gone is removed, as it is when its last name alone is gone.
    if (!opened.ok() && recursive && opened.error().kind == OpenRefusal::Kind::Failed &&
        (opened.error().code == ENOENT || opened.error().code == ENOTDIR))
        return {};
    KELM_TRY(Parent parent, std::move(opened));
    if (recursive)
        return remove_tree(parent.dir.get(), parent.name.c_str());
    // Linux answers EISDIR when a folder is unlinked as a file, and only then is it tried as a
    // folder, which succeeds only if it is empty. If that fails as well, its error is the one
    // reported.
    if (::unlinkat(parent.dir.get(), parent.name.c_str(), 0) == 0)
        return {};
    if (errno == EISDIR && ::unlinkat(parent.dir.get(), parent.name.c_str(), AT_REMOVEDIR) == 0)
        return {};
    return err(failed(errno));
}

Result<std::vector<FsEntry>, OpenRefusal> fs_list(const Beneath& p) {
    auto opened = open_beneath(p, O_RDONLY | O_DIRECTORY);
    if (!opened.ok()) {
        // A link in the last place arrives as NotFile, whose text speaks of a regular file; for a
        // listing, "not a directory" is the fitting answer.
        if (opened.error().kind == OpenRefusal::Kind::NotFile)
            return err(failed(ENOTDIR));
        return err(opened.error());
    }
    // The number stays usable after release, because the listing keeps the descriptor open until
    // closedir.
    const int dir = opened->get();
    DIR* listing = ::fdopendir(dir);
    if (!listing)
        return err(failed(errno));
    (void)opened->release();
    std::vector<FsEntry> entries;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        FsEntry entry;
        entry.name = n;
        struct stat st {};
        // An entry that vanished meanwhile is still listed by name, with all three kinds false.
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.file = S_ISREG(st.st_mode);
            entry.folder = S_ISDIR(st.st_mode);
            entry.link = S_ISLNK(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(listing);
    return entries;
}

Result<std::uint64_t, OpenRefusal> fs_total_size(const Beneath& p) {
    // O_RDONLY because a folder must be listed from this descriptor; O_NONBLOCK keeps a pipe from
    // holding up the open.
    KELM_TRY(Fd fd, open_beneath(p, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return err(failed(errno));
    if (S_ISDIR(st.st_mode))
        return size_below(fd.get());
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void, OpenRefusal> fs_rename(const Beneath& from, const Beneath& to) {
    // A refusal of the source returns here with its reason unchanged, so Outside without "to"
    // means the source.
    KELM_TRY(Parent a, open_parent(from));
    auto b = open_parent(to);
    if (!b.ok()) {
        OpenRefusal r = std::move(b).error();
        if (r.kind == OpenRefusal::Kind::Outside)
            r.reason = "to";
        return err(std::move(r));
    }
    // An existing destination may be replaced, and a link at either end is handled as itself.
    // Between two file systems this gives EXDEV, which failed keeps as a system error; refusal_of
    // would turn it into Outside.
    if (::renameat(a.dir.get(), a.name.c_str(), b->dir.get(), b->name.c_str()) != 0)
        return err(failed(errno));
    return {};
}

}  // namespace kelm::shell::plugins
