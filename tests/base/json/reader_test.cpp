/*
 * Feeds texts to parse and compares the exact outcome, so that values, messages and error
 * positions are all pinned. The outcome helper folds success and failure into one string, which
 * lets a table hold good and bad inputs side by side. Lines count from 1, and the column tells how
 * far reading got on that line, so an empty text fails at column 0. The later tests build large
 * texts to check that the depth limit and the memory budget stop reading early.
 */
#include "base/json/reader.hpp"

#include <gtest/gtest.h>

#include "base/json/decode.hpp"

namespace kelm::base::json {
namespace {

// What parse gives: "ok " and the compact rewrite, or the error text.
std::string outcome(std::string_view text) {
    auto r = parse(text);
    // The rewrite goes through the writer, so a row also depends on key sorting and number format:
    // 1E2 comes back as 100.0.
    return r.ok() ? "ok " + to_text(*r) : r.error().to_string();
}

struct Case {
    std::string_view input;
    std::string_view expected;
};

// The spelling of a number decides its kind: digits alone stay an integer as long as they fit 64
// bits, signed or unsigned, while a fraction or exponent makes a float. Range errors differ by
// direction: 1e-400 sinks to 0.0, but 1e400 is refused. A text that ends too soon is reported at
// its last byte, so "1." fails at column 2, and a wrong byte at its own column, as the x of "1.x"
// at 3.
TEST(JsonReader, ScalarsAndNumbers) {
    const Case cases[] = {
        {"null", "ok null"},
        {" \t\r\ntrue\n", "ok true"},
        {"0", "ok 0"},
        {"-12", "ok -12"},
        {"1.5", "ok 1.5"},
        {"1E2", "ok 100.0"},
        {"0.1e-2", "ok 0.001"},
        {"18446744073709551615", "ok 18446744073709551615"},
        {"-9223372036854775808", "ok -9223372036854775808"},
        // Beyond 64 bits: a float.
        {"18446744073709551616", "ok 1.8446744073709552e19"},
        {"-9223372036854775809", "ok -9.223372036854776e18"},
        {"123456789012345678901234567890", "ok 1.2345678901234568e29"},
        // -0 is the integer zero; with a fraction it keeps its sign.
        {"-0", "ok 0"},
        {"-0.0", "ok -0.0"},
        {"1e-400", "ok 0.0"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1ex", "invalid number at line 1 column 3"},
        {".5", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(JsonReader, StringsAndTheirHostileForms) {
    const Case cases[] = {
        {R"("\/\b\f\n\r\t\"\\")", R"(ok "/\b\f\n\r\t\"\\")"},
        {R"("\ud83d\ude00")", "ok \"\xf0\x9f\x98\x80\""},
        {R"("\u00e9\u0000")", "ok \"\xc3\xa9\\u0000\""},
        {"\"\xc3\xa9\"", "ok \"\xc3\xa9\""},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("a\x")", "invalid escape at line 1 column 4"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12g4")", "invalid escape at line 1 column 6"},
        // Lone surrogates never make it into a string.
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
         "column 0"},
        // Invalid UTF-8: a stray byte, an encoded surrogate, a cut sequence, an overlong form.
        {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\n\xff\"", "invalid unicode code point at line 1 column 4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(JsonReader, StructureErrorsNameWhereReadingStopped) {
    // Duplicate keys are accepted and the last value wins, so b ends as 3. A trailing comma is
    // reported at the closing bracket, not at the comma: [1,] fails at column 4. Columns restart
    // after a newline: in the row with tru], three spaces and three letters put the bracket at
    // column 7.
    const Case cases[] = {
        {R"({"b":1,"a":[true,{}],"b":3})", R"(ok {"a":[true,{}],"b":3})"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[1]\n\n  ,", "trailing characters at line 3 column 3"},
        {"\n\n  [1,\n   tru]", "expected ident at line 4 column 7"},
        // Strict JSON: no byte-order mark, no comments.
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"// c\n1", "expected value at line 1 column 1"},
        {"[1] // c", "trailing characters at line 1 column 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(JsonReader, NestingBeyond127LevelsFails) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok).ok());
    std::string mixed;
    // Arrays and objects share one depth count. A pair takes six bytes, so 63 pairs fill columns 1
    // to 378, level 127 opens at 379 and level 128, a brace, at 380.
    for (int i = 0; i < 128; ++i)
        mixed += i % 2 ? R"({"a":)" : "[";
    std::string objects;
    for (int i = 0; i < 127; ++i)
        objects += R"({"a":)";
    // The innermost object needs a value, or the text would fail for a reason other than depth.
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(objects).ok());
    EXPECT_EQ(outcome(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    // A hostile depth fails the same way, without exhausting the stack.
    EXPECT_EQ(outcome(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(outcome(mixed), "recursion limit exceeded at line 1 column 380");
}

// Texts of about `bytes` bytes, dense in values or not.
std::string many_ones(std::size_t bytes) {
    // This gives one value for two bytes of text. The closing bracket comes on top of the wanted
    // size, so 100000 yields 100001 bytes holding 50000 ones.
    std::string t = "[1";
    while (t.size() < bytes)
        t += ",1";
    return t + "]";
}
std::string many_members(std::size_t bytes) {
    std::string t = "{";
    // The running number keeps the keys distinct; repeated keys would replace each other and hold
    // little memory.
    for (std::size_t i = 0; t.size() < bytes; ++i)
        t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[1]";
    return t + "}";
}
std::string one_long_text(std::size_t bytes) {
    // About as long as the other two texts, yet its list has just two values, so the memory held
    // stays close to the size of the text.
    return "[\"" + std::string(bytes, 'a') + "\",\"" + std::string(40, 'b') + "\"]";
}

TEST(JsonReader, ABudgetRefusesATextWhoseValuesWouldHoldMoreThanItAllowsBeforeTheyAreHeld) {
    constexpr std::size_t kBytes = 100000;
    // Four bytes of memory for a byte of text, with no floor. Even [true] is refused under it: its
    // 6 bytes allow 24, less than its values take.
    const Budget four_times{4, 0};
    // A floor above what any of these texts needs.
    const Budget floored{4, 16u << 20};
    struct Text {
        const char* name;
        std::string text;
        bool within_four_times;
    } texts[] = {
        {"many ones", many_ones(kBytes), false},
        {"many members", many_members(kBytes), false},
        {"one long text", one_long_text(kBytes), true},
        {"one value", "[true]", false},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        auto unbounded = parse(t.text);
        ASSERT_TRUE(unbounded.ok()) << unbounded.error().to_string();
        auto within_floor = parse(t.text, floored);
        ASSERT_TRUE(within_floor.ok()) << within_floor.error().to_string();
        EXPECT_EQ(*within_floor, *unbounded);

        auto bounded = parse(t.text, four_times);
        // Typed decoding takes the same budget and has to refuse with the same message and
        // position as parse.
        auto typed = from_text<Value>(t.text, four_times);
        if (t.within_four_times) {
            ASSERT_TRUE(bounded.ok()) << bounded.error().to_string();
            EXPECT_EQ(*bounded, *unbounded);
            ASSERT_TRUE(typed.ok()) << typed.error().to_string();
            continue;
        }
        ASSERT_FALSE(bounded.ok());
        EXPECT_EQ(bounded.error().message, "too many values: reading them would take more than " +
                                               std::to_string(4 * t.text.size()) +
                                               " bytes of memory for " +
                                               std::to_string(t.text.size()) + " bytes of text");
        EXPECT_EQ(bounded.error().line, 1u);
        // Reading stopped long before the end: the memory was never taken.
        if (t.text.size() > 1000) {
            // These texts have no newline, so the column is the offset in the whole text and must
            // lie in its first quarter. The size test leaves out [true], where 6 / 4 is 1 and no
            // column could be smaller.
            EXPECT_LT(bounded.error().column, t.text.size() / 4);
        }
        ASSERT_FALSE(typed.ok());
        EXPECT_EQ(typed.error().to_string(), bounded.error().to_string());
    }
}

}  // namespace
}  // namespace kelm::base::json
