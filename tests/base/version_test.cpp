/*
 * Checks version parsing and ordering, mainly from a table file in the source tree. Each table
 * line either names two versions and their order or marks its first version as one the parser must
 * refuse. A fixed list of malformed strings follows.
 */
#include "base/version.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kelm::base {
namespace {

// The table the installer's downgrade check runs through too (scripts/test-installer).
TEST(Version, ComparesBySemanticOrder) {
    // The macro must be a string literal, as it is joined to the path at compile time.
    std::ifstream table(KELM_SOURCE_DIR "/tests/base/version_order.txt");
    ASSERT_TRUE(table) << "no version table";
    std::string line;
    int pairs = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream words(line);
        std::string a, order, b;
        // A refusal line needs a third word too, though its value is not used.
        ASSERT_TRUE(words >> a >> order >> b) << line;
        if (order == "!") {
            EXPECT_FALSE(parse_version(a).ok()) << line;
            ++pairs;
            continue;
        }
        // An order word other than "<" or "=" is taken as greater.
        const int expected = order == "<" ? -1 : (order == "=" ? 0 : 1);
        // Each pair is compared both ways round, so "<" must give a negative result and, swapped,
        // a positive one.
        for (int swapped = 0; swapped < 2; ++swapped) {
            auto x = parse_version(swapped ? b : a);
            auto y = parse_version(swapped ? a : b);
            ASSERT_TRUE(x.ok() && y.ok()) << line;
            const int c = compare_versions(*x, *y);
            // Reduces the result to -1, 0 or 1, because only its sign matters: 5 becomes 1 - 0 =
            // 1.
            EXPECT_EQ((c > 0) - (c < 0), swapped ? -expected : expected)
                << (swapped ? "swapped: " : "") << line;
        }
        ++pairs;
    }
    // Keeps an empty or truncated table from passing.
    EXPECT_GE(pairs, 20);
    auto v = parse_version("v1.2.3");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(compare_versions(*v, *parse_version("1.2.3")), 0);
    // Covers missing or empty parts, leading zeros, a second plus sign, and slashes, backslashes
    // or colons in the suffixes.
    for (const char* bad : {"",
                            "1",
                            "1.2",
                            "1.2.x",
                            "01.2.3",
                            "1.2.3-rc.01",
                            "1.2.3-",
                            "-1.2.3",
                            "1..3",
                            "1.2.3-../../x",
                            "1.2.3-a/b",
                            "1.2.3-a..b",
                            "1.2.3-a\\b",
                            "0.2.0+x/../../evil",
                            "1.2.3+",
                            "1.2.3+a..b",
                            "1.2.3+a\\b",
                            "1.2.3+a:b",
                            "1.2.3-rc+b/c",
                            "1.2.3+a+b"})
        EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

}  // namespace
}  // namespace kelm::base
