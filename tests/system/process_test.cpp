#include "system/process.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/log/log.hpp"
#include "platform/command_line.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::system::process {
namespace {

using platform::sim::LaunchRecord;

TEST(AppAliases, Table) {
    struct Case {
        const char* name;
        std::optional<std::string> exe;
    };
    const Case cases[] = {
        {"Microsoft Word", "winword"},
        {" word", std::nullopt},
        {"VS Code", "code"},
        {"notepad++", "notepad++"},
        {"Snipping Tool", "snippingtool"},
        {"calculator ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_app_alias(c.name), c.exe) << c.name;
    std::set<std::string_view> names, exes;
    for (const auto& a : APP_ALIASES) {
        names.insert(a.name);
        exes.insert(a.executable);
    }
    EXPECT_EQ(names.size(), 40u);
    EXPECT_EQ(exes.size(), 24u);
}

class ProcessTest : public testing::SimTest {};

TEST_F(ProcessTest, LaunchesThroughTheShellFirst) {
    sim().register_program(u"calc", [](const auto&) { return platform::sim::ProgramResult{}; });
    base::log::ScopedCapture log;
    ASSERT_TRUE(launch_application("calculator", "calc", std::nullopt).ok());
    const auto l = sim().launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].via, LaunchRecord::Via::ShellExecute);
    EXPECT_EQ(l[0].verb, u"open");
    EXPECT_EQ(l[0].command_line, u"calc");
    EXPECT_EQ(l[0].parameters, u"");
    EXPECT_EQ(l[0].show, 1);
    EXPECT_TRUE(log.contains("Launching application: calculator (exe: calc)"));
    EXPECT_TRUE(log.contains("Launched calculator via ShellExecute"));
}

TEST_F(ProcessTest, FallsBackToAChildProcessWithSplitArguments) {
    std::vector<std::u16string> argv;
    sim().register_program(u"tool", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
    base::log::ScopedCapture log;
    ASSERT_TRUE(launch_application("My Tool", "tool", "a  b \"c d\"").ok());
    EXPECT_EQ(argv, (std::vector<std::u16string>{u"tool", u"a", u"b", u"\"c", u"d\""}));
    const auto l = sim().launches();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].via, LaunchRecord::Via::CreateProcess);
    EXPECT_FALSE(l[1].application_name.has_value());
    EXPECT_TRUE(log.contains("Launched My Tool via Command"));
    // Neither handle of the child is kept.
    EXPECT_EQ(sim().live_handles().process_handles, 0);
}

TEST_F(ProcessTest, ReportsTheDirectStartsError) {
    auto r = launch_application("ghost", std::nullopt, std::nullopt);
    EXPECT_EQ(r.error().to_string(),
              "System error: Failed to launch ghost: The system cannot find the file specified. "
              "(os error 2)");
    EXPECT_EQ(shell_execute("ghost", std::nullopt).error().to_string(),
              "System error: ShellExecute failed with code: 2");
}

TEST(CommandLine, ArgumentsSurviveTheRoundTrip) {
    const std::vector<std::vector<std::u16string>> cases = {
        {u"a", u"b"},
        {u"with space", u""},
        {u"quote\"inside", u"trailing\\", u"back\\\\slash\\\"quote"},
        {u"tab\there", u"\"\"", u"\\\\server\\share dir\\"},
    };
    for (const auto& args : cases) {
        const auto line = platform::build_command_line(u"C:\\Program Files\\x.exe", args);
        auto back = platform::split_command_line(line);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back.front(), u"C:\\Program Files\\x.exe");
        back.erase(back.begin());
        EXPECT_EQ(back, args);
    }
}

}  // namespace
}  // namespace kelm::system::process
