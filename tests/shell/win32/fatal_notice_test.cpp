// The fatal notice's box on the real message box of the system (under wine in the test run).
#include <windows.h>

#include <gtest/gtest.h>

#include "base/log/log.hpp"
#include "shell/fatal.hpp"

namespace kelm::shell {
namespace {

// A quit already queued on the thread ends the box before it can be read; it is taken back
// after, so that nothing else in the test program sees it.
struct QueuedQuit {
    QueuedQuit() { PostQuitMessage(0); }
    ~QueuedQuit() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
};

TEST(FatalNoticeWin32, ABoxThatEndsUnreadIsNeverTakenForADecline) {
    base::log::ScopedCapture log;
    {
        QueuedQuit quit;
        EXPECT_EQ(ask_fatal_question("Open the download page?"), std::nullopt);
        report_fatal_offering("Kelm cannot run: test", "Open the download page?",
                              "https://download.example.invalid/");
    }
    EXPECT_FALSE(log.contains("declined")) << testing::PrintToString(log.messages());
    EXPECT_TRUE(
        log.contains("https://download.example.invalid/ not opened: the question was not "
                     "answered"));
    EXPECT_TRUE(log.contains("the message box could not be shown, or ended unread"));
}

}  // namespace
}  // namespace kelm::shell
