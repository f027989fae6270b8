#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "shell/plugins/fs_file.hpp"

namespace kelm::shell::plugins {

namespace fs = std::filesystem;
namespace file_open = platform::file_open;
using platform::Dword;

namespace {

std::string last_error_text() {
    return platform::io_error_text(platform::api().get_last_error());
}

// A handle refused or never had: what the name is now says which, without opening it again.
OpenRefusal refusal_at(const fs::path& p) {
    const std::string reason = last_error_text();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!ec && fs::is_directory(st))
        return {OpenRefusal::Kind::Folder, {}};
    if (!ec && fs::exists(st) && !fs::is_regular_file(st))
        return {OpenRefusal::Kind::NotFile, {}};
    return {OpenRefusal::Kind::Failed, reason};
}

Result<std::uintptr_t, OpenRefusal> open_checked(const fs::path& p, Dword access,
                                                 Dword disposition) {
    auto& api = platform::api();
    const std::wstring& native = p.native();
    // A folder opens too, so that it is told apart on the handle; a link is opened itself.
    const platform::Handle h = api.create_file_w(
        std::u16string(native.begin(), native.end()), access | file_open::ReadAttributes,
        file_open::ShareAll, disposition, file_open::BackupSemantics | file_open::OpenReparsePoint);
    if (h == platform::InvalidHandleValue)
        return err(refusal_at(p));
    platform::FileInformation info;
    const bool disk = api.get_file_type(h) == platform::file_type::Disk;
    const bool read = disk && api.get_file_information_by_handle(h, info);
    if (!read || (info.attributes & (platform::file_attribute::Directory |
                                     platform::file_attribute::ReparsePoint)) != 0) {
        api.close_handle(h);
        const bool folder = read && (info.attributes & platform::file_attribute::Directory) != 0;
        return err(
            OpenRefusal{folder ? OpenRefusal::Kind::Folder : OpenRefusal::Kind::NotFile, {}});
    }
    return h;
}

}  // namespace

Result<FsFile, OpenRefusal> FsFile::for_reading(const fs::path& p) {
    KELM_TRY(std::uintptr_t h, open_checked(p, file_open::GenericRead, file_open::OpenExisting));
    return FsFile(h);
}

Result<FsFile, OpenRefusal> FsFile::for_writing(const fs::path& p, bool append) {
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

}  // namespace kelm::shell::plugins
