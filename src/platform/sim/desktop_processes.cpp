// The simulated desktop's facade: processes, program starts, the registry and folders.
#include "platform/sim/desktop_shared.hpp"

#include "base/text/utf.hpp"
#include "platform/command_line.hpp"

namespace kelm::platform::sim {

namespace {

// Keeps the last path component and adds the extension if it is missing in any case:
// "C:\Apps\calc" gives "calc.exe", and "Calc.EXE" stays as it is.
std::u16string image_name_of(const std::u16string& path) {
    auto slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (!desktop_detail::ascii_lower(name).ends_with(u".exe"))
        name += u".exe";
    return name;
}

}  // namespace

// The access rights and the inherit flag are ignored; whether the open succeeds depends on the
// process record alone. Each success gives a new handle, even for a process that is already open.
Handle SimDesktop::open_process(Dword, Bool, Dword process_id) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::OpenProcess))
        return 0;
    auto it = processes_.find(process_id);
    // A process that has ended fails just like an id that never existed.
    if (it == processes_.end() || !it->second->alive) {
        desktop_detail::t_last_error = win_error::InvalidParameter;
        return 0;
    }
    if (!it->second->options.openable) {
        desktop_detail::t_last_error = win_error::AccessDenied;
        return 0;
    }
    const Handle h = next_handle_;
    // Process, thread and file handles all draw on this one counter, so a number from it is not
    // given to two kinds. close_handle depends on that when it tries one map after the other.
    next_handle_ += 0x10;
    process_handles_[h] = process_id;
    return h;
}

// Returns the length copied, without the terminator; a name too long for the buffer is cut. The
// alive flag is not tested, so a handle opened earlier still gives the name after the process has
// ended, as long as its record stays.
Dword SimDesktop::k32_get_module_base_name_w(Handle process, char16_t* buffer, Dword size) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::K32GetModuleBaseNameW))
        return static_cast<Dword>(f->value.value_or(0));
    auto h = process_handles_.find(process);
    if (h == process_handles_.end()) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    auto p = processes_.find(h->second);
    if (p == processes_.end() || !p->second->options.name_readable) {
        desktop_detail::t_last_error = win_error::AccessDenied;
        return 0;
    }
    return static_cast<Dword>(
        desktop_detail::copy_text(p->second->image, buffer, static_cast<int>(size)));
}

Bool SimDesktop::close_handle(Handle handle) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CloseHandle))
        return 0;
    // The file map is tried only when the process map held nothing. Closing the same handle twice
    // fails the second time with InvalidHandle.
    if (!process_handles_.erase(handle) && !file_handles_.erase(handle)) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    return 1;
}

// Success returns the length without the terminator; a missing or short buffer returns the size
// needed with it. For a directory of 19 characters, a size of 19 returns 20 and copies nothing,
// while a size of 20 copies and returns 19.
Uint SimDesktop::get_system_directory_w(char16_t* buffer, Uint size) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetSystemDirectoryW))
        return static_cast<Uint>(f->value.value_or(0));
    if (buffer == nullptr || size <= system_directory_.size())
        return static_cast<Uint>(system_directory_.size() + 1);
    return static_cast<Uint>(
        desktop_detail::copy_text(system_directory_, buffer, static_cast<int>(size)));
}

// The error code is the return value and t_last_error is not set here. The output is cleared
// first, so it is empty after a failure.
Dword SimDesktop::reg_get_string(RegistryRoot root, const std::u16string& key,
                                 const std::u16string& value, std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.clear();
    if (auto f = fault(Call::RegGetValueW))
        return f->code;
    const std::u16string hive =
        root == RegistryRoot::LocalMachine ? u"HKEY_LOCAL_MACHINE\\" : u"HKEY_CURRENT_USER\\";
    // Key and value name are both looked up in lower case with the hive's full name in front, so
    // entries must be stored in that form to be found.
    auto it = registry_.find(
        {desktop_detail::ascii_lower(hive + key), desktop_detail::ascii_lower(value)});
    if (it == registry_.end())
        return win_error::FileNotFound;
    out = it->second;
    return win_error::Success;
}

// Returns the length of the path found, or 0. The check goes through find_program, which compares
// the bare program name, so a folder given in the file argument is not verified.
Dword SimDesktop::search_path_w(const std::u16string& file, const std::u16string& extension,
                                std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.clear();
    if (fault(Call::SearchPathW))
        return 0;
    if (file.empty() || !find_program(file)) {
        desktop_detail::t_last_error = win_error::FileNotFound;
        return 0;
    }
    const auto slash = file.find_last_of(u"\\/");
    const std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
    // A bare name is placed in the system directory, while a name with a separator is kept. "reg"
    // with the extension ".exe" becomes the system directory followed by "\reg.exe".
    out = slash == std::u16string::npos ? system_directory_ + u"\\" + file : file;
    // Only the last component is searched for a dot, so a folder such as "v1.2" does not stop the
    // extension from being added.
    if (name.find(u'.') == std::u16string::npos)
        out += extension;
    return static_cast<Dword>(out.size());
}

void SimDesktop::set_drive_type(char16_t letter, Uint type) {
    std::lock_guard lock(mutex_);
    // Stored under the lower case letter, the same folding that get_drive_type_w applies before
    // its lookup.
    drive_types_[desktop_detail::ascii_lower(std::u16string(1, letter)).front()] = type;
}

Uint SimDesktop::get_drive_type_w(const std::u16string& root) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetDriveTypeW))
        return drive_type::Unknown;
    // Only the first two characters count, so "C:" and "C:\" give the same answer. The size test
    // also ensures that front() below has a character to read.
    if (root.size() < 2 || root[1] != u':')
        return drive_type::NoRootDir;
    auto it = drive_types_.find(desktop_detail::ascii_lower(root.substr(0, 1)).front());
    return it == drive_types_.end() ? drive_type::NoRootDir : it->second;
}

namespace {

// ERROR_CANT_RESOLVE_FILENAME: a path whose links lead on past the system's bound.
constexpr Dword CANT_RESOLVE_FILENAME = 1921;
// Reparse points one open follows before it gives up.
constexpr int MAX_LINK_HOPS = 63;

// A path as the system's path handling reads it before any file is looked up: "/" is "\\",
// runs of separators are one, "." and ".." components go, a component before a separator loses
// one final dot and the last component every final dot and blank. "\\\\?\\" paths are taken as
// written.
std::u16string win32_path(std::u16string path) {
    if (path.starts_with(u"\\\\?\\"))
        return path;
    // Example: "c:/a//b/../c. " is split after "c:" into a, b, .. and "c. "; the ".." removes b,
    // the last part is trimmed to c, and the result is "c:\a\c".
    std::replace(path.begin(), path.end(), u'/', u'\\');
    std::u16string root;
    std::size_t at = 0;
    if (path.size() >= 2 && path[1] == u':') {
        root = path.substr(0, 2);
        at = 2;
    } else if (path.starts_with(u"\\\\")) {
        // "\\\\server\\share" stays the root: ".." does not climb out of a share.
        std::size_t end = path.find(u'\\', 2);
        // The second search starts behind the server name and finds the end of the share.
        // "\\srv\share\..\x" therefore has the root "\\srv\share" and comes out as
        // "\\srv\share\x".
        end = end == std::u16string::npos ? path.size() : path.find(u'\\', end + 1);
        if (end == std::u16string::npos)
            end = path.size();
        root = path.substr(0, end);
        at = end;
    }
    std::vector<std::u16string> parts;
    while (at < path.size()) {
        std::size_t end = path.find(u'\\', at);
        // True only if no separator follows, so with a trailing separator no component gets the
        // full trimming.
        const bool last = end == std::u16string::npos;
        if (last)
            end = path.size();
        std::u16string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..") {
            // With nothing left to remove, the ".." is simply dropped.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        if (last) {
            while (!part.empty() && (part.back() == u'.' || part.back() == u' '))
                part.pop_back();
            // A last component made only of dots and blanks, such as "...", disappears.
            if (part.empty())
                continue;
        } else if (part.back() == u'.') {
            part.pop_back();
        }
        parts.push_back(std::move(part));
    }
    // A relative name stays relative: the desktop has no current folder to put before it.
    const bool relative = root.empty() && !path.starts_with(u'\\');
    std::u16string out = root;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 && relative ? u"" : u"\\") + parts[i];
    // A bare root gets its separator, so "c:\a\.." becomes "c:\", and a trailing separator in the
    // input is kept.
    if ((parts.empty() && !relative) || (!parts.empty() && path.ends_with(u'\\')))
        out += u'\\';
    return out;
}

// The path with each short name that `short_names` knows written long.
std::u16string long_form(const std::map<std::u16string, std::u16string>& short_names,
                         const std::u16string& path) {
    // Works from left to right and looks up each part under the prefix already written long. A
    // short name inside a folder that was itself given short is therefore found.
    std::u16string out;
    std::size_t start = 0;
    // The comparison includes the end of the path, so a trailing separator yields one last empty
    // part and survives: "C:\" stays "C:\".
    for (bool first = true; start <= path.size(); first = false) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string part = path.substr(start, end - start);
        start = end + 1;
        // The first part, a drive for instance, has no folder before it and is copied without a
        // lookup.
        if (!first) {
            auto it = short_names.find(desktop_detail::ascii_lower(out) + u"\\" +
                                       desktop_detail::ascii_lower(part));
            if (it != short_names.end())
                part = it->second;
            out += u'\\';
        }
        out += part;
    }
    return out;
}

}  // namespace

// The path is the long one. Its folder has to be spelled long as well, because long_form looks
// names up under the expanded prefix. A path without a separator is ignored.
void SimDesktop::set_short_name(const std::u16string& path, std::u16string short_name) {
    std::lock_guard lock(mutex_);
    const auto slash = path.find_last_of(u'\\');
    if (slash == std::u16string::npos)
        return;
    short_names_[desktop_detail::ascii_lower(path.substr(0, slash)) + u"\\" +
                 desktop_detail::ascii_lower(short_name)] = path.substr(slash + 1);
}

void SimDesktop::set_link(const std::u16string& path, std::u16string target) {
    std::lock_guard lock(mutex_);
    // The path is lowered but not normalised. To match in create_file_w it has to be in the form
    // win32_path produces, without a trailing separator.
    links_[desktop_detail::ascii_lower(path)] = std::move(target);
}

// Works on the text alone: it does not ask whether the file exists and follows no links. Returns
// the length, or 0 on failure.
Dword SimDesktop::get_long_path_name_w(const std::u16string& path, std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.clear();
    if (fault(Call::GetLongPathNameW))
        return 0;
    if (path.empty()) {
        desktop_detail::t_last_error = win_error::FileNotFound;
        return 0;
    }
    out = long_form(short_names_, win32_path(path));
    return static_cast<Dword>(out.size());
}

// The path need not exist. The handle only remembers where the path led, for
// get_final_path_name_by_handle_w to read. Access, sharing and the other numeric arguments are
// ignored.
Handle SimDesktop::create_file_w(const std::u16string& path, Dword, Dword, Dword, Dword) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CreateFileW))
        return InvalidHandleValue;
    if (path.empty()) {
        desktop_detail::t_last_error = win_error::FileNotFound;
        return InvalidHandleValue;
    }
    // The open follows the links on the way, the longest first, until none leads further.
    std::u16string opened = long_form(short_names_, win32_path(path));
    for (int hop = 0;; ++hop) {
        // Lowering keeps the length, so the size of a matched link also marks the right place to
        // cut the path in its original case.
        const std::u16string lowered = desktop_detail::ascii_lower(opened);
        const std::pair<const std::u16string, std::u16string>* best = nullptr;
        // The match has to end at a separator or at the end of the path, so a link at "c:\a" does
        // not catch "c:\ab".
        for (const auto& link : links_)
            if (lowered.starts_with(link.first) &&
                (lowered.size() == link.first.size() || lowered[link.first.size()] == u'\\') &&
                (!best || link.first.size() > best->first.size()))
                best = &link;
        if (!best)
            break;
        // Up to 63 links are followed; one more match fails. This is what ends two links that
        // point at each other.
        if (hop == MAX_LINK_HOPS) {
            desktop_detail::t_last_error = CANT_RESOLVE_FILENAME;
            return InvalidHandleValue;
        }
        // The target replaces the matched part: with "c:\a" linked to "d:\b", "c:\a\x" becomes
        // "d:\b\x". The result is normalised again because a target may hold short names, forward
        // slashes or a trailing separator.
        opened =
            long_form(short_names_, win32_path(best->second + opened.substr(best->first.size())));
    }
    const Handle h = next_handle_;
    next_handle_ += 0x10;
    file_handles_[h] = std::move(opened);
    return h;
}

Dword SimDesktop::get_final_path_name_by_handle_w(Handle file, Dword, std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.clear();
    if (fault(Call::GetFinalPathNameByHandleW))
        return 0;
    auto it = file_handles_.find(file);
    if (it == file_handles_.end()) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    const std::u16string& path = it->second;
    // "c:\x" becomes "\\?\c:\x". A share loses its two leading separators, so "\\srv\share\x"
    // becomes "\\?\UNC\srv\share\x".
    out = path.starts_with(u"\\\\") ? u"\\\\?\\UNC\\" + path.substr(2) : u"\\\\?\\" + path;
    return static_cast<Dword>(out.size());
}

namespace {

// Sets the error and returns the zero that most callers below pass on as their own failure.
// Callers with another failure value discard it.
Bool no_file_contents() {
    desktop_detail::t_last_error = win_error::CallNotImplemented;
    return 0;
}

}  // namespace

Dword SimDesktop::get_file_type(Handle) {
    return static_cast<Dword>(no_file_contents());
}

Bool SimDesktop::get_file_information_by_handle(Handle, FileInformation& out) {
    // Cleared although the call fails, so a caller that ignores the result reads no leftover data.
    out = {};
    return no_file_contents();
}

Bool SimDesktop::read_file(Handle, std::span<std::uint8_t>, Dword& read) {
    read = 0;
    return no_file_contents();
}

Bool SimDesktop::write_file(Handle, std::span<const std::uint8_t>, Dword& written) {
    written = 0;
    return no_file_contents();
}

Bool SimDesktop::set_file_pointer_ex(Handle, std::int64_t, Dword, std::int64_t*) {
    return no_file_contents();
}

Bool SimDesktop::set_end_of_file(Handle) {
    return no_file_contents();
}

Dword SimDesktop::get_file_attributes_w(const std::u16string&) {
    (void)no_file_contents();
    // Zero would look like an empty set of attributes, so failure needs this value.
    return InvalidFileAttributes;
}

Handle SimDesktop::find_first_file_w(const std::u16string&, FindData& out) {
    out = {};
    (void)no_file_contents();
    return InvalidHandleValue;
}

Bool SimDesktop::find_next_file_w(Handle, FindData& out) {
    out = {};
    return no_file_contents();
}

Bool SimDesktop::find_close(Handle) {
    return no_file_contents();
}

Bool SimDesktop::set_file_disposition_info(Handle, Bool) {
    return no_file_contents();
}

// The key is the lowered base name without ".exe", so "calc" and "C:\Apps\Calc.EXE" find the same
// program. The result is a copy and does not depend on programs_ staying unchanged while it runs.
std::optional<Program> SimDesktop::find_program(const std::u16string& path) const {
    auto it = programs_.find(desktop_detail::program_key(path));
    if (it == programs_.end())
        return std::nullopt;
    return it->second;
}

// The application name wins when given; otherwise it is the first word of the command line, or an
// empty string if there is none.
std::u16string SimDesktop::program_of(const ProcessStart& start) const {
    if (start.application_name)
        return *start.application_name;
    auto argv = split_command_line(start.command_line);
    return argv.empty() ? std::u16string{} : argv.front();
}

// Shared first half of the two create_process calls, which hold the lock. It logs the attempt
// whether or not it succeeds and returns the program without running it.
std::optional<Program> SimDesktop::launch(LaunchRecord::Via via, Call call,
                                          const ProcessStart& start) {
    LaunchRecord rec{
        via, start.application_name, start.command_line, {}, {}, 0, start.creation_flags, false};
    std::optional<Program> found;
    // A fault leaves found empty, so the attempt is logged as not started and the caller fails.
    if (!fault(call)) {
        found = find_program(program_of(start));
        if (!found)
            desktop_detail::t_last_error = win_error::FileNotFound;
    }
    rec.started = found.has_value();
    launches_.push_back(rec);
    return found;
}

// The program runs inside this call, after the ids and handles are filled in, and its result is
// dropped. On failure the output structure is left untouched.
Bool SimDesktop::create_process_w(const ProcessStart& start, ProcessInformation& out) {
    std::lock_guard lock(mutex_);
    pump();
    auto found = launch(LaunchRecord::Via::CreateProcess, Call::CreateProcessW, start);
    if (!found)
        return 0;
    out.process_id = start_process(image_name_of(program_of(start)));
    // Derived, not allocated: process 100 would get thread 101.
    out.thread_id = out.process_id + 1;
    out.process = next_handle_;
    next_handle_ += 0x10;
    out.thread = next_handle_;
    next_handle_ += 0x10;
    process_handles_[out.process] = out.process_id;
    // The thread handle maps to the process id too. Both handles are separate entries, so each has
    // to be closed.
    process_handles_[out.thread] = out.process_id;
    (*found)(split_command_line(start.command_line));
    return 1;
}

// Unlike create_process_w, this starts no process record and gives out no handles. The program
// runs to its end here, and the outputs are written only on success.
Bool SimDesktop::create_process_captured(const ProcessStart& start, std::string& standard_output,
                                         Dword& exit_code) {
    std::lock_guard lock(mutex_);
    pump();
    auto found =
        launch(LaunchRecord::Via::CreateProcessCaptured, Call::CreateProcessCaptured, start);
    if (!found)
        return 0;
    ProgramResult result = (*found)(split_command_line(start.command_line));
    standard_output = std::move(result.standard_output);
    exit_code = result.exit_code;
    return 1;
}

// Follows the shell's convention that values above 32 mean success. Each of the three ways out
// logs one record, with the file in the place of the command line.
std::intptr_t SimDesktop::shell_execute_w(Hwnd, const std::u16string& verb,
                                          const std::u16string& file,
                                          const std::u16string& parameters, int show) {
    std::lock_guard lock(mutex_);
    pump();
    LaunchRecord rec{
        LaunchRecord::Via::ShellExecute, std::nullopt, file, parameters, verb, show, 0, false};
    if (auto f = fault(Call::ShellExecuteW)) {
        launches_.push_back(rec);
        return static_cast<std::intptr_t>(f->value.value_or(2));
    }
    auto found = find_program(file);
    if (!found) {
        launches_.push_back(rec);
        return 2;  // SE_ERR_FNF
    }
    rec.started = true;
    // Logged before the program runs, so launches made by the program itself follow this one.
    launches_.push_back(rec);
    start_process(image_name_of(file));
    // The "x" holds the program's place while the parameters are split and is then replaced by the
    // file. A path with blanks is thus not split, and argv has a first element even without
    // parameters.
    auto argv = split_command_line(u"x " + parameters);
    argv.front() = file;
    (*found)(argv);
    return 42;
}

// The output is written only on success; after a failure it keeps its old content.
Hresult SimDesktop::sh_get_known_folder_path(KnownFolder folder, std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::SHGetKnownFolderPath))
        return make_hresult(f->code);
    auto it = folders_.find(folder);
    if (it == folders_.end())
        return hresult_from_win32(win_error::FileNotFound);
    out = it->second;
    return hr::Ok;
}

namespace {

// Marks the blobs made by crypt_protect_data, so crypt_unprotect_data can refuse other data.
constexpr std::string_view PROTECTED_TAG = "sim-dpapi:";

// The simulated user's scrambling: a byte stream from a fixed seed, so blobs survive a restart.
std::vector<std::uint8_t> scrambled(std::span<const std::uint8_t> data) {
    // Each byte is combined by XOR with the top byte of the running state. Applying the function
    // twice restores the input, which is why both directions share it. Changing the seed or the
    // step would make stored blobs unreadable.
    std::vector<std::uint8_t> out(data.begin(), data.end());
    std::uint32_t state = 0x6b656c6du;
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(b ^ (state >> 24));
    }
    return out;
}

}  // namespace

Bool SimDesktop::crypt_protect_data(std::span<const std::uint8_t> data, const std::u16string&,
                                    Dword, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    if (fault(Call::CryptProtectData))
        return 0;
    // The blob is the 10 bytes of the tag followed by the data at its own length: 3 bytes give 13,
    // and empty data gives the tag alone.
    out.assign(PROTECTED_TAG.begin(), PROTECTED_TAG.end());
    auto body = scrambled(data);
    out.insert(out.end(), body.begin(), body.end());
    return 1;
}

Bool SimDesktop::crypt_unprotect_data(std::span<const std::uint8_t> blob, Dword,
                                      std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    if (fault(Call::CryptUnprotectData))
        return 0;
    // The size test has to come first, because the comparison reads as many bytes as the tag has.
    // A blob that is only the tag passes and yields empty data.
    if (blob.size() < PROTECTED_TAG.size() ||
        !std::equal(PROTECTED_TAG.begin(), PROTECTED_TAG.end(), blob.begin())) {
        desktop_detail::t_last_error = win_error::InvalidData;
        return 0;
    }
    out = scrambled(blob.subspan(PROTECTED_TAG.size()));
    return 1;
}

// Takes the program name as the first of exactly five arguments. Wrong usage and a missing value
// both give exit code 1 with no output.
ProgramResult SimDesktop::run_reg(const std::vector<std::u16string>& argv) const {
    // reg query <key> /v <name>
    if (argv.size() != 5 || desktop_detail::ascii_lower(argv[1]) != u"query" ||
        desktop_detail::ascii_lower(argv[3]) != u"/v")
        return ProgramResult{"", 1};
    // Short hive names are written out for the lookup. The text below repeats the key in the
    // caller's case; only the search is in lower case.
    const std::u16string key = desktop_detail::registry_key_form(argv[2]);
    auto it =
        registry_.find({desktop_detail::ascii_lower(key), desktop_detail::ascii_lower(argv[4])});
    if (it == registry_.end())
        return ProgramResult{"", 1};
    std::u16string text =
        u"\r\n" + key + u"\r\n    " + argv[4] + u"    REG_SZ    " + it->second + u"\r\n\r\n";
    return ProgramResult{base::text::utf16_to_utf8(text), 0};
}

}  // namespace kelm::platform::sim
