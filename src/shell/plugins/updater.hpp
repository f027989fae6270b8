// The self-update plugin `updater`. "check" fetches the update manifest (a static JSON document:
// {"version", "notes", "pub_date", "platforms": {"windows-x86_64": {"url", "signature"}, ...}})
// from the configured endpoints in turn and offers the update when the manifest's version is
// newer than the program's and names a package for this platform; "download" fetches the
// package and verifies its signature against the configured public key before anything else may
// use it; "install" hands a verified package to the platform's installer (the Windows installer
// in passive mode) and then ends the program, which the installer waits for before it replaces
// it; "download_and_install" does both. A package whose signature does not verify
// is never installed, and a build without a public key refuses every check and download.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "llm/http/client.hpp"
#include "shell/app.hpp"

namespace kelm::shell::plugins {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
    std::string windows_install_mode = "passive";
};

struct UpdatePackage {
    std::string version;
    std::string url;
    std::string bytes;  // verified
};
using Installer =
    std::function<Result<void>(const UpdatePackage& package, const UpdaterSettings& settings)>;
Installer platform_installer();

// The platform key of a manifest for this build ("windows-x86_64", "linux-x86_64").
std::string_view update_platform();

class UpdaterPlugin final : public Plugin {
  public:
    UpdaterPlugin(UpdaterSettings settings, std::shared_ptr<const llm::http::Client> http = {},
                  Installer installer = platform_installer());
    std::string_view name() const override { return "updater"; }
    bool invoke(std::string_view command, const Invocation& invocation) override;

  private:
    struct Pending {
        std::string version;
        std::string url;
        std::string signature;
        std::optional<std::string> verified;
    };
    Result<base::json::Value> check(const Invocation& inv);
    Result<void> download(std::uint32_t rid);
    Result<void> install(std::uint32_t rid, const Invocation& inv);

    UpdaterSettings settings_;
    std::shared_ptr<const llm::http::Client> http_;
    Installer installer_;
    std::mutex mutex_;
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t next_rid_ = 1;
};

}  // namespace kelm::shell::plugins
