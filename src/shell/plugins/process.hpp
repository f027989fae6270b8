// The process-control plugin `process`: "plugin:process|exit" ends the event loop with the given
// exit code (0 when none), "plugin:process|restart" starts the program anew and ends this one.
#pragma once

#include "shell/app.hpp"

namespace kelm::shell::plugins {

class ProcessPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "process"; }
    bool invoke(std::string_view command, const Invocation& invocation) override;
};

}  // namespace kelm::shell::plugins
