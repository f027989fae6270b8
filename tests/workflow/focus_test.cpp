/*
 * Runs focus_target_window against a simulated desktop and checks the foreground window, the show
 * state, the time slept and the log. The fixture gives the target process a main window and puts
 * an unrelated window in front, so a target window found in front afterwards was moved there by
 * the call. Tests add, hide or destroy windows before calling focus().
 */
#include <gtest/gtest.h>

#include "base/log/log.hpp"
#include "platform/sim_fixture.hpp"
#include "workflow/engine.hpp"

namespace kelm::workflow::engine {
namespace {

using platform::sim::ShowState;
using platform::sim::WindowSpec;

class FocusTest : public kelm::testing::SimTest {
  protected:
    void SetUp() override {
        exact_pid_ = sim().add_process(u"Exact.exe");
        main_ = sim().create_window({.title = u"EXACT", .process_id = exact_pid_});
        other_ = window(u"Kelm");
        sim().activate(other_);
    }
    // The popup has main_ as its owner, which is what ties it to the target window.
    platform::Hwnd popup(bool visible = true) {
        return sim().create_window({.title = u"Add Perio Chart",
                                    .rect = {300, 200, 800, 600},
                                    .process_id = exact_pid_,
                                    .owner = main_,
                                    .visible = visible});
    }
    Result<void, EngineError> focus() {
        return focus_target_window(static_cast<std::int64_t>(main_));
    }
    platform::Dword exact_pid_ = 0;
    platform::Hwnd main_ = 0;
    platform::Hwnd other_ = 0;
};

TEST_F(FocusTest, TheMainWindowAloneIsMaximizedAndBroughtForward) {
    base::log::ScopedCapture logs;
    const auto before = slept_ms();
    ASSERT_TRUE(focus().ok());
    EXPECT_EQ(sim().foreground(), main_);
    EXPECT_EQ(sim().show_state(main_), ShowState::Maximized);
    EXPECT_EQ(slept_ms() - before, 200u);
    EXPECT_TRUE(
        logs.contains(fmt::format("[Focus] Attempting to focus target app, main hwnd={}", main_)));
    EXPECT_TRUE(logs.contains("[Focus] No active popup, maximizing main window HWND(0x"));
    EXPECT_TRUE(logs.contains(") returned: BOOL(1)"));
    for (const auto& r : logs.records())
        EXPECT_EQ(r.target, "kelm_lib::workflow::engine");
}

TEST_F(FocusTest, AnOpenDialogIsRestoredAndBroughtForwardInstead) {
    const auto dialog = popup(true);
    // Activating the dialog first makes it main_'s last active popup; activating other_ afterwards
    // takes the foreground away without undoing that.
    sim().activate(dialog);
    sim().activate(other_);
    ASSERT_TRUE(focus().ok());
    EXPECT_EQ(sim().foreground(), dialog);
    EXPECT_EQ(sim().show_state(dialog), ShowState::Normal);
    EXPECT_NE(sim().show_state(main_), ShowState::Maximized);
}

TEST_F(FocusTest, AHiddenPopupFallsBackToTheMainWindow) {
    const auto dialog = popup(true);
    // The dialog has to be active before it is hidden, or main_ would have no popup to find and
    // the fallback line would not be logged.
    sim().activate(dialog);
    sim().show_window(dialog, platform::sw::Hide);
    sim().activate(other_);
    base::log::ScopedCapture logs;
    ASSERT_TRUE(focus().ok());
    EXPECT_TRUE(logs.contains("[Focus] Popup not visible, falling back to main window"));
    EXPECT_EQ(sim().show_state(main_), ShowState::Maximized);
    EXPECT_EQ(sim().foreground(), main_);
}

TEST_F(FocusTest, AGoneWindowStillSucceeds) {
    // main_ still holds the old handle, so the call runs its course, 200 ms pause included, on a
    // window that is gone.
    sim().destroy_window(main_);
    const auto before = slept_ms();
    EXPECT_TRUE(focus().ok());
    EXPECT_EQ(slept_ms() - before, 200u);
}

}  // namespace
}  // namespace kelm::workflow::engine
