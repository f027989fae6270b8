// The file-access plugin `fs`: the page's file operations, each confined to the scope of the
// grants (the application-data folder and everything below it, "$APPDATA" and "$APPDATA/**").
//
// A path is checked after it has been made canonical: relative paths are taken from the
// application-data folder, "." and ".." are resolved, and every link that exists is followed, so
// neither ".." nor a link can lead out of the folder. Every call then works beneath the granted
// folder (FsFile), so that a folder on the way that is a link the check could not see (a
// junction), or one swapped for a link since, leads nowhere outside either. Device paths ("\\.\",
// "\\?\", UNC shares, reserved device names such as NUL or COM1, alternate data streams) are
// refused outright. Refusals read "forbidden path: {}". A folder where a file is read, written or
// copied is refused as "{} is a folder", a pipe or device as "{} is not a regular file", judged on
// the open handle so that nothing the name turns into makes a call wait. A read or a copy of a
// file above 16 MiB is refused as "{} is too large to read: …" or "{} is too large to copy: …",
// naming the size. A data folder not made yet holds nothing: every call answers as for a name that
// is not there, and a recursive mkdir makes it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/plugins/fs_file.hpp"

namespace kelm::shell::plugins {

// The folder that "$APPDATA" stands for; resolved when first needed.
using DataDirResolver = std::function<Result<std::filesystem::path>()>;

class FsScope {
  public:
    FsScope(Scope scope, DataDirResolver data_dir);
    // The canonical path when `requested` lies within the scope, and the granted folder it lies
    // beneath.
    Result<Beneath> check(std::string_view requested) const;

  private:
    Scope scope_;
    DataDirResolver data_dir_;
};

// Reserved names and forms that address a device rather than a file, on any platform.
bool is_device_path(std::string_view path);

class FsPlugin final : public Plugin {
  public:
    // Without a resolver, $APPDATA is the shell's application-data folder of the app.
    explicit FsPlugin(DataDirResolver data_dir = {});
    std::string_view name() const override { return "fs"; }
    Result<void> setup(const AppHandle& app) override;
    bool invoke(std::string_view command, const Invocation& invocation) override;

  private:
    DataDirResolver data_dir_;
    std::shared_ptr<FsScope> scope_;
};

}  // namespace kelm::shell::plugins
