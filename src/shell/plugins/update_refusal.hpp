// What is left when an update did not happen. The program's installer, started by an update and
// stopping without installing, writes its reason into the application-data folder and starts the
// installed program again; that program takes the reason at its start, logs it and tells the
// page. The installer was still running from its download folder when it started the program,
// so that folder is removed once it can be.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace kelm::shell::plugins {

// The installer's name for it (packaging/windows/kelm.nsi writes it alike).
inline constexpr std::string_view UPDATE_REFUSAL_FILE = "update-not-installed.txt";
inline constexpr std::size_t MAX_REFUSAL_BYTES = 2048;

// The reason left in `folder`, once: the file is removed. None when there is none.
std::optional<std::string> take_update_refusal(const std::filesystem::path& folder);

// Removes the folders of earlier downloads in `temp`, trying again while one is still in use,
// for up to `bound`; answers whether none is left.
bool remove_old_packages_within(const std::filesystem::path& temp, base::Clock& clock,
                                base::Duration bound);

}  // namespace kelm::shell::plugins
