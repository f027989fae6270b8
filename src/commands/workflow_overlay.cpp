// The progress overlay: a small borderless always-on-top window at the top right of the primary
// monitor that shows one run's progress page. It belongs to the run that opened it last: a newer
// run replaces it, and an older run's delayed close (or its cancel) leaves a newer run's overlay
// alone.
#include <fmt/format.h>

#include <chrono>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "commands/workflow.hpp"

namespace kelm::commands::workflow {

namespace {

constexpr std::string_view OVERLAY_LABEL = "progress-overlay";

// Everything but the unreserved characters of RFC 3986 is percent-encoded (a space as "%20"),
// so a name can neither end the query value nor add parameters of its own.
std::string encode_query_value(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            out += ch;
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

std::string overlay_page_address(std::string_view workflow_name, std::uint64_t total_nodes,
                                 std::string_view execution_id,
                                 std::optional<std::int64_t> started_ms) {
    std::string address = fmt::format("index.html?overlay=true&name={}&total={}&eid={}",
                                      encode_query_value(workflow_name), total_nodes,
                                      encode_query_value(execution_id));
    if (started_ms)
        address += fmt::format("&started={}", *started_ms);
    return address;
}

Result<void, std::string> open_progress_overlay(const shell::AppHandle& app,
                                                std::string_view workflow_name,
                                                std::uint64_t total_nodes,
                                                std::string_view execution_id,
                                                const WorkflowExecutionState* exec_state) {
    if (!app.valid())
        return err("Failed to create overlay window: no application");
    // Owned before the old page goes, and held until this run's page stands: an earlier run's
    // delayed close waits, then finds it no longer owns the overlay.
    std::unique_lock<std::mutex> held;
    if (exec_state) {
        held = exec_state->hold_overlay_window();
        exec_state->set_overlay_owner(std::string(execution_id));
    }
    if (auto existing = app.get_window(OVERLAY_LABEL)) {
        // An earlier run's overlay (within its 3 s close delay, or a run still going): this run
        // gets a page of its own.
        (void)existing->close();
    }
    double x = 1200;
    if (auto monitor = app.primary_monitor(); monitor.ok() && monitor.value())
        x = monitor.value()->logical_width() - 360 - 16;

    shell::WindowOptions options;
    options.label = std::string(OVERLAY_LABEL);
    // The card's timer counts from the run's start, not from its page's load.
    const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
        base::clock().wall_now().time_since_epoch());
    options.url = overlay_page_address(workflow_name, total_nodes, execution_id, started.count());
    options.title = "Kelm Progress";
    options.inner_size = {360, 96};
    options.position = shell::LogicalPosition{x, 16};
    options.resizable = false;
    options.transparent = true;
    options.decorations = false;
    options.always_on_top = true;
    options.focused = false;
    options.skip_taskbar = true;
    auto created = app.create_window(options);
    if (!created.ok())
        return err(fmt::format("Failed to create overlay window: {}", created.error()));
    return {};
}

bool wait_for_progress_overlay(const shell::AppHandle& app,
                               const WorkflowExecutionState& exec_state,
                               std::string_view execution_id) {
    // A host whose pages run no scripts has no card that could say so.
    if (!app.valid() || !app.runs_pages() || !app.get_window(OVERLAY_LABEL) ||
        exec_state.overlay_owner() != execution_id)
        return false;
    if (exec_state.wait_overlay_ready(execution_id, OVERLAY_READY_BOUND))
        return true;
    base::log::warn(LOG_TARGET,
                    "The progress overlay of run {} was not ready within {} s; the run goes on "
                    "(the main window can cancel it)",
                    execution_id,
                    std::chrono::duration_cast<std::chrono::seconds>(OVERLAY_READY_BOUND).count());
    return false;
}

void close_progress_overlay(const shell::AppHandle& app) {
    if (!app.valid())
        return;
    if (auto overlay = app.get_window(OVERLAY_LABEL))
        (void)overlay->close();
}

void close_progress_overlay_of(const shell::AppHandle& app,
                               const WorkflowExecutionState& exec_state,
                               std::string_view execution_id) {
    const auto held = exec_state.hold_overlay_window();
    if (exec_state.release_overlay(execution_id))
        close_progress_overlay(app);
}

}  // namespace kelm::commands::workflow
