// Windows command lines: CreateProcessW takes one text that the started program splits back into
// arguments by the C runtime's rules. Quoting every argument by those rules keeps blanks, quotes
// and backslashes inside an argument from changing what the program receives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelm::platform {

// The program and its arguments as one command line.
std::u16string build_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments);
// The arguments alone, each quoted as needed and separated by a blank: the part of a command
// line after the program, as the shell's parameter text takes it.
std::u16string join_arguments(const std::vector<std::u16string>& arguments);
// Splits a command line as the C runtime does (the program name by its own simpler rule).
std::vector<std::u16string> split_command_line(std::u16string_view command_line);

}  // namespace kelm::platform
