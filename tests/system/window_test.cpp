/*
 * Runs the window search, focus, listing and wait functions against a simulated desktop and
 * compares handles, window state, log lines and error texts. Z-order matters throughout: a new
 * window goes to the front, and searches and lists run from front to back. Waiting is measured as
 * the total time slept on the fixture's clock, which is reset between two waits so that each total
 * stands alone.
 */
#include "system/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::system::window {
namespace {

using platform::sim::ShowState;

class WindowTest : public testing::SimTest {};

TEST_F(WindowTest, FindsTheFirstVisibleTitleContainingTheText) {
    const auto notepad = window(u"notes.txt - Notepad");
    window(u"Hidden Notepad");
    // The hidden window is in front of the other, so only the visibility check keeps it from being
    // found first.
    sim().show_window(sim().z_order().front(), platform::sw::Hide);
    EXPECT_EQ(*find_window_by_title("NOTEPAD"), notepad);
    // The empty text matches the first visible window with a title.
    const auto top = window(u"Top");
    EXPECT_EQ(*find_window_by_title(""), top);
    const auto praxis = window(u"Praxis \u00c4rzte");
    EXPECT_EQ(*find_window_by_title("\u00e4RZTE"), praxis);
    EXPECT_EQ(find_window_by_title("Word").error().to_string(),
              "System error: No window found containing: Word");
}

TEST_F(WindowTest, FocusRestoresRaisesAndLogs) {
    const auto w = window(u"Editor");
    window(u"Other");
    sim().show_window(w, platform::sw::Minimize);
    base::log::ScopedCapture log;
    EXPECT_EQ(*focus_window_by_title("edit"), w);
    EXPECT_EQ(sim().show_state(w), ShowState::Normal);
    EXPECT_EQ(sim().foreground(), w);
    EXPECT_EQ(sim().z_order().front(), w);
    EXPECT_THAT(log.messages(),
                ::testing::ElementsAre("Focusing window containing: edit",
                                       fmt::format("Focused window: HWND(0x{:x})", w)));
    // A handle that is gone is no failure.
    focus_window(0xBAD0);
    EXPECT_EQ(focus_window_by_title("Nothing").error().to_string(),
              "System error: No window found containing: Nothing");
}

TEST_F(WindowTest, TitleListLeavesOutTheDesktop) {
    const auto a = window(u"Program Manager 2");
    window(u"Program Manager");
    window(u"");
    const auto b = window(u"Mail");
    EXPECT_THAT(list_window_titles(), ::testing::ElementsAre(WindowTitle{b, "Mail"},
                                                             WindowTitle{a, "Program Manager 2"}));
    // A failed enumeration gives an empty list, not an error.
    sim().faults().add(platform::sim::Call::EnumWindows, {.code = 5});
    EXPECT_TRUE(list_window_titles().empty());
}

TEST_F(WindowTest, WaitPollsEveryQuarterSecond) {
    // Tries fall at 0, 250, 500 and 750 ms, so a window made at 600 ms is first seen at 750.
    sim().schedule(base::clock().now() + std::chrono::milliseconds(600),
                   [](platform::sim::SimDesktop& d) { d.create_window({.title = u"Late"}); });
    auto found = wait_for_window("late", 10'000);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(slept_ms(), 750u);  // found on the fourth try

    clock_->reset_total();
    EXPECT_EQ(wait_for_window("never", 1000).error().to_string(),
              "System error: Timeout waiting for window: never");
    // The time-out must be exceeded, not just reached: at 1000 ms the wait still pauses once more
    // and ends at 1250.
    EXPECT_EQ(slept_ms(), 1250u);
    // With no time-out and a clock that did not move, one more try follows a pause.
    clock_->reset_total();
    EXPECT_FALSE(wait_for_window("never", 0).ok());
    EXPECT_EQ(slept_ms(), 250u);
}

}  // namespace
}  // namespace kelm::system::window
