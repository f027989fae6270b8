#include "commands/exact.hpp"

#include <fmt/format.h>

#include "base/json/decode.hpp"
#include "base/runtime/call_gate.hpp"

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

Result<ExactWindow, std::string> wait_for_exact_pms(std::uint64_t timeout_secs) {
    static base::runtime::CallGate gate(MAX_EXACT_WAITS, 0, "waits for Exact PMS",
                                        "the wait was cancelled");
    KELM_TRY(const auto permit, gate.enter());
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
