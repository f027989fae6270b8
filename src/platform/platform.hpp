// The installed desktop backend. Tests and the simulator install the simulated desktop. Until
// something is installed, the Windows build uses the real desktop (platform/win32); elsewhere
// every call fails as an unsupported function would ("This function is not supported on this
// system."), as it does after install(nullptr).
#pragma once

#include <memory>

#include "platform/api.hpp"

namespace kelm::platform {

Api& api();
// Installs a backend for the whole process and answers the previous one; null restores the
// unsupported backend. Not for use while other threads are inside a call.
std::shared_ptr<Api> install(std::shared_ptr<Api> backend);

// Installs a backend for a scope and puts the previous one back afterwards.
class ScopedInstall {
  public:
    explicit ScopedInstall(std::shared_ptr<Api> backend);
    ~ScopedInstall();
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

  private:
    std::shared_ptr<Api> previous_;
};

// The backend used when none is installed.
std::shared_ptr<Api> make_unsupported_api();

// The backend the process starts with: the real desktop in the Windows build, the unsupported
// one elsewhere.
std::shared_ptr<Api> make_default_api();

}  // namespace kelm::platform
