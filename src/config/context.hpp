// The application configuration compiled into the executable: package information, the main
// window, the updater's settings, the grants of the program's two window labels with their
// scopes, the default window icon and the packaged assets. build_context assembles it once at
// start-up; it is read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/plugins/updater.hpp"
#include "shell/window.hpp"

namespace kelm::config {

inline constexpr std::string_view PRODUCT_NAME = "Kelm";
inline constexpr std::string_view VERSION = "0.1.4";
inline constexpr std::string_view PACKAGE_NAME = "kelm";
inline constexpr std::string_view PACKAGE_AUTHORS = "you";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Intelligent Windows Automation Agent";
inline constexpr std::string_view DEV_URL = "http://localhost:1420/";
inline constexpr std::string_view FRONTEND_DIST = "../dist";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view OVERLAY_WINDOW_LABEL = "progress-overlay";
inline constexpr std::array<std::string_view, 6> BUNDLE_ICONS = {
    "icons/32x32.png",     "icons/128x128.png", "icons/128x128@2x.png",
    "icons/1024x1024.png", "icons/icon.icns",   "icons/icon.ico"};

// The updater's endpoints, public key (a minisign public-key file, Base64-encoded as a whole),
// the program's version and the Windows install mode.
using UpdaterConfig = shell::plugins::UpdaterSettings;
UpdaterConfig updater_config();
// The package hosts of a build setting: comma-separated names, blanks and empty names dropped.
std::vector<std::string> package_hosts(std::string_view setting);

struct Context {
    std::string product_name;
    base::Version version;
    std::string version_text;
    std::string identifier;
    std::string dev_url;
    shell::AppConfig shell;  // windows, grants, package names
    UpdaterConfig updater;
    // 32 x 32 RGBA.
    std::vector<std::uint8_t> default_icon;
    const shell::EmbeddedAssets* assets = nullptr;
};

// The main window as configured.
shell::WindowOptions main_window();
// The grants: the allowed commands of each prefix for both
// windows, start_dragging for the overlay only, the file-access and opener scopes.
shell::Acl grants();

// Fails only when a compiled value does not parse.
Result<Context> build_context(const shell::EmbeddedAssets& assets);

}  // namespace kelm::config
