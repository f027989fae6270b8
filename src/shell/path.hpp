// The shell's path service: where the application keeps its data.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell::path {

// The user's roaming application-data folder joined with the identifier; fails with
// "unknown path" when the system does not give the folder. Does not create it.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// A path as UTF-8 text.
std::string utf8(const std::filesystem::path& p);
// A path from UTF-8 text.
std::filesystem::path from_utf8(std::string_view text);

}  // namespace kelm::shell::path
