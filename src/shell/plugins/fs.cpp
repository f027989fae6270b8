#include "shell/plugins/fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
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

namespace {

// "\\?\C:\x" as "C:\x", "\\?\UNC\srv\share" as "\\srv\share"; one separator; ASCII letters as
// capitals.
std::u16string final_comparable(std::u16string_view p) {
    std::u16string s(p);
    std::replace(s.begin(), s.end(), u'/', u'\\');
    if (s.starts_with(u"\\\\?\\UNC\\"))
        s = u"\\\\" + s.substr(8);
    else if (s.starts_with(u"\\\\?\\"))
        s = s.substr(4);
    while (s.size() > 1 && s.back() == u'\\' && !(s.size() == 3 && s[1] == u':'))
        s.pop_back();
    // Only ASCII letters fold, whatever the locale; the system folds every letter by its own
    // table. Both paths are the system's final names on one volume, so the root's part of each
    // is spelled alike and only a drive letter may differ; a name that differs from the root's
    // in the case of another letter is taken as another name, which refuses and never admits.
    for (auto& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

}  // namespace

bool final_path_within(std::u16string_view root, std::u16string_view path) {
    const std::u16string r = final_comparable(root);
    const std::u16string p = final_comparable(path);
    if (r.empty() || !p.starts_with(r))
        return false;
    return p.size() == r.size() || r.back() == u'\\' || p[r.size()] == u'\\';
}

FsScope::FsScope(Scope scope, DataDirResolver data_dir)
    : scope_(std::move(scope)), data_dir_(std::move(data_dir)) {}

Result<Beneath> FsScope::check(std::string_view requested) const {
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
    for (const auto& a : scope_.allow) {
        if (!matches(a, b, c))
            continue;
        // Every call then stays beneath the folder that granted it: the data folder, or for
        // a grant by absolute pattern the root of the file system.
        if (!a.starts_with(APPDATA_VAR))
            return Beneath{canon.root_path(), canon.relative_path()};
        if (c == b)
            return Beneath{base, {}};
        // The comparable forms differ from the path's own only in letter case.
        const std::u8string g = canon.generic_u8string();
        const std::size_t skip = b.ends_with('/') ? b.size() : b.size() + 1;
        return Beneath{base, fs::path(g.substr(skip)).make_preferred()};
    }
    return err(forbidden(requested));
}

namespace {

bool flag(const Invocation& inv, std::string_view name) {
    const json::Value* body = inv.args();
    const json::Value* options = body ? body->find("options") : nullptr;
    const json::Value* v = options ? options->find(name) : nullptr;
    return v && v->as_bool().value_or(false);
}

std::string shown(const fs::path& p) {
    return json::escape_controls(path::utf8(p));
}

json::Value stat_value(const FsStatus& st) {
    json::Object o;
    o["isFile"] = st.file;
    o["isDirectory"] = st.folder;
    o["isSymlink"] = st.link;
    o["size"] = st.size;
    if (st.mtime_ms)
        o["mtime"] = *st.mtime_ms;
    else
        o["mtime"] = nullptr;
    return o;
}

// A checked path and the words the page asked for it by, which a refusal for leading out of
// the grant repeats as the check's own refusal does.
struct Target {
    Beneath at;
    std::string asked;
    fs::path whole() const { return at.whole(); }
};

// What the page itself reads is far smaller: a kept recording in pieces of 512 KiB, its
// transcript and its meta file, each read whole. A read above this is refused before anything is
// held: read_file answers a JSON array of every byte, some forty times the file's size in
// memory, and the whole read runs on the host's thread. A copy is held to it too: it runs on
// that thread as well, and a sparse source would become its whole length on disk.
constexpr std::uint64_t READ_LIMIT_BYTES = 16 * 1024 * 1024;
constexpr std::uint64_t READ_LIMIT_MIB = READ_LIMIT_BYTES / (1024 * 1024);

// A folder, or a device, pipe or socket that would block or never end, is no file to read or
// write; it is told apart on the open handle (FsFile).
std::string refused_text(const Target& t, const OpenRefusal& r, std::string_view failed) {
    switch (r.kind) {
        case OpenRefusal::Kind::Folder:
            return fmt::format("{} is a folder", shown(t.whole()));
        case OpenRefusal::Kind::NotFile:
            return fmt::format("{} is not a regular file", shown(t.whole()));
        case OpenRefusal::Kind::Outside:
            return forbidden(t.asked);
        case OpenRefusal::Kind::Failed:
            break;
    }
    return failed.empty() ? r.reason : fmt::format("{} {}", failed, shown(t.whole()));
}

Result<std::string> read_all(const Target& t) {
    auto file = FsFile::for_reading(t.at);
    if (!file.ok())
        return err(refused_text(t, file.error(), "failed to open file at path:"));
    const std::string p = shown(t.whole());
    auto size = file->size();
    if (!size.ok())
        return err(fmt::format("failed to read file at path: {}", p));
    if (*size > READ_LIMIT_BYTES)
        return err(fmt::format("{} is too large to read: {} bytes, more than {} MiB", p, *size,
                               READ_LIMIT_MIB));
    std::string data;
    data.reserve(static_cast<std::size_t>(*size));
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        auto n = file->read(chunk);
        if (!n.ok())
            return err(fmt::format("failed to read file at path: {}", p));
        if (*n == 0)
            return data;
        // A file that grows while it is read is held to the same bound.
        if (data.size() + *n > READ_LIMIT_BYTES)
            return err(fmt::format("{} is too large to read: it grew past {} MiB while read", p,
                                   READ_LIMIT_MIB));
        data.append(chunk.data(), *n);
    }
}

Result<void> write_all(const Target& t, std::string_view data, bool append) {
    auto file = FsFile::for_writing(t.at, append);
    if (!file.ok())
        return err(refused_text(t, file.error(), "failed to open file at path:"));
    if (!append && !file->truncate().ok())
        return err(fmt::format("failed to write file at path: {}", shown(t.whole())));
    if (!file->write(data).ok())
        return err(fmt::format("failed to write file at path: {}", shown(t.whole())));
    return {};
}

// Both ends through checked handles; the destination is made or emptied only once the source
// is known to be within the bound, and both to be regular files and not one file.
Result<void> copy_through(const Target& from, const Target& to) {
    auto source = FsFile::for_reading(from.at);
    if (!source.ok())
        return err(refused_text(from, source.error(), {}));
    KELM_TRY(std::uint64_t size, source->size());
    if (size > READ_LIMIT_BYTES)
        return err(fmt::format("{} is too large to copy: {} bytes, more than {} MiB",
                               shown(from.whole()), size, READ_LIMIT_MIB));
    auto target = FsFile::for_writing(to.at, false);
    if (!target.ok())
        return err(refused_text(to, target.error(), {}));
    if (source->same_file(*target))
        return err(std::make_error_code(std::errc::file_exists).message());
    KELM_TRY_VOID(target->truncate());
    std::array<char, 64 * 1024> chunk;
    std::uint64_t copied = 0;
    for (;;) {
        KELM_TRY(std::size_t n, source->read(chunk));
        if (n == 0)
            break;
        copied += n;
        if (copied > READ_LIMIT_BYTES) {
            // Grown while copied: no part of it is left behind.
            (void)target->truncate();
            return err(fmt::format("{} is too large to copy: it grew past {} MiB while copied",
                                   shown(from.whole()), READ_LIMIT_MIB));
        }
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

    auto checked = [&](std::string_view key) -> Result<Target> {
        KELM_TRY(std::string p, args::read<std::string>(inv, key));
        KELM_TRY(Beneath at, scope_->check(p));
        return Target{std::move(at), std::move(p)};
    };
    auto reply = [&](Result<json::Value> r) { (void)inv.answer(std::move(r)); };
    // A refusal of the folder calls: the system's words, or the scope's for leading out.
    auto done = [&](const Target& t, Result<void, OpenRefusal> r) {
        reply(r.ok() ? Result<json::Value>(nullptr)
                     : Result<json::Value>(err(refused_text(t, r.error(), {}))));
    };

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
        auto moved = fs_rename(from->at, to->at);
        if (!moved.ok() && moved.error().kind == OpenRefusal::Kind::Outside) {
            reply(err(forbidden(moved.error().reason == "to" ? to->asked : from->asked)));
            return true;
        }
        done(*from, std::move(moved));
        return true;
    }

    auto target = checked("path");
    if (!target.ok())
        return inv.reject(target.error()), true;
    const Target& t = *target;
    auto refused = [&](const OpenRefusal& r) { reply(err(refused_text(t, r, {}))); };

    if (command == "exists") {
        auto st = fs_status(t.at, true);
        if (!st.ok())
            refused(st.error());
        else
            reply(json::Value(st->exists));
    } else if (command == "read_file" || command == "read_text_file") {
        auto data = read_all(t);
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
        (void)inv.answer(write_all(t, *data, flag(inv, "append")));
    } else if (command == "mkdir") {
        done(t, fs_make_dir(t.at, flag(inv, "recursive")));
    } else if (command == "remove") {
        done(t, fs_remove(t.at, flag(inv, "recursive")));
    } else if (command == "read_dir") {
        auto listed = fs_list(t.at);
        if (!listed.ok())
            return refused(listed.error()), true;
        json::Array entries;
        for (const auto& entry : *listed) {
            json::Object e;
            e["name"] = entry.name;
            e["isDirectory"] = entry.folder;
            e["isFile"] = entry.file;
            e["isSymlink"] = entry.link;
            entries.emplace_back(std::move(e));
        }
        reply(json::Value(std::move(entries)));
    } else if (command == "stat" || command == "lstat") {
        auto st = fs_status(t.at, command == "stat");
        if (!st.ok())
            refused(st.error());
        else if (!st->exists)
            reply(err(std::make_error_code(std::errc::no_such_file_or_directory).message()));
        else
            reply(stat_value(*st));
    } else {  // size
        auto total = fs_total_size(t.at);
        if (!total.ok())
            refused(total.error());
        else
            reply(json::Value(*total));
    }
    return true;
}

namespace {
std::atomic<bool> g_hooked{false};
std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_before_entering;
}  // namespace

void fs_before_entering(std::function<void(const std::string& name)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hooked = static_cast<bool>(hook);
    g_before_entering = std::move(hook);
}

void fs_entering(const std::string& name) {
    if (!g_hooked)
        return;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_before_entering;
    }
    if (hook)
        hook(name);
}

}  // namespace kelm::shell::plugins
