#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/clock.hpp"
#include "shell/plugins/opener.hpp"

extern char** environ;

namespace kelm::shell::plugins {

namespace {

// An opener still running this long after its start has handed the address to a program that
// stays in the foreground (a browser it started itself): that counts as opened.
constexpr std::uint64_t OPENER_RESULT_BOUND_MS = 10000;
constexpr std::uint64_t OPENER_POLL_MS = 50;

void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

// xdg-open with the address as its one argument, no shell in between; its exit status says
// whether the address was opened.
UrlLauncher system_url_launcher() {
    return [](const std::string& url) -> Result<void> {
        std::string prog = "xdg-open";
        char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
        if (rc != 0)
            return err(std::string("failed to start xdg-open: ") + std::strerror(rc));
        for (std::uint64_t waited = 0; waited < OPENER_RESULT_BOUND_MS; waited += OPENER_POLL_MS) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended < 0 && errno == EINTR)
                continue;
            if (ended < 0)
                return {};  // reaped elsewhere: nothing more to learn
            if (ended == pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    return {};
                if (WIFEXITED(status))
                    return err(
                        fmt::format("The system's opener (xdg-open) could not open {}: it "
                                    "ended with status {}",
                                    url, WEXITSTATUS(status)));
                return err(
                    fmt::format("The system's opener (xdg-open) ended before opening {}", url));
            }
            base::clock().sleep_ms(OPENER_POLL_MS);
        }
        reap_later(pid);
        return {};
    };
}

}  // namespace kelm::shell::plugins
