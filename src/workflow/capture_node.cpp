// The Capture node: a screenshot of EXACT's window, the text dump of its UI tree, or one
// element's name, stored as a text variable. During a screenshot the assistant's own windows get
// out of the way (main minimized, overlay hidden) and are put back afterwards, also when the
// capture fails.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/log/logger.hpp"
#include "capture/screenshot.hpp"
#include "shell/path.hpp"
#include "uia/tree.hpp"
#include "workflow/blocking.hpp"
#include "workflow/engine.hpp"
#include "workflow/engine_nodes.hpp"
#include "workflow/events.hpp"

namespace kelm::workflow::engine {

namespace ctxns = context;
namespace fs = std::filesystem;

namespace {

// The node's start and complete events both carry this text, so run_capture_node fetches it once
// and passes the same pointer to both.
const char* capture_label(CaptureKind::Kind kind) {
    switch (kind) {
        case CaptureKind::Kind::Screenshot:
            return "Taking a screenshot...";
        case CaptureKind::Kind::UiTree:
            return "Reading UI element tree...";
        case CaptureKind::Kind::ElementText:
            return "Reading element text...";
    }
    // Reached only if kind holds a value outside the enumerators; the empty text keeps the return
    // defined.
    return "";
}

// Hides the assistant's windows for a screenshot and puts them back when the scope ends.
class OwnWindowsAside {
  public:
    // An invalid handle or a missing window is passed over, and the results of minimize and hide
    // are dropped, so a window that does not obey does not stop the capture.
    explicit OwnWindowsAside(const shell::AppHandle& app) : app_(app) {
        if (!app_.valid())
            return;
        if (auto main = app_.get_window("main"))
            (void)main->minimize();
        if (auto overlay = app_.get_window("progress-overlay"))
            (void)overlay->hide();
    }
    // Looks the windows up again by label instead of keeping them from the constructor, so one
    // that has closed in between is simply skipped. Being a destructor, it runs on each way out of
    // the screenshot branch, early error returns included.
    ~OwnWindowsAside() {
        if (!app_.valid())
            return;
        if (auto main = app_.get_window("main"))
            (void)main->unminimize();
        if (auto overlay = app_.get_window("progress-overlay"))
            (void)overlay->show();
    }
    // A copy would put the windows back a second time when its own scope ended, possibly while the
    // capture was still to come.
    OwnWindowsAside(const OwnWindowsAside&) = delete;
    OwnWindowsAside& operator=(const OwnWindowsAside&) = delete;

  private:
    // Held by value, so the guard does not depend on how long the caller's handle lives.
    shell::AppHandle app_;
};

}  // namespace

// Swaps each character that Windows forbids in file names for an underscore, one for one, so the
// length stays the same: the variable a/b:c with the stamp S gives screenshot_a_b_c_S.png. Path
// separators are among them, which keeps the result a single name inside the log folder.
std::string debug_screenshot_file_name(std::string_view output_variable,
                                       std::string_view local_stamp_text) {
    std::string safe;
    for (char c : output_variable) {
        // Where plain char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would
        // pass the test for being below 0x20. The cast keeps such letters intact.
        auto u = static_cast<unsigned char>(c);
        bool reserved = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                        c == '<' || c == '>' || c == '|' || u < 0x20 || u == 0x7F;
        safe += reserved ? '_' : c;
    }
    return fmt::format("screenshot_{}_{}.png", safe, local_stamp_text);
}

// Captures, encodes to PNG, writes the debug file and returns the same bytes as base64. Only a
// failed capture or a failed encoding is an error to the caller; trouble with the debug file ends
// in a warning. The stamp counts whole seconds, so two captures for one variable within the same
// second use one file and the later replaces the earlier.
Result<std::string, EngineError> capture_workflow_screenshot(std::string_view output_variable,
                                                             std::int64_t target_hwnd) {
    auto captured =
        capture::screenshot::capture_window_region(static_cast<platform::Hwnd>(target_hwnd));
    if (!captured.ok())
        return err(EngineError::CaptureFailed(captured.error().to_string()));
    const auto& image = captured.value().image;

    // One encoding serves the debug file and the variable.
    auto png = capture::screenshot::encode_png(image);
    // The debug screenshots lie beside the log files.
    const fs::path folder = base::log::default_log_folder();
    // The error_code overload reports failure without throwing. The code is not looked at here,
    // because a folder that could not be made shows up below as a file that cannot be written.
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string stamp = ctxns::format_local_time(base::clock().wall_now(), "%Y%m%d_%H%M%S");
    const fs::path file =
        folder / shell::path::from_utf8(debug_screenshot_file_name(output_variable, stamp));
    // Without PNG bytes there is nothing to store in the variable either, so this warning is
    // followed by an error return.
    if (!png.ok()) {
        base::log::warn(LOG_TARGET, "[Screenshot] Failed to save debug screenshot: {}",
                        png.error().to_string());
        return err(EngineError::CaptureFailed(png.error().to_string()));
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.value().data()),
              static_cast<std::streamsize>(png.value().size()));
    // Closing flushes what is still buffered, so the test below must come after it to see a late
    // write error. A file that never opened also leaves the stream in a failed state.
    out.close();
    if (out)
        base::log::info(LOG_TARGET, "[Screenshot] Saved debug screenshot: {}",
                        shell::path::utf8(file));
    else
        base::log::warn(LOG_TARGET, "[Screenshot] Failed to save debug screenshot: {}",
                        fmt::format("cannot write {}", shell::path::utf8(file)));
    return base::base64_encode(png.value());
}

namespace {

// A fresh snapshot of the window (or of its open dialog) for the two tree captures.
Result<uia::tree::UiTree, EngineError> read_target_tree(std::int64_t target_hwnd) {
    // Both tree captures make a reader of their own here, so no reader or tree is shared between
    // jobs.
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(EngineError::CaptureFailed(
            fmt::format("UIA init failed: {}", reader.error().to_string())));
    auto tree = reader.value().read_tree(static_cast<platform::Hwnd>(target_hwnd));
    if (!tree.ok())
        return err(EngineError::CaptureFailed(tree.error().to_string()));
    // Moves the tree out of the result, which is about to go away, instead of copying all its
    // nodes.
    return std::move(tree).value();
}

}  // namespace

Result<std::string, EngineError> read_ui_tree_text_blocking(std::int64_t target_hwnd) {
    // A failure to create the reader or read the window leaves here with its error unchanged.
    KELM_TRY(uia::tree::UiTree tree, read_target_tree(target_hwnd));
    std::string text;
    tree.root.format_tree(0, text);
    return text;
}

// Only a selector without a match is an error. An element that is found but has an empty name
// succeeds with an empty text.
Result<std::string, EngineError> read_element_text_blocking(const ElementSelector& selector,
                                                            std::int64_t target_hwnd) {
    KELM_TRY(uia::tree::UiTree tree, read_target_tree(target_hwnd));
    if (const auto* hit = tree.root.find_by_selector(selector))
        return hit->name;
    return err(EngineError::CaptureFailed(
        fmt::format("Element not found: {}", uia::tree::describe_selector(selector))));
}

// Announces the node, captures on the blocking pool, stores the text and then reports completion.
// Any failure returns before set_variable, so an earlier value of the output variable survives and
// no completion event is sent.
Result<void, EngineError> run_capture_node(const CaptureNode& n, ctxns::WorkflowContext& ctx) {
    const char* label = capture_label(n.kind.kind);
    ctxns::emit_node_start(ctx, n.id, label);
    ctxns::emit_thinking(ctx, n.description);

    if (n.kind.kind == CaptureKind::Kind::Screenshot) {
        // Must be declared before the wait and live until the job has been joined. It ends with
        // this branch, so the windows are back before the completion events go out.
        OwnWindowsAside aside(ctx.app);
        // Gives the windows a second to leave the screen; without the wait the picture could still
        // show them.
        base::clock().sleep_ms(1000);
        auto job = run_blocking([name = n.output_variable, hwnd = ctx.target_hwnd] {
            return capture_workflow_screenshot(name, hwnd);
        });
        // Two failures are nested here: the outer result tells whether the job could be joined,
        // the inner one whether the capture itself worked.
        if (!job.ok())
            return err(EngineError::CaptureFailed(fmt::format("Task join error: {}", job.error())));
        KELM_TRY(std::string base64, std::move(job).value());
        // Logs the size only, and before the text is moved into the variable, after which its size
        // would mean nothing.
        base::log::info(LOG_TARGET, "[Screenshot] Captured {} bytes of base64 for '{}'",
                        base64.size(), n.output_variable);
        ctxns::set_variable(ctx, n.output_variable, base::json::Value(std::move(base64)));
    } else {
        // Both jobs return the same result type, which lets one variable hold either and the join
        // and error handling below serve both.
        auto job = n.kind.kind == CaptureKind::Kind::UiTree
                       ? run_blocking(
                             [hwnd = ctx.target_hwnd] { return read_ui_tree_text_blocking(hwnd); })
                       : run_blocking([selector = n.kind.selector, hwnd = ctx.target_hwnd] {
                             return read_element_text_blocking(selector, hwnd);
                         });
        if (!job.ok())
            return err(EngineError::CaptureFailed(fmt::format("Task join error: {}", job.error())));
        KELM_TRY(std::string text, std::move(job).value());
        ctxns::set_variable(ctx, n.output_variable, base::json::Value(std::move(text)));
    }
    ctxns::emit_thinking(ctx, "Screen data captured");
    ctxns::emit_node_complete(ctx, n.id, label);
    return {};
}

}  // namespace kelm::workflow::engine
