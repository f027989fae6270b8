#include "base/log/filter.hpp"

#include <gtest/gtest.h>

namespace kelm::base::log {
namespace {

struct Case {
    const char* directives;
    const char* target;
    Level level;
    bool enabled;
};

TEST(LogFilter, DirectivesDecideWhatPasses) {
    const Case cases[] = {
        // The default: info everywhere, debug for every target beginning with "kelm".
        {"info,kelm=debug", "kelm_lib::workflow::engine", Level::Debug, true},
        {"info,kelm=debug", "kelm_lib", Level::Trace, false},
        {"info,kelm=debug", "hyper::client", Level::Info, true},
        {"info,kelm=debug", "hyper::client", Level::Debug, false},
        {"info,kelm=debug", "kel", Level::Debug, false},
        // A bare level alone.
        {"warn", "kelm_lib", Level::Info, false},
        {"warn", "kelm_lib", Level::Warn, true},
        {"warn", "kelm_lib", Level::Error, true},
        // Longest prefix wins, whatever the order of the directives.
        {"kelm=trace,kelm_lib::workflow=warn", "kelm_lib::workflow::engine", Level::Info, false},
        {"kelm_lib::workflow=warn,kelm=trace", "kelm_lib::workflow::engine", Level::Info, false},
        {"kelm_lib::workflow=warn,kelm=trace", "kelm_lib::llm", Level::Trace, true},
        // off silences a subtree.
        {"info,kelm_lib::llm=off", "kelm_lib::llm::providers", Level::Error, false},
        {"info,kelm_lib::llm=off", "kelm_lib::workflow", Level::Info, true},
        // Without a bare level, other targets keep their errors only.
        {"kelm=debug", "other", Level::Warn, false},
        {"kelm=debug", "other", Level::Error, true},
        {"", "kelm_lib", Level::Error, true},
        {"", "kelm_lib", Level::Warn, false},
        // Levels in any case and blanks around the parts; targets are compared exactly.
        {" INFO , kelm_lib = Debug ", "kelm_lib::commands", Level::Debug, true},
        {"info,Kelm=debug", "kelm_lib", Level::Debug, false},
        // A later directive replaces an earlier one.
        {"info,warn", "x", Level::Info, false},
        {"kelm=debug,kelm=error", "kelm_lib", Level::Warn, false},
        // Bad directives are skipped and the others apply.
        {"warn,kelm=loud", "kelm_lib", Level::Info, false},
        {"debug,verbose", "x", Level::Debug, true},
        {"info,,kelm=debug,", "kelm_lib", Level::Debug, true},
    };
    for (const auto& c : cases) {
        auto parsed = Filter::parse(c.directives);
        EXPECT_EQ(parsed.filter.enabled(c.target, c.level), c.enabled)
            << '"' << c.directives << "\" " << c.target << ' ' << level_name(c.level);
    }
}

TEST(LogFilter, BadDirectivesAreReportedByName) {
    struct Bad {
        const char* directives;
        const char* named;
    };
    const Bad cases[] = {
        {"info,kelm=loud", "`kelm=loud`"},
        {"verbose", "`verbose`"},
        {"=debug", "`=debug`"},
        {"a=b=c", "`a=b=c`"},
        {"kelm=", "`kelm=`"},
        {"info,kelm_lib::llm", "`kelm_lib::llm`"},
    };
    for (const auto& c : cases) {
        auto parsed = Filter::parse(c.directives);
        ASSERT_EQ(parsed.problems.size(), 1u) << c.directives;
        EXPECT_NE(parsed.problems[0].find(c.named), std::string::npos) << parsed.problems[0];
        EXPECT_EQ(parsed.problems[0].rfind("ignoring log filter directive ", 0), 0u);
    }
    EXPECT_TRUE(Filter::parse("info,,kelm=debug, ").problems.empty());
    EXPECT_TRUE(Filter::parse(DEFAULT_LOG_FILTER).problems.empty());
}

TEST(LogFilter, MaxLevelOfATarget) {
    auto f = Filter::parse("info,kelm=debug,kelm_lib::llm=off").filter;
    EXPECT_EQ(f.max_level("kelm_lib"), static_cast<int>(Level::Debug));
    EXPECT_EQ(f.max_level("kelm_lib::llm::providers::google"), 0);
    EXPECT_EQ(f.max_level("tao"), static_cast<int>(Level::Info));
}

}  // namespace
}  // namespace kelm::base::log
