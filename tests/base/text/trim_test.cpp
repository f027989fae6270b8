/*
 * Checks trimming at both ends, at the start and at the end over a table of strings, then compares
 * is_white_space with Unicode's property list for every code point. The second test is skipped
 * where that list is not installed.
 */
#include "base/text/trim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

namespace kelm::base::text {
namespace {

struct Trim {
    const char* in;
    const char* both;
    const char* start;
    const char* end;
};

TEST(Trim, RemovesUnicodeWhiteSpaceAtEachEnd) {
    // White space is recognised as whole UTF-8 sequences: U+00A0 is the bytes C2 A0, so a lone A0
    // or a lone C2 is kept.
    const Trim cases[] = {
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t\n\v\f\r x \u0085\u00a0\u3000", "x", "x \u0085\u00a0\u3000", "\t\n\v\f\r x"},
        {"\u1680\u2000\u200a\u2028\u2029\u202f\u205fy\u2009", "y", "y\u2009",
         "\u1680\u2000\u200a\u2028\u2029\u202f\u205fy"},
        // Not white space: zero-width space, the Mongolian vowel separator, invalid bytes.
        {"\u200b x \u180e", "\u200b x \u180e", "\u200b x \u180e", "\u200b x \u180e"},
        {" \xff \xa0", "\xff \xa0", "\xff \xa0", " \xff \xa0"},
        {"\xc2 a", "\xc2 a", "\xc2 a", "\xc2 a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << c.in;
        EXPECT_EQ(trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    }
}

TEST(Trim, WhiteSpaceAgreesWithPropList) {
    std::ifstream file("/usr/share/unicode/PropList.txt");
    if (!file)
        GTEST_SKIP() << "PropList.txt not installed";
    std::set<char32_t> expected;
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("; White_Space") == std::string::npos)
            continue;
        // stoul stops at the first character that is not a hex digit, so "0009..000D" gives 9.
        const auto first = static_cast<char32_t>(std::stoul(line, nullptr, 16));
        const auto dots = line.find("..");
        // Dots count as a range only before the semicolon, since the remark at the end of a line
        // may hold dots too.
        const auto last =
            dots != std::string::npos && dots < line.find(';')
                ? static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16))
                : first;
        for (char32_t c = first; c <= last; ++c)
            expected.insert(c);
    }
    // An exact count, so a misread file fails here and not as a puzzling mismatch below.
    ASSERT_EQ(expected.size(), 25u);
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(is_white_space(c), expected.count(c) == 1) << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace kelm::base::text
