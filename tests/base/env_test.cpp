/*
 * Variables go into the real process environment and are read back, which shows what names and
 * values are accepted and how absent, empty and undecodable values differ. The tests remove what
 * they store, as the environment outlives them.
 */
#include "base/env.hpp"

#include <gtest/gtest.h>

namespace kelm::base::env {
namespace {

TEST(Env, SetGetUnsetRoundTripInUtf8) {
    const char* name = "KELM_TEST_ENV_ROUND_TRIP";
    ASSERT_TRUE(set(name, "caf\xc3\xa9 \xf0\x9f\xa6\xb7"));
    EXPECT_EQ(get(name), "caf\xc3\xa9 \xf0\x9f\xa6\xb7");
    EXPECT_TRUE(is_set_nonempty(name));
    ASSERT_TRUE(unset(name));
    EXPECT_EQ(get(name), std::nullopt);
    EXPECT_FALSE(is_set_nonempty(name));
}

TEST(Env, NamesThatCannotBeStoredAreRefused) {
    EXPECT_FALSE(set("", "x"));
    EXPECT_FALSE(set("A=B", "x"));
    // The explicit length keeps the zero byte in the view; built from the pointer alone, it would
    // be the acceptable name A.
    EXPECT_FALSE(set(std::string_view("A\0B", 3), "x"));
    EXPECT_FALSE(set("KELM_TEST_ENV_NUL", std::string_view("a\0b", 3)));
    EXPECT_EQ(get(""), std::nullopt);
    EXPECT_EQ(get("A=B"), std::nullopt);
}

#ifndef _WIN32
TEST(Env, InvalidUtf8ReadsAsAbsentButCountsAsSet) {
    // Calls setenv directly to plant raw bytes; 0xff occurs in no valid UTF-8 text.
    ASSERT_EQ(::setenv("KELM_TEST_ENV_BAD", "\xff\xfe", 1), 0);
    EXPECT_EQ(get("KELM_TEST_ENV_BAD"), std::nullopt);
    EXPECT_TRUE(is_set_nonempty("KELM_TEST_ENV_BAD"));
    ::unsetenv("KELM_TEST_ENV_BAD");
}

TEST(Env, EmptyValueIsPresent) {
    ASSERT_TRUE(set("KELM_TEST_ENV_EMPTY", ""));
    EXPECT_EQ(get("KELM_TEST_ENV_EMPTY"), "");
    EXPECT_FALSE(is_set_nonempty("KELM_TEST_ENV_EMPTY"));
    unset("KELM_TEST_ENV_EMPTY");
}
#endif

}  // namespace
}  // namespace kelm::base::env
