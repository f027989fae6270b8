/*
 * Checks conversion between UTF-16 and UTF-8, and how ill-formed input is replaced by U+FFFD or
 * refused.
 */
#include "base/text/utf.hpp"

#include <gtest/gtest.h>

namespace kelm::base::text {
namespace {

TEST(Utf, Utf16ToUtf8ReplacesLoneSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u"Patient: M\u00fcller"), "Patient: M\xc3\xbcller");
    EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone_high),
              "a\xef\xbf\xbd"
              "b");
    const char16_t lone_low[] = {0xDC00, 0};
    EXPECT_EQ(utf16_to_utf8(lone_low), "\xef\xbf\xbd");
}

TEST(Utf, Utf8ToUtf16AndSanitize) {
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80x"), u"\U0001F600x");
    EXPECT_EQ(utf8_to_utf16("a\xff"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(sanitize_utf8("ok \xc3\xbc"), "ok \xc3\xbc");
    // These bytes would encode the surrogate U+D800. No valid sequence starts with ED A0, so each
    // byte is replaced on its own.
    EXPECT_EQ(sanitize_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    // A truncated but so far valid sequence gets one replacement for both bytes.
    EXPECT_EQ(sanitize_utf8("\xe2\x82"), "\xef\xbf\xbd");
    // An overlong encoding of "/".
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
    EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));
}

}  // namespace
}  // namespace kelm::base::text
