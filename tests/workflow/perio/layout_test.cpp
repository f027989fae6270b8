/*
 * Runs a table of JSON forms through the decoder of the layout argument and compares either the
 * layout or the exact error text. No layout at all is a valid result, apart from an error. A
 * repeated key is tried separately through the text decoder, and the names used for logging are
 * checked last.
 */
#include "workflow/perio/layout.hpp"

#include <gtest/gtest.h>

#include "base/json/decode.hpp"
#include "base/json/reader.hpp"

namespace kelm::workflow {
namespace {

namespace json = base::json;

// A field that is left out falls back to buccal, in the object and in the array form; the array
// gives the upper jaw first. Unknown keys are ignored. Values are matched by exact case and per
// jaw, so "lingual" is refused for the upper one.
TEST(PerioLayoutArgument, DecodesTheShellsForms) {
    using L = PerioJawLayout;
    struct Case {
        const char* text;  // null: the argument is absent
        std::optional<L> layout;
        // Null means that decoding must succeed, and layout is then compared; otherwise layout is
        // not looked at.
        const char* error;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, nullptr},
        {"null", std::nullopt, nullptr},
        {"{}", L{}, nullptr},
        {R"({"upperTop":"palatal"})", L{UpperJawLocation::Palatal, LowerJawLocation::Buccal},
         nullptr},
        {R"({"lowerTop":"lingual","other":1})",
         L{UpperJawLocation::Buccal, LowerJawLocation::Lingual}, nullptr},
        {R"(["palatal","lingual"])", L{UpperJawLocation::Palatal, LowerJawLocation::Lingual},
         nullptr},
        {R"(["palatal"])", L{UpperJawLocation::Palatal, LowerJawLocation::Buccal}, nullptr},
        {R"({"upperTop":"Palatal"})", std::nullopt,
         "unknown variant `Palatal`, expected `buccal` or `palatal`"},
        {R"({"upperTop":"lingual"})", std::nullopt,
         "unknown variant `lingual`, expected `buccal` or `palatal`"},
        {"\"buccal\"", std::nullopt,
         "invalid type: string \"buccal\", expected struct PerioJawLayout"},
        {"3", std::nullopt, "invalid type: integer `3`, expected struct PerioJawLayout"},
    };
    for (const auto& c : cases) {
        // Stays empty for an absent argument, so the decoder gets a null pointer there and a JSON
        // null in the next case. Both must give no layout.
        std::optional<json::Value> arg;
        if (c.text)
            arg = json::parse(c.text).value();
        auto r = decode_perio_layout_argument(arg ? &*arg : nullptr);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(r.ok()) << (c.text ? c.text : "absent") << ": " << r.error();
            EXPECT_EQ(r.value(), c.layout) << (c.text ? c.text : "absent");
        }
    }
    // From the argument's text a repeated key is refused too.
    EXPECT_FALSE(
        json::from_text<PerioJawLayout>(R"({"upperTop":"buccal","upperTop":"palatal"})").ok());
    EXPECT_EQ(log_name(UpperJawLocation::Palatal), "Palatal");
    EXPECT_EQ(log_name(LowerJawLocation::Lingual), "Lingual");
}

}  // namespace
}  // namespace kelm::workflow
