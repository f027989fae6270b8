/*
 * Checks Base64 coding in both directions on fixed pairs, and that malformed text gives no value.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace kelm::base {
namespace {

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
    // One, two and three bytes need two, one and no `=`. The last pair yields slashes.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), coded);
        auto back = base64_decode(coded);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

TEST(Base64, RefusesMalformedText) {
    // In order: missing padding, data after padding, too much padding, a foreign character,
    // leading padding.
    for (const char* bad : {"Zg", "Zg=a", "Z===", "Zm9v!A==", "=Zm9"})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kelm::base
