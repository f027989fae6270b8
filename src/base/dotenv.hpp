// The environment file `.env`: found in the working directory or the nearest parent folder that
// has one, read as NAME=value lines and added to the process environment without replacing a
// variable that already holds a valid value.
//
// Syntax: blank lines and lines starting with '#' are skipped; "export " before a name is
// allowed; a name is a letter or '_' followed by letters, digits, '_' or '.'; blanks around the
// name and the value are dropped. A value may be single-quoted (taken literally), double-quoted
// (\n, \r, \t, \", \\ and \$ escapes) or bare, where " #" starts a comment. Anything else is a
// malformed line: loading stops there, the variables before it stay set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace kelm::base::dotenv {

// The first `.env` file from `start` upward; nothing when none exists or the search must stop
// (a candidate that cannot be examined).
std::optional<std::filesystem::path> find_from(const std::filesystem::path& start);

// The variables of a file's text in order, or the reason of the first malformed line, with the
// variables before it.
struct Parsed {
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> error;
};
Parsed parse(std::string_view text);

// Reads the file and sets its variables; fails (after setting those before a malformed line)
// when the file cannot be read or does not parse to its end.
Result<void> load_file(const std::filesystem::path& file);

// find_from(the working directory), then load_file. The path of the file when it was loaded
// whole; nothing in every other case.
std::optional<std::filesystem::path> load();

}  // namespace kelm::base::dotenv
