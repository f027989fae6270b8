#include "system/process.hpp"

#include <fmt/format.h>

#include <vector>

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

// The shell is asked first with `parameters`; the direct start gets `argv` quoted.
Result<void, AppError> start(std::string_view app_name, std::string_view exe,
                             std::optional<std::string_view> parameters,
                             const std::vector<std::u16string>& argv) {
    if (is_unsafe_program_name(exe))
        return err(AppError::System(fmt::format(
            "Refusing to start {}: a program name cannot hold a double quote or a control "
            "character",
            app_name)));
    base::log::info(kTarget, "Launching application: {} (exe: {})", app_name, exe);
    if (shell_execute(exe, parameters)) {
        base::log::info(kTarget, "Launched {} via ShellExecute", app_name);
        return {};
    }
    // The shell's code is dropped; the direct start's error is the one reported. The program
    // is found first and named as the application, so the command line only carries arguments.
    auto& api = platform::api();
    std::u16string path;
    if (api.search_path_w(base::text::utf8_to_utf16(exe), u".exe", path) == 0)
        return err(launch_failure(app_name, api.get_last_error()));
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

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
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
    return start(app_name, executable.value_or(app_name), arguments,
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
    if (!arguments.empty() && !is_unsafe_program_name(exe)) {
        if (!takes_arguments(exe))
            return err(AppError::System(
                fmt::format("Refusing to start {} with arguments: it is not one of the "
                            "applications that only open the documents or addresses they are "
                            "given",
                            exe)));
        for (const auto& a : arguments) {
            if (!a.empty() && (a.front() == '-' || a.front() == '/'))
                return err(AppError::System(fmt::format(
                    "Refusing to start {} with the argument {}: switches are not passed on, "
                    "only documents and addresses",
                    exe, a)));
        }
    }
    std::vector<std::u16string> argv;
    for (const auto& a : arguments)
        argv.push_back(base::text::utf8_to_utf16(a));
    const std::string parameters = base::text::utf16_to_utf8(platform::join_arguments(argv));
    return start(app_name, exe, parameters, argv);
}

}  // namespace kelm::system::process
