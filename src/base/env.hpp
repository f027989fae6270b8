// Process environment as UTF-8. On Windows the variables are read and written as UTF-16, so a
// value that is not valid Unicode (a lone surrogate) reads as absent, the same as invalid UTF-8
// on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm::base::env {

// The value when the variable is present and valid Unicode (possibly empty).
std::optional<std::string> get(std::string_view name);
// Present with a non-empty value, whatever its encoding.
bool is_set_nonempty(std::string_view name);
// False when the name or value cannot be stored (empty name, '=' or NUL in the name).
bool set(std::string_view name, std::string_view value);
bool unset(std::string_view name);

}  // namespace kelm::base::env
