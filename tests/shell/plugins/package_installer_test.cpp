/*
 * Tests how a downloaded update is written to disk and started, and how the program later cleans
 * up and reports an update that did not happen. Installers are started on the simulated platform,
 * which records each launch, while the files are real ones in a temporary folder made for each
 * test. The fixture points the process's temporary folder there, so the code under test and the
 * checks look at the same place. The last test plays several program starts in a row over one
 * state folder.
 */
#include "shell/plugins/package_installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "base/text/utf.hpp"
#include "config/context.hpp"
#include "platform/sim_fixture.hpp"
#include "shell/headless/host.hpp"
#include "shell/path.hpp"
#include "shell/plugins/update_refusal.hpp"
#include "support/scoped_env.hpp"
#include "support/wine.hpp"

namespace kelm::shell::plugins {
namespace {

TEST(PackageInstaller, InstallModesMapToTheInstallersOwnSwitches) {
    // Only the exe form carries the number, as /WAIT=4242; the msi form carries the quoted package
    // path instead. In both, "basicUi" adds no switch that hides the installer's window.
    struct Case {
        const char* mode;
        bool msi;
        const char16_t* parameters;
    } cases[] = {
        // Our installer knows /S (silent) and nothing like a passive mode.
        {"passive", false, u"/S /WAIT=4242"},
        {"quiet", false, u"/S /WAIT=4242"},
        {"basicUi", false, u"/WAIT=4242"},
        {"passive", true, u"/i \"C:\\t\\k.msi\" /passive"},
        {"quiet", true, u"/i \"C:\\t\\k.msi\" /quiet"},
        {"basicUi", true, u"/i \"C:\\t\\k.msi\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer_parameters(c.mode, c.msi, u"C:\\t\\k.msi", 4242), c.parameters)
            << c.mode << (c.msi ? " msi" : " exe");
}

// Gives each test an empty temporary folder and the simulated platform. TearDown also runs when
// SetUp skipped the test; temp_ and env_ are then still empty and there is nothing to undo.
class PackageInstallerTest : public testing::SimTest {
  protected:
    // A temporary folder of this test's own, so that folders of other runs are never touched.
    void SetUp() override {
        testing::SimTest::SetUp();
        if (test::running_under_wine())
            GTEST_SKIP() << "Under wine the temporary folder does not follow a changed TMP";
        // Worked out before the variables below change, so it lies in the real temporary folder.
        // It is named after the running test and emptied first, in case an earlier run left it
        // behind.
        temp_ = std::filesystem::temp_directory_path() /
                (std::string("kelm-installer-test-") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(temp_);
        std::filesystem::create_directories(temp_);
        // Which of these variables is read depends on the platform, so all three are set.
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            env_.push_back(std::make_unique<test::ScopedEnv>(name, path::utf8(temp_)));
        // Stops the test if the change did not take effect, since packages would then be written
        // to the shared temporary folder. The folders are compared as files on disk because their
        // paths may be spelled differently.
        ASSERT_TRUE(std::filesystem::equivalent(std::filesystem::temp_directory_path(), temp_));
    }
    void TearDown() override {
        // The overrides end before the folder they name is deleted.
        env_.clear();
        // With an error code a failed removal does not throw; what is left is deleted by the next
        // SetUp of the same test.
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
        testing::SimTest::TearDown();
    }
    std::filesystem::path temp_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(PackageInstallerTest, WritesThePackageUnderAFixedNameInAFolderOfItsOwn) {
    std::vector<std::u16string> argv;
    // The simulated platform starts this name only because it is registered here; the next test
    // registers nothing and gets error 2.
    sim().register_program(u"kelm-update", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    // A version can no longer hold a path, and none of it names the file anyway.
    UpdatePackage package{"0.1.5+x/../../evil", "https://releases.example/kelm-setup.exe",
                          std::make_shared<const std::string>("setup bytes")};
    UpdaterSettings settings;
    // The same package is started twice with the same arguments, so any difference between the two
    // folders comes from the installer code itself.
    ASSERT_TRUE(start_package_installer(package, settings, 777).ok());
    ASSERT_TRUE(start_package_installer(package, settings, 777).ok());
    const auto l = sim().launches();
    // Both launches must be there before l[0] and folders[1] are read.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].verb, u"open");
    // Default settings give the silent form, and the third argument of the call becomes the number
    // after /WAIT=.
    EXPECT_EQ(l[0].parameters, u"/S /WAIT=777");
    std::vector<std::filesystem::path> folders;
    for (const auto& launch : l) {
        // The recorded command line is the bare path of the file, with the switches kept apart in
        // parameters, so it converts straight into a path.
        const std::filesystem::path file =
            path::from_utf8(base::text::utf16_to_utf8(launch.command_line));
        EXPECT_EQ(file.filename(), "kelm-update.exe");
        EXPECT_TRUE(file.parent_path().filename().string().starts_with("kelm-update-"));
        EXPECT_TRUE(std::filesystem::equivalent(file.parent_path().parent_path(), temp_));
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  "setup bytes");
#ifndef _WIN32
        // Only the owner may enter the folder or change the package in it.
        EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions(),
                  std::filesystem::perms::owner_all);
#endif
        folders.push_back(file.parent_path());
    }
    // Each download has a folder of its own.
    EXPECT_NE(folders[0], folders[1]);

    // The next start deletes them, and nothing else of the temporary folder.
    std::filesystem::create_directory(temp_ / "kelm-update-notours");
    std::ofstream(temp_ / "kelm-update-0123456789abcdef.txt") << "x";
    // The count is the two download folders. The prefix "kelm-update-" alone is not enough to be
    // deleted: "notours" is no generated suffix, and the text file has one but goes on with
    // ".txt".
    EXPECT_EQ(remove_old_packages(temp_), 2u);
    EXPECT_FALSE(std::filesystem::exists(folders[0]));
    EXPECT_FALSE(std::filesystem::exists(folders[1]));
    EXPECT_TRUE(std::filesystem::exists(temp_ / "kelm-update-notours"));
    EXPECT_TRUE(std::filesystem::exists(temp_ / "kelm-update-0123456789abcdef.txt"));
}

TEST_F(PackageInstallerTest, AnInstallerThatCannotStartIsAnErrorAndLeavesNothing) {
    UpdatePackage package{"0.1.6", "https://releases.example/kelm-setup.exe",
                          std::make_shared<const std::string>("x")};
    auto r = start_package_installer(package, UpdaterSettings{}, 1);
    EXPECT_EQ(r.error(), "the installer could not be started (error 2)");
    // The attempt is recorded although it failed, which shows that the error came from the launch
    // and not from writing the package.
    ASSERT_EQ(sim().launches().size(), 1u);
    // The package had already been written by then, so its folder is removed again when the start
    // fails.
    EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

// The installer, started by an update and stopping without installing, left its reason and
// started the program again; its download folder is still there.
TEST_F(PackageInstallerTest, AnUpdateThatDidNotHappenIsToldOnceAndItsPackageRemoved) {
    const std::filesystem::path state = temp_ / "state";
    std::filesystem::create_directory(state);
    // The name has the form that remove_old_packages deletes: the prefix and sixteen hexadecimal
    // digits.
    const std::filesystem::path package = temp_ / "kelm-update-0123456789abcdef";
    std::filesystem::create_directory(package);
    std::ofstream(package / "kelm-update.exe") << "setup bytes";
    const std::string reason =
        "Kelm 0.2.0 is installed, which is newer than this installer's 0.2.0-rc.1.";
    // The spaces in front, the "\r\n" and the second line must not reach the user: the answer
    // expected below is the bare reason.
    std::ofstream(state / std::string(UPDATE_REFUSAL_FILE)) << "  " << reason << "\r\nmore\n";

    UpdaterSettings settings;
    settings.current_version = "0.2.0";
    settings.state_folder = path::utf8(state);
    // Each call builds a new app over the same state folder and so stands for one start of the
    // program. On failure it returns null, which the last call expects, so the check of
    // answer.ok() is what tells the two apart.
    const auto not_installed = [&] {
        Builder b;
        EXPECT_TRUE(b.plugin(std::make_shared<UpdaterPlugin>(settings)).ok());
        AppConfig config;
        config.acl = config::grants();
        auto app = headless::HeadlessApp::build(b, config);
        EXPECT_TRUE(app.ok());
        auto answer = app->invoke("plugin:updater|not_installed").wait();
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? *answer : base::json::Value();
    };
    EXPECT_EQ(not_installed(), base::json::Value(reason));
    // Being told removes the record, which is why the next start answers null.
    EXPECT_FALSE(std::filesystem::exists(state / std::string(UPDATE_REFUSAL_FILE)));
    // The package may still be there when the call answers, so its removal is polled for up to 600
    // times 50 ms, or 30 seconds, and the loop ends as soon as it is gone.
    for (int i = 0; i < 600 && std::filesystem::exists(package); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(package));
    // The next start has nothing to tell.
    EXPECT_TRUE(not_installed().is_null());

    // A record without a reason still says that the update did not happen.
    std::ofstream(state / std::string(UPDATE_REFUSAL_FILE)) << "\r\n";
    // The first line is empty once trimmed, so a general text takes the place of the reason. The
    // record is used up all the same, and the second call finds none.
    EXPECT_EQ(take_update_refusal(state), "the installer stopped without installing");
    EXPECT_EQ(take_update_refusal(state), std::nullopt);
}

}  // namespace
}  // namespace kelm::shell::plugins
