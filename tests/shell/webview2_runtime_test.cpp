/*
 * Tests how an installed WebView2 Runtime is found, without touching the real registry,
 * environment or disk. Each test that needs a system fills a Machine with values, and view() turns
 * it into the SystemView callbacks that find_runtime and user_data_folder read through. The
 * discovery test runs a table of such machines and compares the DLL path or the failure text. The
 * remaining tests cover version parsing and the messages shown to the user.
 */
#include "shell/webview2_runtime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace kelm::shell::webview2 {
namespace {

// Each id ends a registry key, which is how the fixture tells the channels apart. pv() writes for
// STABLE only, while folder() takes any of them.
constexpr const char* STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* BETA = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const char* CANARY = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

// A machine as the runtime's updater leaves it: registry values and files.
struct Machine {
    // Keyed by hive, key, value name and the 32-bit view flag, in that order. A read that differs
    // in any of the four finds nothing, so these tests also fix which registry view the code asks
    // for.
    std::map<std::tuple<Hive, std::string, std::string, bool>, std::string> values;
    std::map<std::string, std::string> env;
    std::set<std::string> files;

    // Records the stable channel's version. The machine-wide key spells out WOW6432Node and both
    // hives are stored with the 32-bit flag off, unlike folder(), which keeps the plain path and
    // sets the flag.
    Machine& pv(Hive hive, std::string v) {
        const std::string key =
            hive == Hive::LocalMachine
                ? std::string(
                      "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"
                      "Clients\\") +
                      STABLE
                : std::string("Software\\Microsoft\\EdgeUpdate\\Clients\\") + STABLE;
        values[{hive, key, "pv", false}] = std::move(v);
        return *this;
    }
    // A runtime folder registered for a channel, with its DLL present or not.
    Machine& folder(Hive hive, const char* channel, std::string path, bool dll = true) {
        values[{hive, std::string("Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel,
                "EBWebView", true}] = path;
        if (dll)
            files.insert(path + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
        return *this;
    }
    // The callbacks hold a pointer to this Machine and copy nothing, so it must outlive the view.
    // Lookups compare text exactly, including case and separators, which is stricter than Windows
    // itself.
    SystemView view() const {
        SystemView v;
        v.registry = [this](const RegistryRead& r) -> std::optional<std::string> {
            auto it = values.find({r.hive, r.key, r.value, r.wow64_32});
            // A missing value gives nullopt, while a value stored as "" comes back as an empty
            // string. The "empty pv" case depends on that difference.
            if (it == values.end())
                return std::nullopt;
            return it->second;
        };
        v.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end())
                return std::nullopt;
            return it->second;
        };
        v.file_exists = [this](const std::string& p) { return files.contains(p); };
        return v;
    }
};

TEST(WebView2Runtime, Versions) {
    struct Case {
        const char* text;
        std::optional<Version> v;
    } cases[] = {
        {"130.0.2849.80", Version{130, 0, 2849, 80}},
        {"86.0.616.0", Version{86, 0, 616, 0}},
        {"0.0.0.0", Version{0, 0, 0, 0}},
        {"86.0.616", std::nullopt},
        {"86.0.616.0.1", std::nullopt},
        {"86..616.0", std::nullopt},
        {"86.0.616.0 ", std::nullopt},
        {"v86.0.616.0", std::nullopt},
        {"-1.0.0.0", std::nullopt},
        {"99999999999.0.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text), c.v) << c.text;
}

// Which runtime each machine yields (the DLL path), or a failure whose reason holds a text.
TEST(WebView2Runtime, DiscoveryAcrossHivesChannelsAndVersions) {
    const std::string user_dll = "C:\\rt\\130.0.1.2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    struct Case {
        const char* name;
        Machine machine;
        std::string dll;     // empty: no runtime
        std::string reason;  // part of the failure text
    };
    std::vector<Case> cases;
    cases.push_back({"nothing registered", Machine{}, "", "no WebView2 Runtime is registered"});
    cases.push_back({"stable for the user",
                     Machine{}
                         .pv(Hive::CurrentUser, "130.0.1.2")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2"),
                     user_dll, ""});
    cases.push_back({"stable for the machine, folder found in HKLM",
                     Machine{}
                         .pv(Hive::LocalMachine, "130.0.1.2")
                         .folder(Hive::LocalMachine, STABLE, "C:\\rt\\130.0.1.2"),
                     user_dll, ""});
    cases.push_back({"the user's folder wins over the machine's",
                     Machine{}
                         .pv(Hive::LocalMachine, "131.0.0.0")
                         .folder(Hive::LocalMachine, STABLE, "C:\\m\\131.0.0.0")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2"),
                     user_dll, ""});
    // The DLL is left out here, since folder() would join the path with two separators. Only the
    // "lacks" failure is checked.
    cases.push_back({"a trailing separator on the folder",
                     Machine{}
                         .pv(Hive::CurrentUser, "130.0.1.2")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2\\", false),
                     "", "lacks"});
    cases.push_back({"uninstalled: pv 0.0.0.0 leaves the stable folder unused",
                     Machine{}
                         .pv(Hive::CurrentUser, "0.0.0.0")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2"),
                     "", "no WebView2 Runtime is registered"});
    cases.push_back(
        {"empty pv",
         Machine{}.pv(Hive::CurrentUser, "").folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2"),
         "", "no WebView2 Runtime is registered"});
    // The comparison is decided at the third number, 615 against 616, so the final 9 does not
    // help. The next case shows that the minimum itself is accepted.
    cases.push_back({"older than the minimum",
                     Machine{}
                         .pv(Hive::CurrentUser, "86.0.615.9")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\86.0.615.9"),
                     "", "stable 86.0.615.9 is older than 86.0.616.0"});
    cases.push_back({"exactly the minimum",
                     Machine{}
                         .pv(Hive::CurrentUser, "86.0.616.0")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\86.0.616.0"),
                     "C:\\rt\\86.0.616.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", ""});
    // A valid pv is not enough: the version is also expected in the folder's name, and "current"
    // holds none.
    cases.push_back({"folder without a version",
                     Machine{}
                         .pv(Hive::CurrentUser, "130.0.1.2")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\current"),
                     "", "has no version in its name"});
    cases.push_back({"DLL missing",
                     Machine{}
                         .pv(Hive::CurrentUser, "130.0.1.2")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2", false),
                     "", "lacks C:\\rt\\130.0.1.2\\EBWebView"});
    // Unlike stable, beta is accepted from its folder entry alone.
    cases.push_back({"beta alone, no pv needed",
                     Machine{}.folder(Hive::CurrentUser, BETA, "C:\\beta\\132.0.0.1"),
                     "C:\\beta\\132.0.0.1\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", ""});
    // A rejected channel does not end the search. The canary entry also sits in the other hive, so
    // both hives are tried for it.
    cases.push_back({"a stable too old falls through to canary",
                     Machine{}
                         .pv(Hive::CurrentUser, "80.0.0.0")
                         .folder(Hive::CurrentUser, STABLE, "C:\\rt\\80.0.0.0")
                         .folder(Hive::LocalMachine, CANARY, "C:\\can\\133.0.0.0"),
                     "C:\\can\\133.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", ""});
    // Base for the cases below. Machine is copied by value, so each variant changes only its own
    // environment and files.
    Machine both = Machine{}
                       .pv(Hive::CurrentUser, "130.0.1.2")
                       .folder(Hive::CurrentUser, STABLE, "C:\\rt\\130.0.1.2")
                       .folder(Hive::CurrentUser, CANARY, "C:\\can\\133.0.0.0");
    cases.push_back({"stable first by default", both, user_dll, ""});
    Machine preferred = both;
    preferred.env["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1";
    cases.push_back({"channel preference 1 searches canary first", preferred,
                     "C:\\can\\133.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", ""});
    // The variable beats both registered channels. Its folder needs no version in the name, and
    // its trailing backslash must not be doubled in the resulting path.
    Machine fixed = both;
    fixed.env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\fixed\\";
    fixed.files.insert("D:\\fixed\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    cases.push_back({"a folder given by the user wins", fixed,
                     "D:\\fixed\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", ""});
    // The failure must name the variable and its folder, not report that nothing is registered, so
    // the user can see which setting to correct.
    Machine fixed_empty = Machine{};
    fixed_empty.env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\nothing";
    cases.push_back({"a folder given by the user without the DLL", fixed_empty, "",
                     "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names D:\\nothing"});
    Machine blank = both;
    blank.env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "";
    cases.push_back({"an empty folder variable is no override", blank, user_dll, ""});

    for (const auto& c : cases) {
        auto found = find_runtime(c.machine.view());
        // An empty dll marks a row that must fail. The ASSERT checks come first because error()
        // and the found value are each meaningful for one outcome only; a failed one ends the
        // whole test, leaving later rows unrun.
        if (c.dll.empty()) {
            ASSERT_FALSE(found.ok()) << c.name << ": " << found->dll;
            EXPECT_NE(found.error().find(c.reason), std::string::npos)
                << c.name << ": " << found.error();
        } else {
            ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
            EXPECT_EQ(found->dll, c.dll) << c.name;
        }
    }
}

TEST(WebView2Runtime, UserDataFolderIsExplicit) {
    Machine m;
    EXPECT_EQ(user_data_folder(m.view(), "C:\\Users\\a\\AppData\\Local", "example.kelm.kelm"),
              "C:\\Users\\a\\AppData\\Local\\example.kelm.kelm\\WebView2");
    // A trailing separator on the base folder must give the same single-separator path as a base
    // without one.
    EXPECT_EQ(user_data_folder(m.view(), "C:\\Users\\a\\AppData\\Local\\", "x"),
              "C:\\Users\\a\\AppData\\Local\\x\\WebView2");
    // The override is returned as it stands, with neither the application id nor "WebView2"
    // appended. Set to an empty string, it counts as unset and the default path returns.
    m.env["WEBVIEW2_USER_DATA_FOLDER"] = "E:\\profile";
    EXPECT_EQ(user_data_folder(m.view(), "C:\\L", "x"), "E:\\profile");
    m.env["WEBVIEW2_USER_DATA_FOLDER"] = "";
    EXPECT_EQ(user_data_folder(m.view(), "C:\\L", "x"), "C:\\L\\x\\WebView2");
}

TEST(WebView2Runtime, MessagesNameWhatToInstall) {
    for (const auto& text : {missing_runtime_message(), failed_runtime_message()}) {
        EXPECT_NE(text.find("WebView2 Runtime"), std::string::npos) << text;
        EXPECT_NE(text.find("Install"), std::string::npos) << text;
        // Hexadecimal codes are kept out of the user's text, which should say what to install
        // instead.
        EXPECT_EQ(text.find("0x"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kelm::shell::webview2
