// Finding an installed WebView2 Runtime without the SDK's loader: the registry entries of the
// runtime's updater, the release channels in the user's preferred order, the minimum version,
// and the runtime's own DLL inside its versioned folder. The system is reached through the
// reads a host hands in, so the rules are the same wherever they run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelm::shell::webview2 {

enum class Hive { CurrentUser, LocalMachine };

struct RegistryRead {
    Hive hive;
    std::string key;
    std::string value;
    // Opened in the 32-bit view of the registry.
    bool wow64_32 = false;
    friend bool operator==(const RegistryRead&, const RegistryRead&) = default;
};

// What discovery may look at. A read that finds nothing answers nullopt.
struct SystemView {
    std::function<std::optional<std::string>(const RegistryRead&)> registry;
    std::function<std::optional<std::string>(std::string_view)> env;
    std::function<bool(const std::string&)> file_exists;
};

using Version = std::array<std::uint32_t, 4>;
inline constexpr Version MINIMUM_VERSION{86, 0, 616, 0};

// "a.b.c.d", four decimal parts; anything else is no version.
std::optional<Version> parse_version(std::string_view text);

struct Channel {
    std::string_view name;
    std::string_view id;
};
// Stable, beta, dev, canary.
const std::array<Channel, 4>& channels();

struct Runtime {
    std::string channel;  // empty for a folder given by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    std::string version;  // empty when the folder's name is no version
    std::string folder;
    std::string dll;
};

// The runtime to load, or why there is none (a text for the log).
Result<Runtime> find_runtime(const SystemView& system);

// The explicit user-data folder: WEBVIEW2_USER_DATA_FOLDER when set, else
// <local application data>\<identifier>\WebView2.
std::string user_data_folder(const SystemView& system, std::string_view local_app_data,
                             std::string_view identifier);

// Where the user gets the runtime.
inline constexpr std::string_view RUNTIME_DOWNLOAD_PAGE =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the user reads when no runtime can be used (the reason goes to the log). The missing
// runtime's text ends with the question whether to open the download page.
std::string missing_runtime_message();
std::string failed_runtime_message();

}  // namespace kelm::shell::webview2
