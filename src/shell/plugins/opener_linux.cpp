#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "shell/plugins/opener.hpp"

extern char** environ;

namespace kelm::shell::plugins {

// xdg-open with the address as its one argument, no shell in between.
UrlLauncher system_url_launcher() {
    return [](const std::string& url) -> Result<void> {
        std::string prog = "xdg-open";
        char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
        if (rc != 0)
            return err(std::string("failed to start xdg-open: ") + std::strerror(rc));
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    };
}

}  // namespace kelm::shell::plugins
