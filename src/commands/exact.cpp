#include "commands/exact.hpp"

#include <fmt/format.h>

#include <atomic>

#include "base/json/decode.hpp"

namespace kelm::commands::exact {

namespace detector = kelm::exact::detector;
namespace json = base::json;

ExactStatus check_exact_status() {
    return ExactStatus::of(detector::find_exact_window());
}

Result<ExactWindow, std::string> connect_to_exact() {
    auto found = detector::find_exact_window();
    if (!found)
        return err(std::string(NOT_RUNNING));
    auto focused = detector::focus_exact_window(static_cast<platform::Hwnd>(found->hwnd));
    if (!focused.ok())
        return err(fmt::format("Failed to focus Exact window: {}", focused.error()));
    return *found;
}

namespace {

std::atomic<std::size_t> waits_running{0};

struct WaitSlot {
    WaitSlot() : taken(take()) {}
    ~WaitSlot() {
        if (taken)
            waits_running.fetch_sub(1);
    }
    WaitSlot(const WaitSlot&) = delete;
    WaitSlot& operator=(const WaitSlot&) = delete;
    const bool taken;

  private:
    static bool take() {
        std::size_t running = waits_running.load();
        while (running < MAX_EXACT_WAITS)
            if (waits_running.compare_exchange_weak(running, running + 1))
                return true;
        return false;
    }
};

}  // namespace

Result<ExactWindow, std::string> wait_for_exact_pms(std::uint64_t timeout_secs) {
    const WaitSlot slot;
    if (!slot.taken)
        return err(
            fmt::format("Too many waits for Exact PMS at once: at most {} run together; "
                        "try again when one has ended",
                        MAX_EXACT_WAITS));
    auto r = detector::wait_for_exact(timeout_secs);
    if (!r.ok())
        return err(r.error().to_string());
    return std::move(r).value();
}

json::Written to_json(const ExactWindow& w) {
    return json::to_written(w);
}

json::Written to_json(const ExactStatus& s) {
    return json::to_written(s);
}

}  // namespace kelm::commands::exact
