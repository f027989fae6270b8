// The credentials plugin `credentials`: the page's refresh token in the system's protected
// store (token/store.hpp). "plugin:credentials|read" answers the kept token or null,
// "plugin:credentials|write" {token} keeps a non-empty token in place of the old one and answers
// {"keptUntilExit": null}, or the reason when the store holds it only until the program ends,
// "plugin:credentials|clear" removes it. The grants give the commands to the main window only.
// Each call runs in a task: the stores may wait on a file or on the session bus.
#pragma once

#include <memory>

#include "shell/app.hpp"
#include "shell/token/store.hpp"

namespace kelm::shell::plugins {

class CredentialsPlugin final : public Plugin {
  public:
    // Without a store, setup makes the build's default one for the application's data folder.
    explicit CredentialsPlugin(std::shared_ptr<token::Store> store = nullptr)
        : store_(std::move(store)) {}
    std::string_view name() const override { return "credentials"; }
    Result<void> setup(const AppHandle& app) override;
    bool invoke(std::string_view command, const Invocation& invocation) override;

  private:
    std::shared_ptr<token::Store> store_;
};

}  // namespace kelm::shell::plugins
