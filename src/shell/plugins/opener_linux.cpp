#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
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

// What the opener's exit status says about the address.
Result<void> exit_outcome(const std::string& url, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return err(
            fmt::format("The system's opener (xdg-open) could not open {}: it "
                        "ended with status {}",
                        url, WEXITSTATUS(status)));
    return err(fmt::format("The system's opener (xdg-open) ended before opening {}", url));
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
        std::optional<Result<void>> outcome;
        const auto ended = [&] {
            int status = 0;
            pid_t reaped = 0;
            do
                reaped = waitpid(pid, &status, WNOHANG);
            while (reaped < 0 && errno == EINTR);
            if (reaped < 0) {
                outcome = Result<void>{};  // reaped elsewhere: nothing more to learn
                return true;
            }
            if (reaped != pid)
                return false;
            outcome = exit_outcome(url, status);
            return true;
        };
        (void)base::poll_until(std::chrono::milliseconds(OPENER_RESULT_BOUND_MS),
                               std::chrono::milliseconds(OPENER_POLL_MS), ended);
        if (outcome)
            return *std::move(outcome);
        reap_later(pid);
        return {};
    };
}

}  // namespace kelm::shell::plugins
