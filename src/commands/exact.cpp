/*
 * Finds the EXACT window through the detector and reports it, focuses it or waits for it, handing
 * detector and focus errors back as display texts.
 */
#include "commands/exact.hpp"

#include <fmt/format.h>

#include "base/json/decode.hpp"

namespace kelm::commands::exact {

namespace detector = kelm::exact::detector;
namespace json = base::json;

ExactStatus check_exact_status() {
    return ExactStatus::of(detector::find_exact_window());
}

Result<ExactWindow, std::string> connect_to_exact(const kelm::workflow::ExactKeyboard& keyboard) {
    auto found = detector::find_exact_window();
    if (!found)
        return err(std::string(NOT_RUNNING));
    Result<void, AppError> focused;
    // The focus call runs inside act_unclaimed, so a keyboard refusal returns before `focused` is
    // read. `focused` carries the focus error out of the lambda, which keeps it apart from that
    // refusal.
    KELM_TRY_VOID(keyboard.act_unclaimed(
        [&] { focused = detector::focus_exact_window(static_cast<platform::Hwnd>(found->hwnd)); }));
    if (!focused.ok())
        return err(fmt::format("Failed to focus Exact window: {}", focused.error()));
    return *found;
}

void wait_for_exact_pms(std::uint64_t timeout_secs,
                        std::function<void(Result<ExactWindow, std::string>)> done) {
    // `done` is moved into the detector's callback, since the answer can come after this function
    // has returned.
    detector::wait_for_exact(timeout_secs, [done = std::move(done)](auto r) {
        if (!r.ok())
            done(err(r.error().to_string()));
        else
            done(std::move(r).value());
    });
}

json::Written to_json(const ExactWindow& w) {
    return json::to_written(w);
}

json::Written to_json(const ExactStatus& s) {
    return json::to_written(s);
}

}  // namespace kelm::commands::exact
