/*
 * Checks cutting UTF-8 text to a limit without splitting a character, first with the limit in
 * bytes, then in characters. Both tests share one row type, so the meaning of its limit depends on
 * the test.
 */
#include "base/text/preview.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelm::base::text {
namespace {

struct Cut {
    std::string text;
    std::size_t limit;
    std::string expected;
};

TEST(Preview, CutsAtCharacterBoundaryAtOrBelowTheByteCount) {
    // For the 199 x's, the two-byte character fills bytes 199 and 200, so a cut at 200 would split
    // it and moves back to 199. With 198 x's it ends exactly at 200 and stays.
    const Cut cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"", 4, ""},
        {"a\u00e9", 2, "a"},
        {"a\u00e9", 3, "a\u00e9"},
        {"\u20acuro", 2, ""},
        {"\u20acuro", 3, "\u20ac"},
        {"\U0001f600x", 3, ""},
        {"\U0001f600x", 4, "\U0001f600"},
        {"a\xff"
         "b",
         2, "a\xff"},
        {"a\xe2\x82"
         "b",
         2, "a"},
        // A long text whose byte 200 falls inside a two-byte character.
        {std::string(199, 'x') + "\u00fc" + std::string(50, 'y'), 200, std::string(199, 'x')},
        {std::string(198, 'x') + "\u00fc" + std::string(50, 'y'), 200,
         std::string(198, 'x') + "\u00fc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview(c.text, c.limit), c.expected) << c.text << " @" << c.limit;
        EXPECT_EQ(floor_char_boundary(c.text, c.limit), c.expected.size());
    }
}

// An invalid byte counts as one character: "a\xff" already uses up a limit of 2.
TEST(Preview, FirstCharsCountsScalarValuesNotBytes) {
    const Cut cases[] = {
        {"\u65e5\u672c\u8a9e", 2, "\u65e5\u672c"},
        {"abc", 10, "abc"},
        {"", 3, ""},
        {"abc", 0, ""},
        {"\U0001f600\u00e9a", 2, "\U0001f600\u00e9"},
        {"a\xff"
         "bc",
         2, "a\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_chars(c.text, c.limit), c.expected) << c.text;
}

}  // namespace
}  // namespace kelm::base::text
