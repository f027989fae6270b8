#include "system/process.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/env.hpp"
#include "base/log/log.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/utf.hpp"
#include "platform/command_line.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "system/white_space.hpp"

namespace kelm::system::process {

namespace {

constexpr std::string_view kTarget = "kelm_lib::system::process";
constexpr int kShowNormal = 1;

std::vector<std::u16string> split_arguments(std::string_view text) {
    std::vector<std::u16string> out;
    for (std::string_view piece : split_white_space(text))
        out.push_back(base::text::utf8_to_utf16(piece));
    return out;
}

AppError launch_failure(std::string_view app_name, platform::Dword code) {
    return AppError::System(
        fmt::format("Failed to launch {}: {}", app_name, platform::io_error_text(code)));
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool is_ascii_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

std::u16string ascii_lower(std::u16string s) {
    for (auto& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return s;
}

AppError refusal(std::string_view app_name, std::string_view program) {
    return AppError::System(fmt::format(
        "Refusing to start {} ({}): only a program name, or the full path of a program (.exe) "
        "on a local drive, is started",
        app_name, program));
}

// "X:\\...\\name.exe" on a drive of this machine: no second colon (a stream), no variable, no
// forward slash, no wildcard, and the file a program by its extension.
bool is_local_program_path(const std::u16string& path) {
    if (path.size() < 7 || !is_ascii_letter(path[0]) || path[1] != u':' || path[2] != u'\\')
        return false;
    if (path.find_first_of(u":%/*?<>|\"", 2) != std::u16string::npos)
        return false;
    if (path.find(u"\\\\") != std::u16string::npos || path.back() == u'\\')
        return false;
    if (!ascii_lower(path).ends_with(u".exe") || path[path.size() - 5] == u'\\')
        return false;
    const platform::Uint type = platform::api().get_drive_type_w(path.substr(0, 3));
    return type == platform::drive_type::Fixed || type == platform::drive_type::Removable ||
           type == platform::drive_type::CdRom || type == platform::drive_type::RamDisk;
}

// The path as the system reads it, for comparing folders: lower case, "." and ".." folded, and
// each part without the trailing dots and blanks that the system drops.
std::u16string folded_path(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string part = ascii_lower(path.substr(start, end - start));
        start = end + 1;
        if (part == u"..") {
            if (parts.size() > 1)
                parts.pop_back();
            continue;
        }
        while (!part.empty() && (part.back() == u'.' || part.back() == u' '))
            part.pop_back();
        if (!part.empty())
            parts.push_back(std::move(part));
    }
    std::u16string folded;
    for (const auto& part : parts) {
        if (!folded.empty())
            folded += u'\\';
        folded += part;
    }
    return folded;
}

// Where a file or folder really is: its 8.3 short names written long and the links and junctions
// on its way followed, so "C:\\Users\\SIM~1\\DOWNLO~1\\x.exe" or a path through
// "C:\\Documents and Settings" is judged by the folder it names. A share reached through a link
// comes back as "\\\\server\\share\\...". None, with the last error, when it cannot be opened.
std::optional<std::u16string> real_path(const std::u16string& path, platform::Dword& error) {
    auto& api = platform::api();
    std::u16string long_path;
    if (api.get_long_path_name_w(path, long_path) == 0) {
        error = api.get_last_error();
        return std::nullopt;
    }
    const platform::Handle file = api.create_file_w(
        long_path, platform::file_open::ReadAttributes, platform::file_open::ShareAll,
        platform::file_open::OpenExisting, platform::file_open::BackupSemantics);
    if (file == platform::InvalidHandleValue) {
        error = api.get_last_error();
        return std::nullopt;
    }
    std::u16string final_path;
    const platform::Dword n = api.get_final_path_name_by_handle_w(
        file, platform::final_path::NameNormalized | platform::final_path::VolumeNameDos,
        final_path);
    error = n == 0 ? api.get_last_error() : 0;
    api.close_handle(file);
    if (n == 0)
        return std::nullopt;
    if (final_path.starts_with(u"\\\\?\\UNC\\"))
        return u"\\\\" + final_path.substr(8);
    if (final_path.starts_with(u"\\\\?\\"))
        return final_path.substr(4);
    return final_path;
}

// The user's Downloads and temporary folders, the public Downloads, the browser's and mail's
// cache (where attachments open) and the system's temporary folder. What lands there was fetched
// or unpacked, not installed, so no program there is started. Each folder as the system or the
// session names it and where it really is.
std::vector<std::u16string> fetched_folders() {
    std::vector<std::u16string> named;
    auto& api = platform::api();
    std::u16string found;
    for (auto folder : {platform::KnownFolder::Downloads, platform::KnownFolder::PublicDownloads,
                        platform::KnownFolder::InternetCache})
        if (api.sh_get_known_folder_path(folder, found) == platform::hr::Ok)
            named.push_back(found);
    if (api.sh_get_known_folder_path(platform::KnownFolder::LocalAppData, found) ==
        platform::hr::Ok)
        named.push_back(found + u"\\Temp");
    if (api.sh_get_known_folder_path(platform::KnownFolder::Windows, found) == platform::hr::Ok)
        named.push_back(found + u"\\Temp");
    for (auto variable : {"TEMP", "TMP"}) {
        if (auto value = base::env::get(variable))
            named.push_back(base::text::utf8_to_utf16(*value));
    }
    std::vector<std::u16string> out = named;
    for (const auto& folder : named) {
        platform::Dword ignored = 0;
        if (auto real = real_path(folder, ignored))
            out.push_back(std::move(*real));
    }
    return out;
}

bool is_in_fetched_folder(const std::u16string& program) {
    const std::u16string path = folded_path(program);
    for (const auto& f : fetched_folders()) {
        const std::u16string folder = folded_path(f);
        // A drive alone (or nothing) is no folder that something was fetched into.
        if (folder.find(u'\\') == std::u16string::npos)
            continue;
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == u'\\')
            return true;
    }
    return false;
}

// An argument that names another machine or a handler rather than a document or a web page:
// a share or device path (which a program opens by handing the user's credentials to that host)
// or an address of a scheme other than http and https. One letter before a colon is a drive.
bool is_remote_argument(std::string_view a) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (a.size() >= 2 && slash(a[0]) && slash(a[1]))
        return true;
    if (a.starts_with("\\??\\"))
        return true;
    const auto colon = a.find(':');
    if (colon == std::string_view::npos || colon < 2 ||
        !is_ascii_letter(static_cast<char16_t>(a[0])))
        return false;
    for (char c : a.substr(1, colon - 1)) {
        const bool part = is_ascii_letter(static_cast<char16_t>(c)) || (c >= '0' && c <= '9') ||
                          c == '+' || c == '-' || c == '.';
        if (!part)
            return false;
    }
    const std::string scheme = base::text::to_lowercase(a.substr(0, colon));
    return scheme != "http" && scheme != "https";
}

// The program where it really is must pass the same rule as the path it was named by; a program
// that cannot be opened to see where it is fails as its start would.
Result<void, AppError> check_real_path(std::string_view app_name, std::string_view named,
                                       const std::u16string& path) {
    platform::Dword error = 0;
    auto real = real_path(path, error);
    if (!real)
        return err(launch_failure(app_name, error));
    if (!is_local_program_path(*real) || is_in_fetched_folder(*real))
        return err(refusal(app_name, named));
    return {};
}

// A bare name as App Paths registers it: the default value of its key, the path possibly quoted.
std::optional<std::u16string> app_path_of(const std::u16string& file) {
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + file;
    for (auto root : {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
        std::u16string value;
        if (platform::api().reg_get_string(root, key, u"", value) != 0)
            continue;
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            return value;
    }
    return std::nullopt;
}

// The program a text names, as a full path: a bare name (no folder, drive, variable or
// extension other than ".exe") through App Paths and then the search path, or the full path of a
// program on a local drive. Everything else the shell could read as a script, a shortcut, a
// share or an address, so it is refused.
Result<std::u16string, AppError> resolve_program(std::string_view app_name, std::string_view exe) {
    if (is_unsafe_program_name(exe))
        return err(AppError::System(fmt::format(
            "Refusing to start {}: a program name cannot hold a double quote or a control "
            "character",
            app_name)));
    const std::u16string text = base::text::utf8_to_utf16(exe);
    if (text.find_first_of(u"\\/:%") != std::u16string::npos) {
        if (!is_local_program_path(text) || is_in_fetched_folder(text))
            return err(refusal(app_name, exe));
        KELM_TRY_VOID(check_real_path(app_name, exe, text));
        return text;
    }
    const std::u16string lowered = ascii_lower(text);
    const auto dot = lowered.find(u'.');
    const bool has_exe = lowered.ends_with(u".exe");
    if (text.empty() || text.find_first_of(u"*?<>|") != std::u16string::npos ||
        (dot != std::u16string::npos && (!has_exe || dot != lowered.size() - 4)) ||
        lowered == u".exe" || text.back() == u' ')
        return err(refusal(app_name, exe));
    const std::u16string file = has_exe ? text : text + u".exe";
    auto& api = platform::api();
    std::u16string path;
    if (auto registered = app_path_of(file)) {
        path = std::move(*registered);
    } else if (api.search_path_w(file, u"", path) == 0) {
        return err(launch_failure(app_name, api.get_last_error()));
    }
    // What the registry or the search order found must itself be a local program.
    if (!is_local_program_path(path) || is_in_fetched_folder(path))
        return err(refusal(app_name, base::text::utf16_to_utf8(path)));
    KELM_TRY_VOID(check_real_path(app_name, base::text::utf16_to_utf8(path), path));
    return path;
}

// The shell is asked first with `parameters`; the direct start gets `argv` quoted. `path` is a
// resolved full path, so neither can read it as anything but that program.
Result<void, AppError> start(std::string_view app_name, std::string_view exe,
                             const std::u16string& path, std::optional<std::string_view> parameters,
                             const std::vector<std::u16string>& argv) {
    base::log::info(kTarget, "Launching application: {} (exe: {})", app_name, exe);
    const std::string path_text = base::text::utf16_to_utf8(path);
    if (shell_execute(path_text, parameters)) {
        base::log::info(kTarget, "Launched {} via ShellExecute", app_name);
        return {};
    }
    // The shell's code is dropped; the direct start's error is the one reported. The program
    // is named as the application, so the command line only carries arguments.
    auto& api = platform::api();
    platform::ProcessStart process;
    process.application_name = path;
    process.command_line = platform::build_command_line(path, argv);
    platform::ProcessInformation info;
    if (!api.create_process_w(process, info))
        return err(launch_failure(app_name, api.get_last_error()));
    api.close_handle(info.thread);
    api.close_handle(info.process);
    base::log::info(kTarget, "Launched {} via Command", app_name);
    return {};
}

}  // namespace

std::optional<std::string> resolve_app_alias(std::string_view name) {
    const std::string lowered = base::text::to_lowercase(name);
    for (const auto& alias : APP_ALIASES) {
        if (alias.name == lowered)
            return std::string(alias.executable);
    }
    return std::nullopt;
}

Result<void, AppError> shell_execute(std::string_view file,
                                     std::optional<std::string_view> parameters) {
    const std::intptr_t code = platform::api().shell_execute_w(
        0, u"open", base::text::utf8_to_utf16(file),
        base::text::utf8_to_utf16(parameters.value_or("")), kShowNormal);
    if (code <= 32)
        return err(AppError::System(fmt::format("ShellExecute failed with code: {}", code)));
    return {};
}

Result<void, AppError> launch_application(std::string_view app_name,
                                          std::optional<std::string_view> executable,
                                          std::optional<std::string_view> arguments) {
    const std::string_view exe = executable.value_or(app_name);
    KELM_TRY(const std::u16string path, resolve_program(app_name, exe));
    return start(app_name, exe, path, arguments,
                 arguments ? split_arguments(*arguments) : std::vector<std::u16string>{});
}

std::vector<std::string> split_argument_text(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto ch = base::text::decode_utf8_at(text, i);
        const char32_t c = ch.code_point;
        if (c == U'"') {
            quoted = !quoted;
            in_argument = true;
        } else if (!quoted && base::text::is_white_space(c)) {
            if (in_argument)
                out.push_back(std::move(current));
            current.clear();
            in_argument = false;
        } else {
            current.append(text.substr(i, ch.length));
            in_argument = true;
        }
        i += ch.length;
    }
    if (in_argument)
        out.push_back(std::move(current));
    return out;
}

bool takes_arguments(std::string_view program) {
    std::string name = base::text::to_lowercase(program);
    if (const auto slash = name.find_last_of("\\/"); slash != std::string::npos)
        name.erase(0, slash + 1);
    // The system drops trailing dots and blanks from a file name.
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    if (ends_with(name, ".exe"))
        name.resize(name.size() - 4);
    for (std::string_view known : ARGUMENT_TAKING_PROGRAMS) {
        if (name == known)
            return true;
    }
    return false;
}

bool is_unsafe_program_name(std::string_view program) {
    std::size_t i = 0;
    while (i < program.size()) {
        const auto ch = base::text::decode_utf8_at(program, i);
        const char32_t c = ch.code_point;
        if (c == U'"' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
        i += ch.length;
    }
    return false;
}

Result<void, AppError> launch_application_with_arguments(
    std::string_view app_name, std::optional<std::string_view> executable,
    const std::vector<std::string>& arguments) {
    const std::string_view exe = executable.value_or(app_name);
    // Judged on the name asked for and again on what would really start: a known name may be
    // registered to another program.
    auto refuse_arguments = [&](std::string_view program) -> std::optional<AppError> {
        if (arguments.empty() || is_unsafe_program_name(program))
            return std::nullopt;
        if (!takes_arguments(program))
            return AppError::System(
                fmt::format("Refusing to start {} with arguments: it is not one of the "
                            "applications that only open the documents or addresses they are "
                            "given",
                            program));
        for (const auto& a : arguments) {
            if (is_remote_argument(a))
                return AppError::System(fmt::format(
                    "Refusing to start {} with the argument {}: only documents on this machine "
                    "and http or https addresses are passed on",
                    program, a));
            if (!a.empty() && (a.front() == '-' || a.front() == '/'))
                return AppError::System(fmt::format(
                    "Refusing to start {} with the argument {}: switches are not passed on, "
                    "only documents and addresses",
                    program, a));
        }
        return std::nullopt;
    };
    if (auto refused = refuse_arguments(exe))
        return err(std::move(*refused));
    KELM_TRY(const std::u16string path, resolve_program(app_name, exe));
    if (auto refused = refuse_arguments(base::text::utf16_to_utf8(path)))
        return err(std::move(*refused));
    std::vector<std::u16string> argv;
    for (const auto& a : arguments)
        argv.push_back(base::text::utf8_to_utf16(a));
    const std::string parameters = base::text::utf16_to_utf8(platform::join_arguments(argv));
    return start(app_name, exe, path, parameters, argv);
}

}  // namespace kelm::system::process
