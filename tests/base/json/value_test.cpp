/*
 * Checks the JSON value in memory, apart from parsing and writing: object order, number kinds, and
 * access by key or index. Other tests lean on these rules, since sorted keys and number kinds
 * decide both equality and the written text. Lookups that find nothing give null or an empty
 * optional instead of failing.
 */
#include "base/json/value.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kelm::base::json {
namespace {

TEST(JsonValue, ObjectKeysStayInByteOrderAndLastWriteWins) {
    // The key a is given twice and keeps y, so four keys remain. Adding c and 0 and erasing B
    // leaves five.
    Object o{{"b", 1}, {"a", "x"}, {"\xc3\xa9", true}, {"B", nullptr}, {"a", "y"}};
    std::vector<std::string> keys;
    for (const auto& [k, v] : o)
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
    EXPECT_EQ(o["a"], Value("y"));

    o.insert_or_assign("c", 3);
    o["0"] = Array{1, 2};
    EXPECT_EQ(o.begin()->first, "0");
    EXPECT_TRUE(o.erase("B"));
    EXPECT_FALSE(o.erase("B"));
    EXPECT_EQ(o.size(), 5u);
}

TEST(JsonValue, IntegersAreKeptApartFromFloats) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_EQ(Value(1), Value(1u));
    EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint8_t{5}));
    EXPECT_EQ(Value(0.5f), Value(0.5));
    EXPECT_TRUE(Value(0.8f).is_f32());

    Value big(std::numeric_limits<std::uint64_t>::max());
    // 2^64 - 1 does not fit a signed 64-bit integer, so as_i64 comes back empty instead of
    // wrapping.
    EXPECT_TRUE(big.is_u64());
    EXPECT_FALSE(big.is_i64());
    EXPECT_FALSE(big.as_i64());
    Value neg(-3);
    EXPECT_EQ(neg.as_i64(), -3);
    EXPECT_FALSE(neg.as_u64());
    EXPECT_EQ(neg.as_f64(), -3.0);
    EXPECT_EQ(neg.kind(), Kind::Integer);
    EXPECT_FALSE(Value("3").as_f64());
}

TEST(JsonValue, AccessorsOnMissingOrWrongKinds) {
    const Value v = Object{{"list", Array{1, "two", Object{{"k", false}}}}, {"n", nullptr}};
    EXPECT_EQ(v["list"][1], Value("two"));
    EXPECT_EQ(v["list"][2]["k"].as_bool(), false);
    EXPECT_TRUE(v["missing"]["deeper"][7].is_null());
    EXPECT_TRUE(v["n"].is_null());
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_NE(v.find("n"), nullptr);
    EXPECT_EQ(Value(3).find("x"), nullptr);
    EXPECT_EQ(v.size(), 2u);

    Value built;
    // On a non-const Value, operator[] turns null into an object and adds missing keys. On the
    // const v above, such a chain just gives null.
    built["a"]["b"] = 1;
    EXPECT_EQ(built, (Value(Object{{"a", Object{{"b", 1}}}})));
    EXPECT_EQ(Value(std::optional<int>()), Value());
    EXPECT_EQ(Value(std::optional<int>(4)), Value(4));
}

}  // namespace
}  // namespace kelm::base::json
