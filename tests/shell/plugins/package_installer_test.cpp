#include "shell/plugins/package_installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/text/utf.hpp"
#include "platform/sim_fixture.hpp"
#include "shell/path.hpp"

namespace kelm::shell::plugins {
namespace {

TEST(PackageInstaller, InstallModesMapToTheInstallersOwnSwitches) {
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

class PackageInstallerTest : public testing::SimTest {};

TEST_F(PackageInstallerTest, WritesThePackageAndStartsItSilentlyToWaitForThisProcess) {
    std::vector<std::u16string> argv;
    sim().register_program(u"kelm-update-0.1.5", [&](const auto& a) {
        argv = a;
        return platform::sim::ProgramResult{};
    });
    UpdatePackage package{"0.1.5", "https://releases.example/kelm-setup.exe", "setup bytes"};
    UpdaterSettings settings;
    ASSERT_TRUE(start_package_installer(package, settings, 777).ok());
    const auto l = sim().launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].verb, u"open");
    EXPECT_EQ(l[0].parameters, u"/S /WAIT=777");
    const std::filesystem::path file =
        path::from_utf8(base::text::utf16_to_utf8(l[0].command_line));
    EXPECT_EQ(file.filename(), "kelm-update-0.1.5.exe");
    {
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  "setup bytes");
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

TEST_F(PackageInstallerTest, AnInstallerThatCannotStartIsAnError) {
    UpdatePackage package{"0.1.6", "https://releases.example/kelm-setup.exe", "x"};
    auto r = start_package_installer(package, UpdaterSettings{}, 1);
    EXPECT_EQ(r.error(), "the installer could not be started (error 2)");
    std::error_code ec;
    std::filesystem::remove(std::filesystem::temp_directory_path() / "kelm-update-0.1.6.exe", ec);
}

}  // namespace
}  // namespace kelm::shell::plugins
