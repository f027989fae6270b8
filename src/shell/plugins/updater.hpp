// The self-update plugin `updater`. "check" fetches the update manifest (a static JSON document:
// {"version", "notes", "pub_date", "platforms": {"windows-x86_64": {"url", "signature"}, ...}})
// from the configured endpoints in turn and offers the update when the manifest's version is
// newer than the program's and names a package for this platform on the manifest's own host (or
// a configured one); "download" fetches the package and verifies its signature against the
// configured public key before anything else may use it; "install" hands a verified package to
// the platform's installer (the Windows installer in passive mode) and then ends the program,
// which the installer waits for before it replaces it; "download_and_install" does both;
// "cancel" abandons a running download; "not_installed" answers why the update last started did
// not happen (the installer's reason, taken at this program's start), or null. A package whose
// signature does not verify is never installed, and a build without a public key refuses every
// check and download.
//
// The manifest is not signed, so nothing it says is trusted on its own: its version must be a
// plain semantic version, and the package's signed trusted comment must name the offered version
// (newer than the running one) and the package's file name, so that an old signed package
// offered as new is refused. Manifest and package are read with size, stall and overall limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "net/http/client.hpp"
#include "shell/app.hpp"

namespace kelm::shell::plugins {

inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 256 * 1024;
// The page's check time-out is raised to this: 0 would mean no time-out at all.
inline constexpr std::uint64_t MIN_CHECK_TIMEOUT_MS = 1'000;

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
    std::string windows_install_mode = "passive";
    // Hosts besides the manifest's own that may serve the package.
    std::vector<std::string> package_hosts;
    std::uint64_t max_package_bytes = 128 * 1024 * 1024;
    // A download ends when nothing arrives for this long, and when it takes longer than the
    // overall limit.
    std::uint64_t stall_ms = 30'000;
    std::uint64_t download_total_ms = 15 * 60'000;
    // The application-data folder, where an installer that did not install leaves its reason
    // (UTF-8; empty: none is looked for).
    std::string state_folder;
};

// What a manifest offers.
struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature;
    base::json::Value manifest;
};
// The manifest `body` fetched from `manifest_url`: none when its version is not newer than the
// running one; a failure when it is malformed, its version is not a plain semantic version, or
// its package for this platform is missing or on a host that may not serve it.
Result<std::optional<UpdateOffer>> read_manifest(std::string_view body,
                                                 std::string_view manifest_url,
                                                 const UpdaterSettings& settings);

struct UpdatePackage {
    std::string version;
    std::string url;
    std::shared_ptr<const std::string> bytes;  // verified
};
using Installer =
    std::function<Result<void>(const UpdatePackage& package, const UpdaterSettings& settings)>;
Installer platform_installer();

// The platform key of a manifest for this build ("windows-x86_64", "linux-x86_64").
std::string_view update_platform();

class UpdaterPlugin final : public Plugin {
  public:
    UpdaterPlugin(UpdaterSettings settings, std::shared_ptr<const net::http::Client> http = {},
                  Installer installer = platform_installer());
    std::string_view name() const override { return "updater"; }
    bool invoke(std::string_view command, const Invocation& invocation) override;

  private:
    struct Pending {
        std::string version;
        std::string url;
        std::string signature;
        std::shared_ptr<const std::string> verified;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };
    Result<base::json::Value> check(const Invocation& inv);
    Result<void> download(std::uint32_t rid);
    Result<void> install(std::uint32_t rid, const Invocation& inv);
    Result<void> cancel(std::uint32_t rid);
    void take_refusal();

    UpdaterSettings settings_;
    std::shared_ptr<const net::http::Client> http_;
    Installer installer_;
    std::mutex mutex_;
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t next_rid_ = 1;
    std::optional<std::string> not_installed_;
};

}  // namespace kelm::shell::plugins
