#include "shell/plugins/fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <system_error>

#include "base/json/debug.hpp"
#include "base/text/utf.hpp"
#include "shell/args.hpp"
#include "shell/path.hpp"
#include "shell/plugins/fs_file.hpp"

namespace kelm::shell::plugins {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

constexpr std::string_view APPDATA_VAR = "$APPDATA";

std::string forbidden(std::string_view p) {
    return fmt::format("forbidden path: {}", json::escape_controls(p));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Paths compare without case where the file system does.
std::string comparable(const fs::path& p) {
    const std::u8string g = p.generic_u8string();
    std::string s(g.begin(), g.end());
#ifdef _WIN32
    s = lower(std::move(s));
#endif
    while (s.size() > 1 && s.back() == '/' && !(s.size() == 3 && s[1] == ':'))
        s.pop_back();
    return s;
}

bool matches(std::string_view pattern, const std::string& base, const std::string& canon) {
    if (!pattern.starts_with(APPDATA_VAR))
        return glob_match(pattern, canon);
    std::string_view rest = pattern.substr(APPDATA_VAR.size());
    if (canon == base)
        return glob_match(rest, "");
    const std::string prefix = base.ends_with('/') ? base : base + "/";
    if (!canon.starts_with(prefix))
        return false;
    return glob_match(rest, "/" + canon.substr(prefix.size()));
}

}  // namespace

bool is_device_path(std::string_view p) {
    if (p.find('\0') != std::string_view::npos)
        return true;
    // \\?\, \\.\ and UNC shares, in either slash.
    if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/'))
        return true;
    // A colon is only a drive letter's: anything else is a stream or a scheme.
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i] == ':' && !(i == 1 && std::isalpha(static_cast<unsigned char>(p[0]))))
            return true;
    static constexpr std::array<std::string_view, 6> plain = {"con", "prn",    "aux",
                                                              "nul", "conin$", "conout$"};
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = p.size();
        std::string seg = lower(std::string(p.substr(start, end - start)));
        seg = seg.substr(0, seg.find('.'));
        while (!seg.empty() && seg.back() == ' ')
            seg.pop_back();
        if (std::find(plain.begin(), plain.end(), seg) != plain.end())
            return true;
        if (seg.size() == 4 && (seg.starts_with("com") || seg.starts_with("lpt")) &&
            std::isdigit(static_cast<unsigned char>(seg[3])))
            return true;
        start = end + 1;
    }
    return false;
}

FsScope::FsScope(Scope scope, DataDirResolver data_dir)
    : scope_(std::move(scope)), data_dir_(std::move(data_dir)) {}

Result<fs::path> FsScope::check(std::string_view requested) const {
    if (requested.empty() || is_device_path(requested) || !base::text::is_valid_utf8(requested))
        return err(forbidden(requested));
    KELM_TRY(fs::path dir, data_dir_());
    std::error_code ec;
    fs::path base = fs::weakly_canonical(dir, ec);
    if (ec)
        base = dir.lexically_normal();
    fs::path p = path::from_utf8(requested);
    if (p.is_relative())
        p = dir / p;
    fs::path canon = fs::weakly_canonical(p, ec);
    if (ec)
        return err(forbidden(requested));
    // What canonicalisation leaves as a link is a dangling one, which a write would follow.
    fs::path prefix;
    for (const auto& part : canon) {
        prefix /= part;
        if (fs::is_symlink(fs::symlink_status(prefix, ec)))
            return err(forbidden(requested));
    }
    const std::string b = comparable(base);
    const std::string c = comparable(canon);
    for (const auto& d : scope_.deny)
        if (matches(d, b, c))
            return err(forbidden(requested));
    for (const auto& a : scope_.allow)
        if (matches(a, b, c))
            return canon;
    return err(forbidden(requested));
}

namespace {

std::string io_error(const std::error_code& ec) {
    return ec.message();
}

json::Value stat_value(const fs::path& p, bool follow, std::error_code& ec) {
    fs::file_status st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
    if (ec)
        return nullptr;
    json::Object o;
    o["isFile"] = fs::is_regular_file(st);
    o["isDirectory"] = fs::is_directory(st);
    o["isSymlink"] = fs::is_symlink(st);
    std::uintmax_t size = 0;
    if (fs::is_regular_file(st)) {
        size = fs::file_size(p, ec);
        if (ec)
            return nullptr;
    }
    o["size"] = static_cast<std::uint64_t>(size);
    auto t = fs::last_write_time(p, ec);
    if (ec) {
        ec.clear();
        o["mtime"] = nullptr;
    } else {
        // Rebased through both clocks' present: g++ 12 has no clock_cast.
        auto sys = std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       t - fs::file_time_type::clock::now());
        o["mtime"] = static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count());
    }
    return o;
}

bool flag(const Invocation& inv, std::string_view name) {
    const json::Value* body = inv.args();
    const json::Value* options = body ? body->find("options") : nullptr;
    const json::Value* v = options ? options->find(name) : nullptr;
    return v && v->as_bool().value_or(false);
}

std::string shown(const fs::path& p) {
    return json::escape_controls(path::utf8(p));
}

// What the page itself reads is far smaller: a kept recording in pieces of 512 KiB, its
// transcript and its meta file, each read whole. A read above this is refused before anything is
// held: read_file answers a JSON array of every byte, some forty times the file's size in
// memory, and the whole read runs on the host's thread.
constexpr std::uint64_t READ_LIMIT_BYTES = 16 * 1024 * 1024;
constexpr std::uint64_t READ_LIMIT_MIB = READ_LIMIT_BYTES / (1024 * 1024);

// A folder, or a device, pipe or socket that would block or never end, is no file to read or
// write; it is told apart on the open handle (FsFile).
std::string refused_text(const fs::path& p, const OpenRefusal& r, std::string_view failed) {
    switch (r.kind) {
        case OpenRefusal::Kind::Folder:
            return fmt::format("{} is a folder", shown(p));
        case OpenRefusal::Kind::NotFile:
            return fmt::format("{} is not a regular file", shown(p));
        case OpenRefusal::Kind::Failed:
            break;
    }
    return failed.empty() ? r.reason : fmt::format("{} {}", failed, shown(p));
}

Result<std::string> read_all(const fs::path& p) {
    auto file = FsFile::for_reading(p);
    if (!file.ok())
        return err(refused_text(p, file.error(), "failed to open file at path:"));
    auto size = file->size();
    if (!size.ok())
        return err(fmt::format("failed to read file at path: {}", shown(p)));
    if (*size > READ_LIMIT_BYTES)
        return err(fmt::format("{} is too large to read: {} bytes, more than {} MiB", shown(p),
                               *size, READ_LIMIT_MIB));
    std::string data;
    data.reserve(static_cast<std::size_t>(*size));
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        auto n = file->read(chunk);
        if (!n.ok())
            return err(fmt::format("failed to read file at path: {}", shown(p)));
        if (*n == 0)
            return data;
        // A file that grows while it is read is held to the same bound.
        if (data.size() + *n > READ_LIMIT_BYTES)
            return err(fmt::format("{} is too large to read: it grew past {} MiB while read",
                                   shown(p), READ_LIMIT_MIB));
        data.append(chunk.data(), *n);
    }
}

Result<void> write_all(const fs::path& p, std::string_view data, bool append) {
    auto file = FsFile::for_writing(p, append);
    if (!file.ok())
        return err(refused_text(p, file.error(), "failed to open file at path:"));
    if (!append && !file->truncate().ok())
        return err(fmt::format("failed to write file at path: {}", shown(p)));
    if (!file->write(data).ok())
        return err(fmt::format("failed to write file at path: {}", shown(p)));
    return {};
}

// Both ends through checked handles; the destination is emptied only once both are known to be
// regular files and not one file.
Result<void> copy_through(const fs::path& from, const fs::path& to) {
    auto source = FsFile::for_reading(from);
    if (!source.ok())
        return err(refused_text(from, source.error(), {}));
    auto target = FsFile::for_writing(to, false);
    if (!target.ok())
        return err(refused_text(to, target.error(), {}));
    if (source->same_file(*target))
        return err(std::make_error_code(std::errc::file_exists).message());
    KELM_TRY_VOID(target->truncate());
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        KELM_TRY(std::size_t n, source->read(chunk));
        if (n == 0)
            break;
        KELM_TRY_VOID(target->write(std::string_view(chunk.data(), n)));
    }
    return target->take_permissions_of(*source);
}

Result<std::string> bytes_arg(const Invocation& inv) {
    KELM_TRY(std::vector<std::uint8_t> bytes, args::read<std::vector<std::uint8_t>>(inv, "data"));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

FsPlugin::FsPlugin(DataDirResolver data_dir) : data_dir_(std::move(data_dir)) {}

Result<void> FsPlugin::setup(const AppHandle& app) {
    DataDirResolver resolver = data_dir_;
    if (!resolver) {
        std::string identifier = app.app().config().identifier;
        resolver = [identifier] { return path::app_data_dir(identifier); };
    }
    const auto& acl = app.app().config().acl;
    scope_ = std::make_shared<FsScope>(acl ? acl->scope("fs") : Scope{}, std::move(resolver));
    return {};
}

bool FsPlugin::invoke(std::string_view command, const Invocation& inv) {
    static constexpr std::array<std::string_view, 13> known = {
        "exists", "read_file", "read_text_file", "write_file", "write_text_file", "mkdir",
        "remove", "read_dir",  "stat",           "lstat",      "rename",          "copy_file",
        "size"};
    if (std::find(known.begin(), known.end(), command) == known.end() || !scope_)
        return false;

    auto checked = [&](std::string_view key) -> Result<fs::path> {
        KELM_TRY(std::string p, args::read<std::string>(inv, key));
        return scope_->check(p);
    };
    auto reply = [&](Result<json::Value> r) { (void)inv.answer(std::move(r)); };
    std::error_code ec;

    if (command == "rename" || command == "copy_file") {
        const bool rename = command == "rename";
        auto from = checked(rename ? "oldPath" : "fromPath");
        if (!from.ok())
            return inv.reject(from.error()), true;
        auto to = checked(rename ? "newPath" : "toPath");
        if (!to.ok())
            return inv.reject(to.error()), true;
        if (!rename) {
            (void)inv.answer(copy_through(*from, *to));
            return true;
        }
        fs::rename(*from, *to, ec);
        reply(ec ? Result<json::Value>(err(io_error(ec))) : Result<json::Value>(nullptr));
        return true;
    }

    auto target = checked("path");
    if (!target.ok())
        return inv.reject(target.error()), true;
    const fs::path& p = *target;

    if (command == "exists") {
        reply(json::Value(fs::exists(p, ec)));
    } else if (command == "read_file" || command == "read_text_file") {
        auto data = read_all(p);
        if (!data.ok()) {
            reply(err(data.error()));
        } else if (command == "read_text_file") {
            reply(json::Value(base::text::sanitize_utf8(*data)));
        } else {
            json::Array bytes;
            bytes.reserve(data->size());
            for (unsigned char c : *data)
                bytes.emplace_back(static_cast<std::uint64_t>(c));
            reply(json::Value(std::move(bytes)));
        }
    } else if (command == "write_file" || command == "write_text_file") {
        auto data = command == "write_file" ? bytes_arg(inv) : args::read<std::string>(inv, "data");
        if (!data.ok())
            return inv.reject(data.error()), true;
        (void)inv.answer(write_all(p, *data, flag(inv, "append")));
    } else if (command == "mkdir") {
        if (flag(inv, "recursive"))
            fs::create_directories(p, ec);
        else
            fs::create_directory(p, ec);
        reply(ec ? Result<json::Value>(err(io_error(ec))) : Result<json::Value>(nullptr));
    } else if (command == "remove") {
        if (flag(inv, "recursive"))
            fs::remove_all(p, ec);
        else if (!fs::remove(p, ec) && !ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        reply(ec ? Result<json::Value>(err(io_error(ec))) : Result<json::Value>(nullptr));
    } else if (command == "read_dir") {
        json::Array entries;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            auto st = it->symlink_status(sec);
            json::Object e;
            e["name"] = path::utf8(it->path().filename());
            e["isDirectory"] = fs::is_directory(st);
            e["isFile"] = fs::is_regular_file(st);
            e["isSymlink"] = fs::is_symlink(st);
            entries.emplace_back(std::move(e));
        }
        reply(ec ? Result<json::Value>(err(io_error(ec)))
                 : Result<json::Value>(json::Value(std::move(entries))));
    } else if (command == "stat" || command == "lstat") {
        json::Value v = stat_value(p, command == "stat", ec);
        reply(ec ? Result<json::Value>(err(io_error(ec))) : Result<json::Value>(std::move(v)));
    } else {  // size
        std::uint64_t total = 0;
        if (fs::is_directory(p, ec)) {
            for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end;
                 it.increment(ec)) {
                std::error_code sec;
                if (it->is_regular_file(sec))
                    total += it->file_size(sec);
            }
        } else if (!ec) {
            total = fs::file_size(p, ec);
        }
        reply(ec ? Result<json::Value>(err(io_error(ec))) : Result<json::Value>(total));
    }
    return true;
}

}  // namespace kelm::shell::plugins
