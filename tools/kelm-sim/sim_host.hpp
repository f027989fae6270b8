// The simulator's shell host: windows exist only as records, and every window request and every
// event is written as one JSON line through the session's output.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "shell/host.hpp"

namespace kelm::sim {

// Writes one JSON line; safe from any thread.
using LineWriter = std::function<void(const base::json::Written& line)>;

class SimHost final : public shell::Host {
  public:
    explicit SimHost(LineWriter out) : out_(std::move(out)) {}

    Result<void> create_window(const shell::WindowOptions& options) override;
    bool has_window(std::string_view label) override;
    Result<void> window_request(std::string_view label, shell::WindowRequest request) override;
    Result<void> emit(const shell::EventTarget& target, std::string_view event,
                      const base::json::Written& payload) override;
    Result<std::optional<shell::Monitor>> primary_monitor() override;
    // Runs the work at once on the calling thread: the simulator has no event loop to wait for.
    Result<void> run_on_main_thread(std::function<void()> work) override;
    Result<void> exit(int code) override;

    bool exit_requested() const;

  private:
    LineWriter out_;
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> windows_;
    bool exit_ = false;
};

}  // namespace kelm::sim
