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
    base::log::info(kTarget, "Launching application: {} (exe: {})", app_name, exe);
    if (shell_execute(exe, arguments)) {
        base::log::info(kTarget, "Launched {} via ShellExecute", app_name);
        return {};
    }
    // The shell's code is dropped; the direct start's error is the one reported.
    auto& api = platform::api();
    platform::ProcessStart start;
    start.command_line = platform::build_command_line(
        base::text::utf8_to_utf16(exe),
        arguments ? split_arguments(*arguments) : std::vector<std::u16string>{});
    platform::ProcessInformation info;
    if (!api.create_process_w(start, info))
        return err(AppError::System(fmt::format("Failed to launch {}: {}", app_name,
                                                platform::io_error_text(api.get_last_error()))));
    api.close_handle(info.thread);
    api.close_handle(info.process);
    base::log::info(kTarget, "Launched {} via Command", app_name);
    return {};
}

}  // namespace kelm::system::process
