/*
 * Checks how an application is started, from alias lookup and argument parsing to the launch
 * itself, on a simulated desktop that records each launch. A launch resolves the program to a full
 * path, judges that path and the arguments, then tries ShellExecute and falls back to
 * CreateProcess if the shell fails. Refusals are checked by their error text, by a launch count
 * that must not grow, or by both. The table tests call the parsing and judging functions directly,
 * without the simulator.
 */
#include "system/process.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/log/log.hpp"
#include "platform/command_line.hpp"
#include "platform/sim_fixture.hpp"
#include "support/scoped_env.hpp"

namespace kelm::system::process {
namespace {

using platform::sim::LaunchRecord;

TEST(AppAliases, Table) {
    struct Case {
        const char* name;
        std::optional<std::string> exe;
    };
    // The lookup does not trim: "calculator " with its trailing blank finds nothing. A name
    // without an alias gives nullopt and not the name itself.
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
    // Sets drop duplicates, so these are counts of distinct entries: 40 names lead to 24
    // executables. A repeated name would leave the first count short, and adding an alias means
    // changing the numbers here.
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
    // The bare name "calc" has been resolved to a full path before the shell sees it, so the file
    // that was judged is the file that is opened.
    EXPECT_EQ(l[0].command_line, u"C:\\Windows\\system32\\calc.exe");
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
    // ShellExecute reports success by a value above 32, so 31 is a failure and sends the launch on
    // to the direct start.
    sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
    base::log::ScopedCapture log;
    // Argument text given to launch_application is split at white space alone. The quotes do not
    // group here: "c d" becomes two arguments, each keeping its quote character, unlike in
    // split_argument_text.
    ASSERT_TRUE(launch_application("My Tool", "tool", "a  b \"c d\"").ok());
    EXPECT_EQ(argv, (std::vector<std::u16string>{u"C:\\Windows\\system32\\tool.exe", u"a", u"b",
                                                 u"\"c", u"d\""}));
    const auto l = sim().launches();
    // The failed shell attempt is recorded as well, so the direct start is the second entry.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].via, LaunchRecord::Via::CreateProcess);
    // The program is named as the application, so the command line cannot name another one.
    EXPECT_EQ(l[1].application_name, std::u16string(u"C:\\Windows\\system32\\tool.exe"));
    // An argument that holds a quote is wrapped in quotes and its own quote is escaped, so the
    // child splits the line back into exactly the arguments checked above.
    EXPECT_EQ(l[1].command_line, u"C:\\Windows\\system32\\tool.exe a b \"\\\"c\" \"d\\\"\"");
    EXPECT_TRUE(log.contains("Launched My Tool via Command"));
    // Neither handle of the child is kept.
    EXPECT_EQ(sim().live_handles().process_handles, 0);
}

TEST_F(ProcessTest, ReportsTheDirectStartsError) {
    // With no executable given, the name serves as the program. Nothing is registered as ghost, so
    // both ways of starting fail, and the text carries the system error of the second.
    auto r = launch_application("ghost", std::nullopt, std::nullopt);
    EXPECT_EQ(r.error().to_string(),
              "System error: Failed to launch ghost: The system cannot find the file specified. "
              "(os error 2)");
    // Found, but the start itself fails.
    sim().register_program(u"tool", [](const auto&) { return platform::sim::ProgramResult{}; });
    sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
    // The two faults differ, 31 from the shell and 5 from the direct start, so the text below
    // shows which of them is reported.
    sim().faults().add(platform::sim::Call::CreateProcessW, {.code = 5});
    EXPECT_EQ(launch_application("Tool", "tool", std::nullopt).error().to_string(),
              "System error: Failed to launch Tool: Access is denied. (os error 5)");
    // The shell fault has to go first, or the next call would report 31 instead of the 2 that
    // stands for a file not found.
    sim().faults().clear();
    // Called on its own, shell_execute has no fallback and gives the shell's bare code.
    EXPECT_EQ(shell_execute("ghost", std::nullopt).error().to_string(),
              "System error: ShellExecute failed with code: 2");
}

// Building a command line and splitting it again must give the same arguments. The hard ones are
// the empty argument, which vanishes unless written as a pair of quotes, and a backslash at the
// end of a quoted argument, which would escape the closing quote unless doubled.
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
        // The first element is the program path, checked just above; what remains must equal the
        // input.
        back.erase(back.begin());
        EXPECT_EQ(back, args);
    }
}

// Quotes group text and are dropped, even in the middle of a word, and an empty pair still makes
// an argument. An unclosed quote runs to the end of the text. A backslash escapes nothing, so
// Windows paths need no doubling: a backslash, a quote and x give a backslash and x. White space
// is judged by character and not by byte, as the em space shows.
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

// The decision rests on the file name alone, with letter case ignored and .exe optional. A folder
// called notepad does not help viewer.exe, and notepad.com is not notepad. A yes does not mean the
// program may start: the path with forward slashes is accepted here, while the launch refuses
// paths written that way.
TEST(ArgumentText, OnlyKnownApplicationsTakeArguments) {
    struct Case {
        const char* program;
        bool takes;
    } cases[] = {
        {"notepad", true},
        {"NOTEPAD.EXE", true},
        {"C:\\Windows\\System32\\notepad.exe", true},
        {"notepad.exe. ", true},
        {"C:/Program Files/Mozilla Firefox/firefox.exe", true},
        {"winword", true},
        {"msedge", true},
        // These run their argument text as commands, or start programs named in it.
        {"cmd", false},
        {"CMD.EXE", false},
        {"powershell", false},
        {"C:/Tools/PwSh.exe", false},
        {"wt", false},
        {"conhost", false},
        {"wscript", false},
        {"cscript.exe", false},
        {"mshta", false},
        {"rundll32", false},
        {"forfiles", false},
        {"wsl", false},
        {"bash", false},
        {"explorer", false},
        {"code", false},
        {"run.bat", false},
        {"notepad.bat", false},
        {"notepad.cmd", false},
        {"notepad.com", false},
        {"C:\\notepad\\viewer.exe", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(takes_arguments(c.program), c.takes) << c.program;
}

// The text is judged by decoded character, so the bytes of an accented letter pass while U+0085,
// also two bytes long, does not. An empty name holds nothing forbidden and counts as not unsafe.
TEST(ProgramNames, QuotesAndControlCharactersAreUnsafe) {
    struct Case {
        const char* program;
        bool unsafe;
    } cases[] = {
        {"notepad", false},
        {"C:\\Program Files\\App\\app.exe", false},
        {"caf\xC3\xA9", false},
        {"cmd\" /c \"del x", true},
        {"\"notepad\"", true},
        {"notepad\ncalc", true},
        {"notepad\rcalc", true},
        {"note\tpad", true},
        {"x\x7f", true},
        {"x\xC2\x85", true},  // next line, a C1 control
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_unsafe_program_name(c.program), c.unsafe) << c.program;
    // The length is given because a view made from the bare literal would stop at the NUL and see
    // only "a".
    EXPECT_TRUE(is_unsafe_program_name(std::string_view("a\0b", 3)));
}

TEST_F(ProcessTest, AnUnsafeProgramNameStartsNothing) {
    // Both programs exist in the simulator, so an empty launch list at the end comes from the
    // refusal and not from a program that could not be found.
    sim().register_program(u"cmd", [](const auto&) { return platform::sim::ProgramResult{}; });
    sim().register_program(u"notepad", [](const auto&) { return platform::sim::ProgramResult{}; });
    // Each name goes through both launch functions, and through the first with and without
    // argument text, since the name must be refused whichever way it comes in. The message does
    // not repeat the offending name.
    for (std::string_view exe : {"cmd\" /c \"del C:\\x", "notepad\r\ncalc", "\"notepad\""}) {
        const std::string expected =
            "System error: Refusing to start App: a program name cannot hold a double quote or "
            "a control character";
        EXPECT_EQ(launch_application("App", exe, std::nullopt).error().to_string(), expected);
        EXPECT_EQ(launch_application_with_arguments("App", exe, {}).error().to_string(), expected);
        EXPECT_EQ(launch_application("App", exe, "x").error().to_string(), expected);
    }
    // Without an executable the name is the program.
    EXPECT_FALSE(launch_application("cmd\" /c \"calc", std::nullopt, std::nullopt));
    EXPECT_TRUE(sim().launches().empty());
}

// Arguments passed as a list are not split again: "a b" arrives as one argument and the empty one
// is not lost. Both ways of starting must deliver the same list, so switching from one to the
// other changes nothing for the program.
TEST_F(ProcessTest, ChosenArgumentsReachTheProgramExactly) {
    std::vector<std::u16string> argv;
    sim().register_program(u"notepad", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    const std::vector<std::string> args = {"a b", "", "q\"uote", "end\\"};
    const std::vector<std::u16string> given = {u"a b", u"", u"q\"uote", u"end\\"};
    ASSERT_TRUE(launch_application_with_arguments("Notepad", "notepad", args).ok());
    EXPECT_EQ(argv.front(), u"C:\\Windows\\system32\\notepad.exe");
    // Element 0 is the program itself, so the comparison starts at element 1.
    EXPECT_EQ(std::vector<std::u16string>(argv.begin() + 1, argv.end()), given);
    EXPECT_EQ(sim().launches().back().via, LaunchRecord::Via::ShellExecute);

    // The direct start quotes them the same way.
    argv.clear();
    sim().faults().add(platform::sim::Call::ShellExecuteW, {.value = 31});
    ASSERT_TRUE(launch_application_with_arguments("Notepad", "notepad", args).ok());
    // Stops the test if the program never ran, since begin() + 1 on an empty vector is undefined.
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(std::vector<std::u16string>(argv.begin() + 1, argv.end()), given);
    EXPECT_EQ(sim().launches().back().via, LaunchRecord::Via::CreateProcess);
}

TEST_F(ProcessTest, ArgumentsGoOnlyToKnownApplicationsAndNeverAsSwitches) {
    // All five exist, so a refused case fails by rule and not for want of a program.
    for (auto name : {u"cmd", u"wt", u"wscript", u"notepad", u"chrome"})
        sim().register_program(name, [](const auto&) { return platform::sim::ProgramResult{}; });
    // The program is judged before its arguments, so cmd with /c is refused for being cmd and not
    // for the switch. Next, a leading hyphen or single slash marks a switch, but two leading
    // slashes or backslashes, in any mix, mark a share or device path and get the other message. A
    // colon after one letter is a drive, as in C:notes.txt; after a longer word it is a scheme,
    // and only http and https pass, in either case. One bad argument refuses the whole launch,
    // even beside a good address.
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        const char* error;  // null: started
    } cases[] = {
        {"cmd",
         {"/c", "del", "x"},
         "Refusing to start cmd with arguments: it is not one of the applications that only open "
         "the documents or addresses they are given"},
        {"wt",
         {"cmd", "/c", "del", "x"},
         "Refusing to start wt with arguments: it is not one of the applications that only open "
         "the documents or addresses they are given"},
        {"wscript",
         {"x.vbs"},
         "Refusing to start wscript with arguments: it is not one of the applications that only "
         "open the documents or addresses they are given"},
        {"chrome",
         {"--gpu-launcher=cmd /c calc", "https://example.com"},
         "Refusing to start chrome with the argument --gpu-launcher=cmd /c calc: switches are "
         "not passed on, only documents and addresses"},
        {"notepad",
         {"/p", "x.txt"},
         "Refusing to start notepad with the argument /p: switches are not passed on, only "
         "documents and addresses"},
        {"notepad",
         {"\\\\host\\share\\notes.txt"},
         "Refusing to start notepad with the argument \\\\host\\share\\notes.txt: only documents "
         "on this machine and http "
         "or https addresses are passed on"},
        {"notepad",
         {"//host/share/notes.txt"},
         "Refusing to start notepad with the argument //host/share/notes.txt: only documents on "
         "this machine and http "
         "or https addresses are passed on"},
        {"notepad",
         {"\\/host\\share"},
         "Refusing to start notepad with the argument \\/host\\share: only documents on this "
         "machine and http "
         "or https addresses are passed on"},
        {"notepad",
         {"\\\\?\\UNC\\host\\share\\a.txt"},
         "Refusing to start notepad with the argument \\\\?\\UNC\\host\\share\\a.txt: only "
         "documents on this machine and http "
         "or https addresses are passed on"},
        {"notepad",
         {"\\\\.\\PhysicalDrive0"},
         "Refusing to start notepad with the argument \\\\.\\PhysicalDrive0: only documents on "
         "this machine and http "
         "or https addresses are passed on"},
        {"notepad",
         {"\\??\\UNC\\host\\a.txt"},
         "Refusing to start notepad with the argument \\??\\UNC\\host\\a.txt: only documents on "
         "this machine and http "
         "or https addresses are passed on"},
        {"chrome",
         {"ms-msdt:/id PCWDiagnostic"},
         "Refusing to start chrome with the argument ms-msdt:/id PCWDiagnostic: only documents on "
         "this machine and http "
         "or https addresses are passed on"},
        {"chrome",
         {"search-ms:query=x&crumb=location:\\\\host\\share"},
         "Refusing to start chrome with the argument "
         "search-ms:query=x&crumb=location:\\\\host\\share: only documents on this machine and "
         "http "
         "or https addresses are passed on"},
        {"chrome",
         {"file://host/share/a.html"},
         "Refusing to start chrome with the argument file://host/share/a.html: only documents on "
         "this machine and http "
         "or https addresses are passed on"},
        {"chrome",
         {"FILE:///C:/a.html"},
         "Refusing to start chrome with the argument FILE:///C:/a.html: only documents on this "
         "machine and http "
         "or https addresses are passed on"},
        {"chrome",
         {"javascript:alert(1)"},
         "Refusing to start chrome with the argument javascript:alert(1): only documents on this "
         "machine and http "
         "or https addresses are passed on"},
        {"notepad",
         {"ms-settings:"},
         "Refusing to start notepad with the argument ms-settings:: only documents on this machine "
         "and http "
         "or https addresses are passed on"},
        {"chrome", {"HTTPS://example.com/a"}, nullptr},
        {"chrome", {"http://host:8080/x"}, nullptr},
        {"notepad", {"C:notes.txt"}, nullptr},
        {"chrome", {"https://example.com/a b"}, nullptr},
        {"notepad", {"C:\\Notes\\a.txt", "&", "calc"}, nullptr},
        {"cmd", {}, nullptr},
        {"wt", {}, nullptr},
    };
    for (const auto& c : cases) {
        // Launches pile up over the cases, so each case is measured against the count just before
        // it.
        const auto before = sim().launches().size();
        auto r = launch_application_with_arguments("App", c.exe, c.args);
        if (c.error) {
            ASSERT_FALSE(r) << c.exe;
            // The messages name the executable, not the display name "App" that was passed in.
            EXPECT_EQ(r.error().to_string(), std::string("System error: ") + c.error);
            EXPECT_EQ(sim().launches().size(), before) << c.exe;
        } else {
            EXPECT_TRUE(r) << c.exe;
            EXPECT_EQ(sim().launches().size(), before + 1) << c.exe;
        }
    }
}

// Follows a program name through resolution and judging: App Paths in the registry, drive type,
// short names and links are all set up first, then each case says which file the shell gets, or
// that none does.
TEST_F(ProcessTest, OnlyAProgramOnALocalDriveIsStarted) {
    // These names can all be started in the simulator, so a refusal below is the rule at work and
    // not a missing program.
    for (auto name : {u"notepad", u"cmd", u"app", u"chrome", u"run", u"viewer", u"setup"})
        sim().register_program(name, [](const auto&) { return platform::sim::ProgramResult{}; });
    const std::u16string app_paths =
        u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    // The registered path is wrapped in quotes, as such entries may be; the case for chrome below
    // expects it without them.
    sim().set_registry_value(app_paths + u"chrome.exe", u"",
                             u"\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\"");
    // This entry is under the user's own key and leads to a share, so a plain name such as
    // "viewer" must not be accepted before its target is known.
    sim().set_registry_value(
        u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
        u"Paths\\viewer.exe",
        u"", u"\\\\server\\share\\viewer.exe");
    // An allowed name that leads to another program: wordpad may take arguments but cmd may not,
    // so the argument rule has to look at the resolved file.
    sim().set_registry_value(app_paths + u"wordpad.exe", u"", u"C:\\Windows\\system32\\cmd.exe");
    sim().set_registry_value(
        u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\setup.exe", u"",
        u"C:\\Users\\sim\\Downloads\\setup.exe");
    // The letter looks local, so Z:\tools\app.exe can be refused only by asking for the drive's
    // type.
    sim().set_drive_type(u'Z', platform::drive_type::Remote);
    // The user's temporary folder as the session names it, besides the one under local data; the
    // second in its short form.
    test::ScopedEnv temp("TEMP", "C:\\Scratch\\");
    // TEMP ends in a backslash and TMP is a short name for C:\Scratch Space, so both need tidying
    // before a comparison. It then goes by whole folder names: C:\Scratch\app.exe is refused,
    // while C:\Scratched\app.exe, which merely begins alike, is started.
    test::ScopedEnv tmp("TMP", "C:\\SCRATC~1");
    // 8.3 names of the file system, and links (Documents and Settings leads to Users already).
    sim().set_short_name(u"C:\\Users\\sim", u"SIM~1");
    sim().set_short_name(u"C:\\Users\\sim\\Downloads", u"DOWNLO~1");
    sim().set_short_name(u"C:\\Program Files", u"PROGRA~1");
    sim().set_short_name(u"C:\\Scratch Space", u"SCRATC~1");
    // Links and short names can be mixed in one path: C:\Documents and Settings\SIM~1\Local
    // Settings\Temp leads to C:\Users\sim\AppData\Local\Temp, which no comparison of the written
    // text would show.
    sim().set_link(u"C:\\Users\\sim\\Local Settings", u"C:\\Users\\sim\\AppData\\Local");
    sim().set_link(u"C:\\Tools\\Fetched", u"C:\\Users\\sim\\Downloads");
    // The path begins with a local drive but ends on a server, so the drive type of C: alone
    // cannot settle it.
    sim().set_link(u"C:\\Tools\\Shared", u"\\\\server\\share");
    // The expected file is the path as it was named or registered, not its expanded form:
    // C:\PROGRA~1\Tools\app.exe is judged by its long name but handed to the shell unchanged. A
    // bare name gains its folder and keeps its letter case, as NOTEPAD.EXE does.
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        const char16_t* started;  // the file the shell was asked to open; null: refused
    } cases[] = {
        {"notepad", {"a.txt"}, u"C:\\Windows\\system32\\notepad.exe"},
        {"NOTEPAD.EXE", {}, u"C:\\Windows\\system32\\NOTEPAD.EXE"},
        {"chrome",
         {"https://example.com"},
         u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
        {"C:\\Tools\\app.exe", {}, u"C:\\Tools\\app.exe"},
        // Scripts, shortcuts, pages and addresses run something else through the shell.
        {"C:\\Temp\\run.bat", {}, nullptr},
        {"run.cmd", {}, nullptr},
        {"run.bat", {}, nullptr},
        {"C:\\Users\\a\\Desktop\\app.lnk", {}, nullptr},
        {"site.url", {}, nullptr},
        {"C:\\Temp\\a.hta", {}, nullptr},
        {"notepad.exe.bat", {}, nullptr},
        {"notepad.com", {}, nullptr},
        // Shares, device paths, other drives' streams, variables and links.
        {"\\\\server\\share\\notepad.exe", {"a.txt"}, nullptr},
        {"\\\\?\\C:\\Windows\\system32\\notepad.exe", {}, nullptr},
        {"//server/share/notepad.exe", {}, nullptr},
        {"C:/Windows/system32/notepad.exe", {}, nullptr},
        {"C:\\Windows\\system32\\notepad.exe:hidden.exe", {}, nullptr},
        {"Z:\\tools\\app.exe", {}, nullptr},
        {"ms-msdt:/id PCWDiagnostic", {}, nullptr},
        {"search-ms:query=x", {}, nullptr},
        {"%COMSPEC%", {}, nullptr},
        {"%windir%\\system32\\cmd.exe", {}, nullptr},
        {"notepad ", {}, nullptr},
        {"app\\..\\cmd", {}, nullptr},
        // What the registry names is judged as the program itself.
        {"viewer", {}, nullptr},
        {"wordpad", {"a.txt"}, nullptr},
        // Nothing from the user's Downloads and temporary folders, however the path is spelt.
        {"C:\\Users\\sim\\Downloads\\app.exe", {}, nullptr},
        {"c:\\users\\SIM\\downloads\\unpacked\\app.exe", {}, nullptr},
        {"C:\\Users\\sim\\Documents\\..\\Downloads\\app.exe", {}, nullptr},
        {"C:\\Users\\sim\\.\\Downloads\\app.exe", {}, nullptr},
        {"C:\\Users\\sim\\Downloads. \\app.exe", {}, nullptr},
        {"C:\\Users\\sim\\AppData\\Local\\Temp\\app.exe", {}, nullptr},
        {"C:\\Users\\sim\\AppData\\Local\\Temp\\7zO4E1.tmp\\app.exe", {}, nullptr},
        {"C:\\Scratch\\app.exe", {}, nullptr},
        {"setup", {}, nullptr},
        // ... nor written with 8.3 short names, nor reached through a link or junction.
        {"C:\\Users\\sim\\DOWNLO~1\\app.exe", {}, nullptr},
        {"C:\\Users\\SIM~1\\Downloads\\app.exe", {}, nullptr},
        {"c:\\users\\sim~1\\downlo~1\\app.exe", {}, nullptr},
        {"C:\\Users\\SIM~1\\AppData\\Local\\Temp\\app.exe", {}, nullptr},
        {"C:\\Scratch Space\\app.exe", {}, nullptr},
        {"C:\\Documents and Settings\\sim\\Downloads\\app.exe", {}, nullptr},
        {"C:\\Documents and Settings\\SIM~1\\Local Settings\\Temp\\app.exe", {}, nullptr},
        {"C:\\Tools\\Fetched\\app.exe", {}, nullptr},
        // A local-looking path that really is on a share.
        {"C:\\Tools\\Shared\\app.exe", {}, nullptr},
        // The public Downloads, the browser's and mail's cache, the system's temporary folder.
        {"C:\\Users\\Public\\Downloads\\app.exe", {}, nullptr},
        {"C:\\Users\\sim\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\Q1W2E3R4\\app.exe",
         {},
         nullptr},
        {"C:\\Users\\sim\\AppData\\Local\\Microsoft\\Windows\\INetCache\\Content."
         "Outlook\\AB12CD34\\"
         "app.exe",
         {},
         nullptr},
        {"C:\\Windows\\Temp\\app.exe", {}, nullptr},
        {"C:\\WINDOWS\\TEMP\\sub\\app.exe", {}, nullptr},
        // Folders that only begin alike, and the rest of the local data, are not those.
        {"C:\\Users\\sim\\Downloads Archive\\app.exe",
         {},
         u"C:\\Users\\sim\\Downloads Archive\\app.exe"},
        {"C:\\Users\\sim\\AppData\\Local\\Programs\\app.exe",
         {},
         u"C:\\Users\\sim\\AppData\\Local\\Programs\\app.exe"},
        {"C:\\Scratched\\app.exe", {}, u"C:\\Scratched\\app.exe"},
        // Short and linked twins of allowed programs are still started, as named.
        {"C:\\PROGRA~1\\Tools\\app.exe", {}, u"C:\\PROGRA~1\\Tools\\app.exe"},
        {"C:\\Users\\SIM~1\\AppData\\Local\\Programs\\app.exe",
         {},
         u"C:\\Users\\SIM~1\\AppData\\Local\\Programs\\app.exe"},
        {"C:\\Documents and Settings\\sim\\Desktop\\app.exe",
         {},
         u"C:\\Documents and Settings\\sim\\Desktop\\app.exe"},
        {"C:\\Windows\\system32\\notepad.exe", {}, u"C:\\Windows\\system32\\notepad.exe"},
        {"C:\\Windows\\Temporary Tools\\app.exe", {}, u"C:\\Windows\\Temporary Tools\\app.exe"},
    };
    for (const auto& c : cases) {
        const auto before = sim().launches().size();
        auto r = launch_application_with_arguments("App", c.exe, c.args);
        if (!c.started) {
            ASSERT_FALSE(r) << c.exe;
            EXPECT_EQ(sim().launches().size(), before) << c.exe;
            // A refused case has no launch of its own, so the checks below would look at the one
            // from an earlier case.
            continue;
        }
        ASSERT_TRUE(r) << c.exe << ": " << r.error().to_string();
        ASSERT_EQ(sim().launches().size(), before + 1) << c.exe;
        EXPECT_EQ(sim().launches().back().command_line, c.started) << c.exe;
    }
    // A program whose real place cannot be read is not started: it fails as its start would.
    using platform::sim::Call;
    // Each of these calls is a step in finding the real place of a file, and each is made to fail
    // in turn. The program exists and its path would be allowed, so only the failed lookup can
    // stop it, and it must stop it before anything is launched.
    for (auto call : {Call::GetLongPathNameW, Call::CreateFileW, Call::GetFinalPathNameByHandleW}) {
        sim().faults().add(call, {.code = platform::win_error::AccessDenied});
        const auto before = sim().launches().size();
        auto r = launch_application("App", "C:\\Tools\\app.exe", std::nullopt);
        // Cleared before the checks, so the next round and the launches after the loop meet no
        // leftover fault.
        sim().faults().clear();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().to_string().starts_with("System error: Failed to launch App: "))
            << r.error().to_string();
        EXPECT_EQ(sim().launches().size(), before);
    }
    // The texts say what was refused and what is started instead.
    EXPECT_EQ(launch_application("Help", "ms-msdt:/id x", std::nullopt).error().to_string(),
              "System error: Refusing to start Help (ms-msdt:/id x): only a program name, or the "
              "full path of a program (.exe) on a local drive, is started");
    // The message shows the resolved path in brackets, not the word "setup", so the reader learns
    // which file the registry led to.
    EXPECT_EQ(
        launch_application("Setup", "setup", std::nullopt).error().to_string(),
        "System error: Refusing to start Setup (C:\\Users\\sim\\Downloads\\setup.exe): only a "
        "program name, or the full path of a program (.exe) on a local drive, is started");
    // The share is refused by the same rule and text as the Downloads folder, again with the
    // registered path shown.
    EXPECT_EQ(launch_application("Viewer", "viewer", std::nullopt).error().to_string(),
              "System error: Refusing to start Viewer (\\\\server\\share\\viewer.exe): only a "
              "program name, or the full path of a program (.exe) on a local drive, is started");
    // The place of cmd.exe is allowed, so this launch passes the path rule and fails at the
    // argument rule, which names the resolved file and not wordpad.
    EXPECT_EQ(
        launch_application_with_arguments("WordPad", "wordpad", {"a.txt"}).error().to_string(),
        "System error: Refusing to start C:\\Windows\\system32\\cmd.exe with arguments: it "
        "is not one of the applications that only open the documents or addresses they are "
        "given");
}

}  // namespace
}  // namespace kelm::system::process
