#include "commands/exact.hpp"

#include <fmt/format.h>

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
    auto r = detector::wait_for_exact(timeout_secs);
    if (!r.ok())
        return err(r.error().to_string());
    return std::move(r).value();
}

json::Value to_json(const ExactWindow& w) {
    json::Object o;
    o["hwnd"] = w.hwnd;
    o["window_title"] = w.window_title;
    o["process_name"] = w.process_name;
    return o;
}

json::Value to_json(const ExactStatus& s) {
    json::Object o;
    o["is_running"] = s.is_running;
    o["hwnd"] = json::Value(s.hwnd);
    o["window_title"] = json::Value(s.window_title);
    o["process_name"] = json::Value(s.process_name);
    o["patient_display_name"] = json::Value(s.patient_display_name);
    return o;
}

}  // namespace kelm::commands::exact
