#include "workflow/exact_keyboard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace kelm::workflow {
namespace {

ExactKeyboard::TypingRun run(const char* id, bool cancelled = false) {
    return {id, "Perio Charting", std::make_shared<std::atomic<bool>>(cancelled)};
}

TEST(ExactKeyboard, OneHolderAtATimeAndTheRefusalNamesIt) {
    const ExactKeyboard keyboard;
    const ExactKeyboard copy = keyboard;  // copies share the claim
    ASSERT_TRUE(keyboard.claim_for_run(run("run-1")).ok());
    EXPECT_EQ(copy.claim_for_run(run("run-2")).error(),
              "A perio chart is already being typed into EXACT by the run \"Perio Charting\" "
              "(run-1); wait for it to end, or cancel it, before starting another");
    EXPECT_EQ(copy.claim_for_agent_task("type hello").error(),
              "EXACT's keyboard is in use: the run \"Perio Charting\" (run-1) is typing a perio "
              "chart into EXACT; wait for it to end, or cancel it, before starting an agent task");
    // Only the holder frees the claim.
    copy.release_run("run-2");
    EXPECT_FALSE(keyboard.claim_for_run(run("run-3")).ok());
    copy.release_run("run-1");

    auto first = keyboard.claim_for_agent_task("type hello");
    auto second = keyboard.claim_for_agent_task("save");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(copy.claim_for_run(run("run-4")).error(),
              "An agent task is using the keyboard and mouse (\"type hello\"); stop it or wait for "
              "it to end before typing into EXACT");
    keyboard.release_agent_task(*first);
    EXPECT_FALSE(copy.claim_for_run(run("run-4")).ok());  // the second task still types
    keyboard.release_agent_task(*second);
    EXPECT_TRUE(copy.claim_for_run(run("run-4")).ok());
}

TEST(ExactKeyboard, ARunWindingDownAfterACancelIsSaidToBeStopping) {
    const ExactKeyboard keyboard;
    auto holder = run("run-1");
    ASSERT_TRUE(keyboard.claim_for_run(holder).ok());
    holder.cancelled->store(true);
    EXPECT_EQ(keyboard.claim_for_run(run("run-2")).error(),
              "The perio chart run \"Perio Charting\" (run-1) was cancelled and is still "
              "stopping; start again once it has ended");
    EXPECT_EQ(keyboard.claim_for_agent_task("t").error(),
              "EXACT's keyboard is in use: the run \"Perio Charting\" (run-1) was cancelled and "
              "is still stopping; start the task once it has ended");
}

// A moment's act on EXACT (bringing it to the front) runs only while nobody holds the keyboard,
// refused otherwise with the very text a chart start gets, and takes no claim of its own.
TEST(ExactKeyboard, AnActOnEXACTRunsOnlyWhileNobodyHoldsTheKeyboard) {
    const ExactKeyboard keyboard;
    int acts = 0;
    const auto act = [&] { ++acts; };
    ASSERT_TRUE(keyboard.claim_for_run(run("run-1")).ok());
    EXPECT_EQ(keyboard.act_unclaimed(act).error(), keyboard.claim_for_run(run("run-2")).error());
    keyboard.release_run("run-1");
    const auto task = keyboard.claim_for_agent_task("type hello");
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(keyboard.act_unclaimed(act).error(), keyboard.claim_for_run(run("run-2")).error());
    keyboard.release_agent_task(*task);
    EXPECT_EQ(acts, 0);
    EXPECT_TRUE(keyboard.act_unclaimed(act).ok());
    EXPECT_EQ(acts, 1);
    EXPECT_TRUE(keyboard.claim_for_run(run("run-3")).ok());
}

// A chart start that finds the keyboard held only by stopped tasks waits for them to let go, and
// is refused, naming the task as stopping, when one has not let go within the bound.
TEST(ExactKeyboard, AChartStartWaitsForAStoppedTaskToLetGo) {
    const ExactKeyboard keyboard;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const auto is_stopped = [stopped] { return stopped->load(); };

    auto task = keyboard.claim_for_agent_task("look at EXACT", is_stopped);
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(keyboard.claim_for_run(run("run-1")).error(),
              "An agent task is using the keyboard and mouse (\"look at EXACT\"); stop it or "
              "wait for it to end before typing into EXACT");
    stopped->store(true);
    auto start =
        std::async(std::launch::async, [&] { return keyboard.claim_for_run(run("run-2")); });
    keyboard.release_agent_task(*task);
    EXPECT_TRUE(start.get().ok());
    keyboard.release_run("run-2");

    // Stopped, and still holding on past the bound; beside it a task that acts is the one named.
    stopped->store(false);
    auto stuck = keyboard.claim_for_agent_task("type in EXACT", is_stopped);
    ASSERT_TRUE(stuck.ok());
    stopped->store(true);
    EXPECT_EQ(keyboard.claim_for_run(run("run-3")).error(),
              "The agent task \"type in EXACT\" was stopped and is still stopping; start the "
              "chart once it has ended");
    auto acting = keyboard.claim_for_agent_task("save");
    ASSERT_TRUE(acting.ok());
    EXPECT_EQ(keyboard.claim_for_run(run("run-4")).error(),
              "An agent task is using the keyboard and mouse (\"save\"); stop it or wait for it "
              "to end before typing into EXACT");
    keyboard.release_agent_task(*acting);
    keyboard.release_agent_task(*stuck);
    EXPECT_TRUE(keyboard.claim_for_run(run("run-5")).ok());
}

}  // namespace
}  // namespace kelm::workflow
