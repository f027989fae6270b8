#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "shell/plugins/fs_file.hpp"

namespace kelm::shell::plugins {

namespace fs = std::filesystem;
namespace file_open = platform::file_open;
using platform::Dword;
using platform::Handle;

namespace {

std::string last_error_text() {
    return platform::io_error_text(platform::api().get_last_error());
}

OpenRefusal failed_now() {
    const Dword code = platform::api().get_last_error();
    return {OpenRefusal::Kind::Failed, platform::io_error_text(code), static_cast<int>(code)};
}

OpenRefusal outside() {
    return {OpenRefusal::Kind::Outside, {}};
}

bool not_found(Dword code) {
    return code == platform::win_error::FileNotFound || code == platform::win_error::PathNotFound;
}

std::u16string wide(const fs::path& p) {
    const std::wstring& native = p.native();
    return std::u16string(native.begin(), native.end());
}

class OwnedHandle {
  public:
    explicit OwnedHandle(Handle h) : h_(h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (h_ != platform::InvalidHandleValue)
            platform::api().close_handle(h_);
    }
    Handle get() const { return h_; }
    Handle release() { return std::exchange(h_, platform::InvalidHandleValue); }
    bool valid() const { return h_ != platform::InvalidHandleValue; }

  private:
    Handle h_;
};

// Where the open handle's file or folder really is, every link and junction on the way followed.
Result<std::u16string, OpenRefusal> final_of(Handle h) {
    std::u16string out;
    if (platform::api().get_final_path_name_by_handle_w(h, platform::final_path::NameNormalized,
                                                        out) == 0)
        return err(failed_now());
    return out;
}

Result<std::u16string, OpenRefusal> final_path_of(const fs::path& p) {
    OwnedHandle h(platform::api().create_file_w(wide(p), file_open::ReadAttributes,
                                                file_open::ShareAll, file_open::OpenExisting,
                                                file_open::BackupSemantics));
    if (!h.valid())
        return err(failed_now());
    return final_of(h.get());
}

// The granted folder where it really is: a data folder that is itself a link is followed once,
// here, and every name below must lead to a place beneath what it led to.
Result<std::u16string, OpenRefusal> root_of(const Beneath& p) {
    return final_path_of(p.root);
}

// As root_of, or nothing when the granted folder is not there at all (a data folder not made
// yet), where nothing lies beneath it. A name that is there and leads nowhere, a link to a
// folder gone, is not absent: its failure stands.
Result<std::optional<std::u16string>, OpenRefusal> root_if_there(const Beneath& p) {
    auto& api = platform::api();
    auto root = root_of(p);
    if (root.ok())
        return std::optional<std::u16string>(std::move(root).value());
    const OpenRefusal& r = root.error();
    if (r.kind == OpenRefusal::Kind::Failed && not_found(static_cast<Dword>(r.code)) &&
        api.get_file_attributes_w(wide(p.root)) == platform::InvalidFileAttributes &&
        not_found(api.get_last_error()))
        return std::optional<std::u16string>();
    return err(root.error());
}

// The folder that holds the last name must lie beneath the root: a name made or removed there
// is then not made or removed outside. A folder that is not there lets the call fail on its own.
Result<void, OpenRefusal> parent_beneath(const Beneath& p, const std::u16string& root) {
    if (p.rest.empty())
        return {};
    auto parent = final_path_of(p.whole().parent_path());
    if (!parent.ok())
        return {};
    if (!final_path_within(root, *parent))
        return err(outside());
    return {};
}

// A handle refused or never had: what the name is now says which, without opening it again.
OpenRefusal refusal_at(const fs::path& p) {
    const OpenRefusal failed = failed_now();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!ec && fs::is_directory(st))
        return {OpenRefusal::Kind::Folder, {}};
    if (!ec && fs::exists(st) && !fs::is_regular_file(st))
        return {OpenRefusal::Kind::NotFile, {}};
    return failed;
}

Result<std::uintptr_t, OpenRefusal> open_checked(const Beneath& b, Dword access,
                                                 Dword disposition) {
    auto& api = platform::api();
    const fs::path p = b.whole();
    auto root = root_of(b);
    if (!root.ok())
        return err(refusal_at(p));
    if (disposition != file_open::OpenExisting)
        KELM_TRY_VOID(parent_beneath(b, *root));
    // A folder opens too, so that it is told apart on the handle; a link is opened itself.
    OwnedHandle h(api.create_file_w(wide(p), access | file_open::ReadAttributes,
                                    file_open::ShareAll, disposition,
                                    file_open::BackupSemantics | file_open::OpenReparsePoint));
    if (!h.valid())
        return err(refusal_at(p));
    // A folder on the way may be a junction or a link: judged by where the handle really is.
    KELM_TRY(std::u16string final, final_of(h.get()));
    if (!final_path_within(*root, final))
        return err(outside());
    platform::FileInformation info;
    const bool disk = api.get_file_type(h.get()) == platform::file_type::Disk;
    const bool read = disk && api.get_file_information_by_handle(h.get(), info);
    if (!read || (info.attributes & (platform::file_attribute::Directory |
                                     platform::file_attribute::ReparsePoint)) != 0) {
        const bool folder = read && (info.attributes & platform::file_attribute::Directory) != 0;
        return err(
            OpenRefusal{folder ? OpenRefusal::Kind::Folder : OpenRefusal::Kind::NotFile, {}});
    }
    return h.release();
}

// Beneath the root, the last name followed when it is a link: where it really is, or absent.
Result<bool, OpenRefusal> present_beneath(const fs::path& p, const std::u16string& root) {
    auto final = final_path_of(p);
    if (!final.ok())
        return not_found(static_cast<Dword>(final.error().code)) ? Result<bool, OpenRefusal>(false)
                                                                 : err(final.error());
    if (!final_path_within(root, *final))
        return err(outside());
    return true;
}

bool is_link(Dword attributes) {
    return attributes != platform::InvalidFileAttributes &&
           (attributes & platform::file_attribute::ReparsePoint) != 0;
}

// Opens the name itself, a link as the link, for `access`: refused when the handle shows it
// outside the root (a system that opened what a link leads to instead).
Result<Handle, OpenRefusal> open_itself(const fs::path& p, const std::u16string& root,
                                        Dword access) {
    Handle h = platform::api().create_file_w(
        wide(p), access | file_open::ReadAttributes, file_open::ShareAll, file_open::OpenExisting,
        file_open::BackupSemantics | file_open::OpenReparsePoint);
    if (h == platform::InvalidHandleValue)
        return err(failed_now());
    OwnedHandle owned(h);
    KELM_TRY(std::u16string final, final_of(h));
    if (!final_path_within(root, final))
        return err(outside());
    return owned.release();
}

void before_entering(const fs::path& p) {
    const std::u8string name = p.filename().u8string();
    fs_entering(std::string(name.begin(), name.end()));
}

// Takes the name away through a handle to it, never through one to where a link leads: a link
// is opened as itself and deleted as itself, and a folder that is a link is not entered. The
// listing is taken before the handle that deletes is opened: a system may list a folder only
// while no handle holds it for deletion.
Result<void, OpenRefusal> remove_tree(const fs::path& p, const std::u16string& root,
                                      bool recursive) {
    auto& api = platform::api();
    if (recursive) {
        const Dword attributes = api.get_file_attributes_w(wide(p));
        if (attributes == platform::InvalidFileAttributes)
            return not_found(api.get_last_error()) ? Result<void, OpenRefusal>{}
                                                   : err(failed_now());
        const bool folder = (attributes & platform::file_attribute::Directory) != 0;
        if (folder && !is_link(attributes)) {
            before_entering(p);
            std::vector<fs::path> names;
            {
                KELM_TRY(Handle looked, open_itself(p, root, 0));
                OwnedHandle held(looked);
                platform::FileInformation info;
                if (!api.get_file_information_by_handle(looked, info))
                    return err(failed_now());
                if ((info.attributes & platform::file_attribute::ReparsePoint) == 0) {
                    platform::FindData entry;
                    const Handle find = api.find_first_file_w(wide(p / "*"), entry);
                    if (find == platform::InvalidHandleValue)
                        return err(failed_now());
                    do {
                        if (entry.name != u"." && entry.name != u"..")
                            names.emplace_back(std::wstring(entry.name.begin(), entry.name.end()));
                    } while (api.find_next_file_w(find, entry));
                    api.find_close(find);
                }
            }
            for (const auto& name : names)
                KELM_TRY_VOID(remove_tree(p / name, root, true));
        }
    }
    KELM_TRY(Handle h, open_itself(p, root, file_open::Delete));
    OwnedHandle held(h);
    if (!api.set_file_disposition_info(h, 1))
        return err(failed_now());
    return {};
}

Result<std::uint64_t, OpenRefusal> size_below(const fs::path& p, const std::u16string& root) {
    auto& api = platform::api();
    KELM_TRY(bool present, present_beneath(p, root));
    if (!present)
        return std::uint64_t{0};
    platform::FindData entry;
    const Handle find = api.find_first_file_w(wide(p / "*"), entry);
    if (find == platform::InvalidHandleValue)
        return err(failed_now());
    std::uint64_t total = 0;
    Result<std::uint64_t, OpenRefusal> inner = std::uint64_t{0};
    do {
        if (entry.name == u"." || entry.name == u"..")
            continue;
        if (is_link(entry.attributes))
            continue;
        if ((entry.attributes & platform::file_attribute::Directory) != 0) {
            inner = size_below(p / std::wstring(entry.name.begin(), entry.name.end()), root);
            if (inner.ok())
                total += *inner;
        } else {
            total += entry.size;
        }
    } while (inner.ok() && api.find_next_file_w(find, entry));
    api.find_close(find);
    if (!inner.ok())
        return err(inner.error());
    return total;
}

OpenRefusal from_ec(const std::error_code& ec) {
    return {OpenRefusal::Kind::Failed, ec.message(), ec.value()};
}

// In the words the other platform's calls have for a name that is not there.
OpenRefusal absent() {
    return from_ec(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace

void fs_resolve_by_walk(bool) {}

Result<FsFile, OpenRefusal> FsFile::for_reading(const Beneath& p) {
    KELM_TRY(std::uintptr_t h, open_checked(p, file_open::GenericRead, file_open::OpenExisting));
    return FsFile(h);
}

Result<FsFile, OpenRefusal> FsFile::for_writing(const Beneath& p, bool append) {
    KELM_TRY(std::uintptr_t h, open_checked(p, file_open::GenericWrite, file_open::OpenAlways));
    FsFile file(h);
    if (append && !platform::api().set_file_pointer_ex(h, 0, platform::file_move::End, nullptr))
        return err(OpenRefusal{OpenRefusal::Kind::Failed, last_error_text()});
    return file;
}

FsFile::FsFile(FsFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

FsFile& FsFile::operator=(FsFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed)
            platform::api().close_handle(handle_);
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

FsFile::~FsFile() {
    if (handle_ != kClosed)
        platform::api().close_handle(handle_);
}

Result<std::uint64_t> FsFile::size() const {
    platform::FileInformation info;
    if (!platform::api().get_file_information_by_handle(handle_, info))
        return err(last_error_text());
    return info.size;
}

Result<std::size_t> FsFile::read(std::span<char> buffer) {
    Dword n = 0;
    if (!platform::api().read_file(
            handle_, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()), n))
        return err(last_error_text());
    return static_cast<std::size_t>(n);
}

Result<void> FsFile::write(std::string_view data) {
    while (!data.empty()) {
        Dword n = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        const std::size_t part = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
        if (!platform::api().write_file(handle_, std::span(bytes, part), n))
            return err(last_error_text());
        if (n == 0)
            return err(std::string("nothing was written"));
        data.remove_prefix(n);
    }
    return {};
}

Result<void> FsFile::truncate() {
    auto& api = platform::api();
    if (!api.set_file_pointer_ex(handle_, 0, platform::file_move::Begin, nullptr) ||
        !api.set_end_of_file(handle_))
        return err(last_error_text());
    return {};
}

bool FsFile::same_file(const FsFile& other) const {
    platform::FileInformation a, b;
    auto& api = platform::api();
    return api.get_file_information_by_handle(handle_, a) &&
           api.get_file_information_by_handle(other.handle_, b) &&
           a.volume_serial == b.volume_serial && a.index == b.index;
}

Result<void> FsFile::take_permissions_of(const FsFile&) {
    return {};  // a copy's access is its folder's, as the system gives a new file
}

Result<FsStatus, OpenRefusal> fs_status(const Beneath& b, bool follow) {
    KELM_TRY(std::optional<std::u16string> there, root_if_there(b));
    if (!there)
        return FsStatus{};
    const std::u16string& root = *there;
    KELM_TRY_VOID(parent_beneath(b, root));
    const fs::path p = b.whole();
    if (follow) {
        KELM_TRY(bool present, present_beneath(p, root));
        if (!present)
            return FsStatus{};
    }
    std::error_code ec;
    const fs::file_status st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
    if (ec || !fs::exists(st))
        return FsStatus{};
    FsStatus s;
    s.exists = true;
    s.file = fs::is_regular_file(st);
    s.folder = fs::is_directory(st);
    s.link = fs::is_symlink(st);
    if (s.file) {
        s.size = fs::file_size(p, ec);
        if (ec)
            return err(from_ec(ec));
    }
    const auto t = fs::last_write_time(p, ec);
    if (!ec) {
        // Rebased through both clocks' present: g++ 12 has no clock_cast.
        const auto sys = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             t - fs::file_time_type::clock::now());
        s.mtime_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    }
    return s;
}

Result<void, OpenRefusal> fs_make_dir(const Beneath& b, bool recursive) {
    std::error_code ec;
    if (b.rest.empty() || !recursive) {
        if (!b.rest.empty()) {
            KELM_TRY(std::optional<std::u16string> root, root_if_there(b));
            if (!root)
                return err(absent());
            KELM_TRY_VOID(parent_beneath(b, *root));
        }
        if (recursive)
            fs::create_directories(b.root, ec);
        else
            fs::create_directory(b.whole(), ec);
        if (ec)
            return err(from_ec(ec));
        return {};
    }
    fs::create_directories(b.root, ec);
    if (ec)
        return err(from_ec(ec));
    KELM_TRY(std::u16string root, root_of(b));
    // Each folder on the way is made where its parent really is, and is found beneath the root.
    fs::path at = b.root;
    for (const auto& part : b.rest) {
        if (part.empty() || part == ".")
            continue;
        at /= part;
        fs::create_directory(at, ec);
        if (ec)
            return err(from_ec(ec));
        KELM_TRY(bool present, present_beneath(at, root));
        if (!present)
            return err(OpenRefusal{OpenRefusal::Kind::Failed, last_error_text()});
    }
    return {};
}

Result<void, OpenRefusal> fs_remove(const Beneath& b, bool recursive) {
    KELM_TRY(std::optional<std::u16string> there, root_if_there(b));
    if (!there)
        return recursive ? Result<void, OpenRefusal>{} : err(absent());
    const std::u16string& root = *there;
    KELM_TRY_VOID(parent_beneath(b, root));
    auto removed = remove_tree(b.whole(), root, recursive);
    if (!removed.ok() && !recursive && not_found(static_cast<Dword>(removed.error().code)))
        return err(absent());
    return removed;
}

Result<std::vector<FsEntry>, OpenRefusal> fs_list(const Beneath& b) {
    KELM_TRY(std::optional<std::u16string> there, root_if_there(b));
    if (!there)
        return err(absent());
    const std::u16string& root = *there;
    KELM_TRY_VOID(parent_beneath(b, root));
    const fs::path p = b.whole();
    KELM_TRY(bool present, present_beneath(p, root));
    (void)present;
    std::vector<FsEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        FsEntry e;
        const std::u8string name = it->path().filename().u8string();
        e.name.assign(name.begin(), name.end());
        e.folder = fs::is_directory(st);
        e.file = fs::is_regular_file(st);
        e.link = fs::is_symlink(st);
        entries.push_back(std::move(e));
    }
    if (ec)
        return err(from_ec(ec));
    return entries;
}

Result<std::uint64_t, OpenRefusal> fs_total_size(const Beneath& b) {
    KELM_TRY(std::optional<std::u16string> there, root_if_there(b));
    if (!there)
        return err(absent());
    const std::u16string& root = *there;
    KELM_TRY_VOID(parent_beneath(b, root));
    const fs::path p = b.whole();
    std::error_code ec;
    if (fs::is_directory(p, ec))
        return size_below(p, root);
    KELM_TRY(bool present, present_beneath(p, root));
    (void)present;
    const std::uint64_t size = fs::file_size(p, ec);
    if (ec)
        return err(from_ec(ec));
    return size;
}

Result<void, OpenRefusal> fs_rename(const Beneath& from, const Beneath& to) {
    KELM_TRY(std::optional<std::u16string> root, root_if_there(from));
    if (!root)
        return err(absent());
    KELM_TRY_VOID(parent_beneath(from, *root));
    KELM_TRY(std::optional<std::u16string> to_root, root_if_there(to));
    if (!to_root)
        return err(absent());
    auto dest = parent_beneath(to, *to_root);
    if (!dest.ok())
        return err(OpenRefusal{OpenRefusal::Kind::Outside, "to"});
    std::error_code ec;
    fs::rename(from.whole(), to.whole(), ec);
    if (ec)
        return err(from_ec(ec));
    return {};
}

}  // namespace kelm::shell::plugins
