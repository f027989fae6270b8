/*
 * Checks that a Result holds either a value or an error, that the KELM_TRY macros pass an error up
 * to the caller, and that reading the wrong side ends the process. The small functions below form
 * the chain that the first test sends good and bad numbers through.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelm {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0)
        return err("not positive");
    return v;
}

Result<int> doubled(int v) {
    // On an error this returns from doubled at once: -1 gives "not positive" and the doubling
    // never runs, while 4 gives 8.
    KELM_TRY(int x, parse_positive(v));
    return x * 2;
}

Result<void> check(int v) {
    KELM_TRY_VOID(parse_positive(v));
    return {};
}

TEST(Result, CarriesValueOrErrorAndPropagates) {
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_EQ(doubled(-1).error(), "not positive");
    EXPECT_TRUE(check(1).ok());
    EXPECT_EQ(check(0).error(), "not positive");
}

TEST(Result, SameTypeOnBothSidesStaysDistinct) {
    Result<std::string, std::string> value = std::string("v");
    // With equal types only the err wrapper tells the sides apart.
    Result<std::string, std::string> error = err(std::string("e"));
    EXPECT_TRUE(value.ok());
    EXPECT_TRUE(error.is_err());
    EXPECT_EQ(error.error(), "e");
}

TEST(Result, MoveOnlyValuesAndMapErr) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(3);
    auto p = std::move(r).value();
    EXPECT_EQ(*p, 3);
    Result<int> e = err("x");
    auto mapped = std::move(e).map_err([](std::string s) { return s.size(); });
    EXPECT_EQ(mapped.error(), 1u);
}

// A release build too stops at the wrong side instead of reading what is not there.
TEST(ResultDeathTest, WrongSideStopsTheProcessInEveryBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Result<std::string> error = err("e");
    Result<std::string> value = std::string("v");
    Result<void> failed = err("e");
    Result<void> passed;
    EXPECT_DEATH((void)error.value(), "value\\(\\) of an error");
    EXPECT_DEATH((void)error->size(), "value\\(\\) of an error");
    // Each death statement runs in a child process, so this move leaves the parent's error
    // untouched.
    EXPECT_DEATH((void)std::move(error).value(), "value\\(\\) of an error");
    EXPECT_DEATH((void)value.error(), "error\\(\\) of a value");
    EXPECT_DEATH(failed.value(), "value\\(\\) of an error");
    EXPECT_DEATH((void)passed.error(), "error\\(\\) of a value");
}

}  // namespace
}  // namespace kelm
