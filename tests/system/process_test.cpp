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

TEST(ArgumentText, WhiteSpaceSeparatesAndQuotesGroup) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\"C:\\My Files\\a b.txt\" --x", {"C:\\My Files\\a b.txt", "--x"}},
        {"pre\"fix mid\"post", {"prefix midpost"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"unclosed tail", {"unclosed tail"}},
        {"trailing\\ \\\"x", {"trailing\\", "\\x"}},
        {"caf\xC3\xA9\xE2\x80\x83ol\xC3\xA9", {"caf\xC3\xA9", "ol\xC3\xA9"}},  // em space
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_argument_text(c.text), c.args) << c.text;
}

TEST(ArgumentText, CommandInterpretersByFileName) {
    struct Case {
        const char* program;
        bool interpreter;
    } cases[] = {
        {"cmd", true},
        {"CMD.EXE", true},
        {"C:\\Windows\\System32\\cmd.exe", true},
        {"\"C:\\Windows\\System32\\cmd.exe\"", true},
        {"cmd.exe. ", true},
        {"powershell", true},
        {"C:/Tools/PwSh.exe", true},
        {"run.bat", true},
        {"setup.CMD", true},
        {"notepad", false},
        {"cmdline-tool.exe", false},
        {"C:\\cmd\\viewer.exe", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_command_interpreter(c.program), c.interpreter) << c.program;
}

TEST_F(ProcessTest, ChosenArgumentsReachTheProgramExactly) {
    std::vector<std::u16string> argv;
    sim().register_program(u"tool", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    const std::vector<std::string> args = {"a b", "", "q\"uote", "end\\"};
    const std::vector<std::u16string> expected = {u"tool", u"a b", u"", u"q\"uote", u"end\\"};
    ASSERT_TRUE(launch_application_with_arguments("Tool", "tool", args).ok());
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(sim().launches().back().via, LaunchRecord::Via::ShellExecute);

    // The direct start quotes them the same way.
    argv.clear();
    sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
    ASSERT_TRUE(launch_application_with_arguments("Tool", "tool", args).ok());
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(sim().launches().back().via, LaunchRecord::Via::CreateProcess);
}

TEST_F(ProcessTest, InterpretersStartOnlyWithoutArguments) {
    sim().register_program(u"cmd", [](const auto&) { return platform::sim::ProgramResult{}; });
    auto r = launch_application_with_arguments("Command Prompt", "cmd", {"/c", "del", "x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "System error: Refusing to start cmd with arguments: a command interpreter would "
              "run them as commands");
    EXPECT_TRUE(sim().launches().empty());
    EXPECT_TRUE(launch_application_with_arguments("Command Prompt", "cmd", {}).ok());
    EXPECT_EQ(sim().launches().size(), 1u);
}

}  // namespace
}  // namespace kelm::system::process
