// The machine fingerprint: XXH3-128 of "{MachineGuid}|{installation id}" as 32 lower-case hex
// digits, written twice (64 characters). The installation id is a UUID kept in the file
// "device_install_id" of the application-data folder; MachineGuid is read from the registry
// (HKLM\SOFTWARE\Microsoft\Cryptography) through the platform facade. The first fingerprint
// computed in a process is kept and returned by every later call; failures are not kept.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace kelm::system::fingerprint {

inline constexpr const char* INSTALL_ID_FILE = "device_install_id";

// Blocks while `reg` runs. The error is the text of an input/output error.
Result<std::string, std::string> machine_fingerprint(const std::filesystem::path& data_dir);

}  // namespace kelm::system::fingerprint
