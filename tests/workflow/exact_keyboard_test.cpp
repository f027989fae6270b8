#include "workflow/exact_keyboard.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace kelm::workflow
