/*
 * Checks random version 4 UUIDs and the parser. Generated ids are examined as text, character by
 * character, and parsed back to the same value. The parser is then run over accepted spellings,
 * which must all print in one canonical form, and over near misses, which must be refused.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelm::base::uuid {
namespace {

TEST(Uuid, NewV4IsLowerCaseHyphenatedWithVersionAndVariantBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        auto id = Uuid::try_new_v4();
        ASSERT_TRUE(id.ok()) << id.error();
        const std::string text = id->to_string();
        ASSERT_EQ(text.size(), 36u);
        // Hyphens stand at 8, 13, 18 and 23, giving groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all. Upper-case hex would fail.
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(text[k], '-') << text;
            else
                ASSERT_TRUE((text[k] >= '0' && text[k] <= '9') ||
                            (text[k] >= 'a' && text[k] <= 'f'))
                    << text;
        }
        // The first digit of the third group holds the version.
        EXPECT_EQ(text[14], '4') << text;
        // The first digit of the fourth group starts with the variant bits 10, which leaves 8, 9,
        // a or b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(id->version(), 4);
        EXPECT_EQ(Uuid::parse(text), id.value());
        seen.insert(text);
    }
    // With 122 random bits in each id, a repeat among 500 points to a broken generator and not to
    // chance.
    EXPECT_EQ(seen.size(), 500u);
    EXPECT_NE(Uuid::new_v4(), Uuid::new_v4());
}

struct Parse {
    const char* text;
    const char* canonical;  // nullptr: refused
};

// Letter case is free in the digits but not in the "urn:uuid:" prefix. The form without hyphens is
// accepted only bare: inside braces or after the prefix it is refused, as is surrounding white
// space.
TEST(Uuid, ParsesTheUsualFormsAndNothingElse) {
    const Parse cases[] = {
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"67e55044-10B1-426f-9247-bb680e5fe0C8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"", nullptr},
        {"not a uuid", nullptr},
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8", nullptr},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8\n", nullptr},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", nullptr},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8a", nullptr},
        {"67e5504410b1-426f-9247-bb680e5fe0c8-", nullptr},
        {"67e55044_10b1_426f_9247_bb680e5fe0c8", nullptr},
        {"67e55044-10b1-426f-9247-bb680e5fe0cg", nullptr},
        {"{67e5504410b1426f9247bb680e5fe0c8}", nullptr},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8", nullptr},
        {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", nullptr},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", nullptr},
        {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", nullptr},
        {"+7e55044-10b1-426f-9247-bb680e5fe0c8", nullptr},
    };
    for (const auto& c : cases) {
        const auto id = Uuid::parse(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(id.has_value()) << c.text;
        } else {
            // Asserted, since the next line dereferences the result.
            ASSERT_TRUE(id.has_value()) << c.text;
            EXPECT_EQ(id->to_string(), c.canonical);
        }
    }
}

}  // namespace
}  // namespace kelm::base::uuid
