#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Under wine the process can hang in its exit path after the last test; once the results are
// written nothing is left to clean up, so the process ends at once.
class EndAfterResults : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), unit.Passed() ? 0 : 1);
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndAfterResults);
    return true;
}();

}  // namespace
