/*
 * Executes single capture nodes against a simulated desktop with one patient open, then checks the
 * variable written, the events sent, the requests made to the app's windows and the debug file on
 * disk. A test builds a node, hands it to the engine with the fixture's run context and reads back
 * what the app's host recorded. Setup has to end with those records cleared, because window
 * requests are compared as complete lists. Two tests provoke failures by adding a fault to the
 * simulator before the node runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "support.hpp"
#include "workflow/engine.hpp"
#include "workflow/nodes.hpp"

namespace kelm::workflow::engine {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using platform::sim::Call;
using testing::App;
using testing::SimExact;
using testing::TempAppData;
using Lines = std::vector<std::string>;

// Members are destroyed in reverse order, so run, which is built from app, goes before app, and
// the virtual clock outlives them both.
struct CaptureNodeTest : ::testing::Test {
    base::ScopedVirtualClock clock;
    TempAppData appdata;
    SimExact desktop;
    App app;
    std::optional<testing::TestRun> run;

    void SetUp() override {
        desktop.exact.open_patient("Ann Lee", {18, 28});
        // The 5 is the node total shown in progress events: 0/5 when the node starts, 1/5 once it
        // completes.
        run.emplace(app, 5, static_cast<std::int64_t>(desktop.main));
        shell::WindowOptions overlay;
        overlay.label = "progress-overlay";
        ASSERT_TRUE(app.handle().create_window(overlay).ok());
        // Drops whatever setup recorded, so the exact list comparisons below see the node's own
        // effects.
        app.host().clear_records();
    }
    WorkflowNode capture(CaptureKind kind, std::string variable) {
        return CaptureNode{"cap", "Looking", std::move(kind), std::move(variable)};
    }
    Result<void, EngineError> execute(const WorkflowNode& n) { return execute_node(n, run->ctx); }
    // With the error_code argument a folder that cannot be opened gives an empty list instead of
    // an exception. Directory order is unspecified, so callers check that there is one file before
    // they use files[0].
    std::vector<fs::path> debug_files() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(appdata.dir / "kelm" / "debug", ec))
            out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(CaptureNodeTest, UiTreeIntoAVariable) {
    ASSERT_TRUE(execute(nodes::capture_node("perio-read-tree", "screen_tree", "Checking")).ok());
    const auto* text = context::get_variable(run->ctx, "screen_tree")->as_string();
    ASSERT_NE(text, nullptr);
    // The quotes are part of the search: Perio must stand as a complete quoted name, not as part
    // of a longer one.
    EXPECT_NE(text->find("\"Perio\""), std::string::npos);
    EXPECT_EQ(app.event_lines(),
              (Lines{"node_start perio-read-tree | Reading UI element tree... | 0/5",
                     "thinking Checking", "thinking Screen data captured",
                     "node_complete perio-read-tree | Reading UI element tree... | 1/5"}));
    // No window of the assistant was touched.
    EXPECT_TRUE(app.host().request_log().empty());
}

TEST_F(CaptureNodeTest, ScreenshotIntoAVariableWithADebugFile) {
    base::log::ScopedCapture logs;
    // Taken as a baseline so that sleeps during setup do not count towards the one second expected
    // of the capture. The time is virtual, so the test does not wait for it.
    const auto before = clock->total_slept();
    ASSERT_TRUE(execute(capture(CaptureKind::screenshot(), "screen")).ok());
    EXPECT_GE(clock->total_slept() - before, std::chrono::seconds(1));
    const auto* b64 = context::get_variable(run->ctx, "screen")->as_string();
    ASSERT_NE(b64, nullptr);
    auto png = base::base64_decode(*b64);
    // A PNG starts with an eight-byte signature whose second byte is 'P', so more than eight bytes
    // means there is data after it.
    ASSERT_TRUE(png && png->size() > 8);
    EXPECT_EQ((*png)[1], 'P');
    // Both windows leave the screen before the capture and come back in the same order, main
    // first.
    EXPECT_EQ(app.host().request_log(), (Lines{"main:minimize", "progress-overlay:hide",
                                               "main:unminimize", "progress-overlay:show"}));
    const auto files = debug_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].string();
    EXPECT_TRUE(name.starts_with("screenshot_screen_")) << name;
    // The time stamp varies, so the length stands in for it: 18 characters of prefix, 15 of stamp
    // and 4 of extension make 37.
    EXPECT_EQ(name.size(), std::string("screenshot_screen_20250303_140509.png").size());
    EXPECT_EQ(fs::file_size(appdata.dir / "kelm" / "debug" / files[0]), png->size());
    EXPECT_TRUE(logs.contains("[Screenshot] Captured " + std::to_string(b64->size()) +
                              " bytes of base64 for 'screen'"));
    EXPECT_TRUE(logs.contains("[Screenshot] Saved debug screenshot: "));
    EXPECT_EQ(app.event_lines()[0], "node_start cap | Taking a screenshot... | 0/5");
}

TEST_F(CaptureNodeTest, ScreenshotNamesStayInTheDebugFolder) {
    // Slashes become underscores while dots stay; without a separator the dots cannot climb out of
    // the folder.
    EXPECT_EQ(debug_screenshot_file_name("../../evil", "20250303_140509"),
              "screenshot_.._.._evil_20250303_140509.png");
    // The seven characters after y, the newline included, turn into seven underscores; the eighth
    // is the separator before the stamp.
    EXPECT_EQ(debug_screenshot_file_name("C:\\x:y*?\"<>|\n", "s"),
              "screenshot_C__x_y________s.png");
    ASSERT_TRUE(execute(capture(CaptureKind::screenshot(), "../../up")).ok());
    const auto files = debug_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].string().starts_with("screenshot_.._.._up_"));
    EXPECT_FALSE(fs::exists(appdata.dir / "up"));
}

TEST_F(CaptureNodeTest, AFailedScreenshotPutsTheWindowsBack) {
    // The fault strikes after the windows are out of the way, so the request list below proves
    // that the error path restores them too.
    desktop.sim->faults().add(Call::GetWindowRect, {.code = 5});
    auto r = execute(capture(CaptureKind::screenshot(), "screen"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), EngineError::Kind::CaptureFailed);
    EXPECT_TRUE(r.error().to_string().starts_with("Capture failed: Screen capture failed: "))
        << r.error().to_string();
    EXPECT_FALSE(context::get_variable(run->ctx, "screen"));
    EXPECT_EQ(app.host().request_log(), (Lines{"main:minimize", "progress-overlay:hide",
                                               "main:unminimize", "progress-overlay:show"}));
    EXPECT_TRUE(app.host().events_named("workflow:node_complete").empty());
}

TEST_F(CaptureNodeTest, ElementText) {
    ASSERT_TRUE(
        execute(capture(CaptureKind::element_text(ElementSelector::by_name("Perio")), "tab")).ok());
    EXPECT_EQ(*context::get_variable(run->ctx, "tab"), json::Value("Perio"));
    EXPECT_EQ(app.event_lines()[0], "node_start cap | Reading element text... | 0/5");

    // Runs in the same context as the successful read above; the error text quotes the selector,
    // not the variable.
    auto missing =
        execute(capture(CaptureKind::element_text(ElementSelector::by_name("Nope")), "tab"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "Capture failed: Element not found: name=\"Nope\"");
}

TEST_F(CaptureNodeTest, ReaderFailures) {
    desktop.sim->faults().add(Call::CoCreateInstance, {.code = 0x80040154});
    auto r = execute(nodes::capture_node("c", "tree", "Reading"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().to_string().starts_with(
        "Capture failed: UIA init failed: UI Automation error: Failed to create UIAutomation: "))
        << r.error().to_string();
}

}  // namespace
}  // namespace kelm::workflow::engine
