#include <gtest/gtest.h>

#include "base/json/fixtures.hpp"

namespace kelm::base::json::fixture {
namespace {

template <typename T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    return r.ok() ? std::string("(ok)") : r.error().to_string();
}

template <typename T>
std::string value_error(std::string_view text) {
    auto v = parse(text);
    if (!v.ok())
        return "(bad fixture) " + v.error().to_string();
    auto r = from_value<T>(*v);
    return r.ok() ? std::string("(ok)") : r.error().to_string();
}

TEST(JsonDecode, PerioChartFromValue) {
    auto r = from_value<PerioLLMResponse>(*parse(R"({"sections":[{"jaw":"upper","type":"poc",
        "location":"buccal","measurements":[{"tooth":18,"values":[3,null,-12],
        "bleeding":["mesiobuccal"],"confidence":1}]}],"mobility":[{"jaw":"upper",
        "measurements":[{"tooth":11,"grade":2}]}],"missing_teeth":[28],"extra":{"a":[1]}})"));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->sections.size(), 1u);
    const auto& e = r->sections[0].measurements.at(0);
    EXPECT_EQ(e.tooth, 18);
    EXPECT_EQ(e.row.values[0], std::optional<std::int8_t>(3));
    EXPECT_EQ(e.row.values[1], std::nullopt);
    EXPECT_EQ(e.row.values[2], std::optional<std::int8_t>(-12));
    EXPECT_EQ(e.row.bleeding, std::vector<std::string>{"mesiobuccal"});
    EXPECT_TRUE(e.row.suppuration.empty());
    EXPECT_EQ(r->mobility.at(0).measurements.at(0).grade, 2);
    EXPECT_EQ(r->missing_teeth, std::vector<std::uint8_t>{28});
    EXPECT_TRUE(r->warnings.empty());
}

}  // namespace
}  // namespace kelm::base::json::fixture
