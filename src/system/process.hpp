// Friendly application names and starting applications: through the shell first, then as a
// child process that is neither waited for nor kept.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Arguments from one text: white space separates them, double quotes group blanks into one and
// are dropped ("" is an empty argument); backslashes are plain characters.
std::vector<std::string> split_argument_text(std::string_view text);
// Applications that open the documents or addresses their arguments name and never run an
// argument as a command; by file name without ".exe", lower case. Many programs do run their
// argument text (shells, terminals, script hosts, rundll32, wsl, ...), so this is a list of
// those that may take arguments, not of those that may not.
inline constexpr std::array<std::string_view, 13> ARGUMENT_TAKING_PROGRAMS = {
    "notepad",  "notepad++", "write",  "wordpad", "mspaint", "winword",  "excel",
    "powerpnt", "msedge",    "chrome", "firefox", "brave",   "acrord32",
};
// Whether the program, judged by its file name without case, is on the list above.
bool takes_arguments(std::string_view program);
// A program name that a command line or the shell could read as more than one program: it
// holds a double quote or a control character.
bool is_unsafe_program_name(std::string_view program);
// For arguments that someone else chose (the model): only a program on the list above gets
// them, and no argument may be a switch (begin with '-' or '/'); each is quoted so the program
// receives exactly these arguments.
Result<void, AppError> launch_application_with_arguments(std::string_view app_name,
                                                         std::optional<std::string_view> executable,
                                                         const std::vector<std::string>& arguments);
// ShellExecuteW "open" with no owner and no working folder, shown normally.
Result<void, AppError> shell_execute(std::string_view file,
                                     std::optional<std::string_view> parameters);

}  // namespace kelm::system::process
