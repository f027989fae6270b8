// Friendly application names and starting applications: through the shell first, then as a
// child process that is neither waited for nor kept.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error.hpp"

namespace kelm::system::process {

struct AppAlias {
    std::string_view name;
    std::string_view executable;
};

inline constexpr std::array<AppAlias, 40> APP_ALIASES = {{
    {"cmd", "cmd"},
    {"command prompt", "cmd"},
    {"edge", "msedge"},
    {"microsoft edge", "msedge"},
    {"word", "winword"},
    {"microsoft word", "winword"},
    {"calc", "calc"},
    {"calculator", "calc"},
    {"zoom", "zoom"},
    {"brave", "brave"},
    {"excel", "excel"},
    {"microsoft excel", "excel"},
    {"paint", "mspaint"},
    {"slack", "slack"},
    {"teams", "ms-teams"},
    {"microsoft teams", "ms-teams"},
    {"chrome", "chrome"},
    {"google chrome", "chrome"},
    {"vscode", "code"},
    {"vs code", "code"},
    {"visual studio code", "code"},
    {"firefox", "firefox"},
    {"mozilla firefox", "firefox"},
    {"notepad", "notepad"},
    {"notepad++", "notepad++"},
    {"sublime", "subl"},
    {"sublime text", "subl"},
    {"outlook", "outlook"},
    {"microsoft outlook", "outlook"},
    {"spotify", "spotify"},
    {"discord", "discord"},
    {"explorer", "explorer"},
    {"file explorer", "explorer"},
    {"windows explorer", "explorer"},
    {"terminal", "wt"},
    {"windows terminal", "wt"},
    {"powerpoint", "powerpnt"},
    {"microsoft powerpoint", "powerpnt"},
    {"powershell", "powershell"},
    {"snipping tool", "snippingtool"},
}};

// Exact match of the lower-cased name (not trimmed).
std::optional<std::string> resolve_app_alias(std::string_view name);
// Starts `executable` (the name when absent) with the optional argument text.
Result<void, AppError> launch_application(std::string_view app_name,
                                          std::optional<std::string_view> executable,
                                          std::optional<std::string_view> arguments);
// ShellExecuteW "open" with no owner and no working folder, shown normally.
Result<void, AppError> shell_execute(std::string_view file,
                                     std::optional<std::string_view> parameters);

}  // namespace kelm::system::process
