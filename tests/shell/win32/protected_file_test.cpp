// The protected file on the real data protection of the system (under wine in the test run).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/platform.hpp"
#include "shell/token/store.hpp"

namespace kelm::shell::token {
namespace {

namespace fs = std::filesystem;

TEST(ProtectedFileWin32, RoundTripsThroughTheUsersDataProtection) {
    platform::ScopedInstall real(platform::make_default_api());
    const auto dir = fs::temp_directory_path() /
                     ("kelm-dpapi-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto file = dir / PROTECTED_FILE_NAME;
    const std::string token = "refresh-3f9d0a-e2e-token";
    {
        ProtectedFileStore store(file);
        auto written = store.write(token);
        ASSERT_TRUE(written.ok()) << written.error();
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find("3f9d0a"), std::string::npos);

    ProtectedFileStore again(file);
    auto read = again.read();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>(token));
    // A renewed token replaces the kept one in place.
    auto renewed = again.write("refresh-renewed");
    ASSERT_TRUE(renewed.ok()) << renewed.error();
    EXPECT_EQ(ProtectedFileStore(file).read().value(),
              std::optional<std::string>("refresh-renewed"));
    {
        // Held open by another program (a backup, a scanner): the file cannot go, and the
        // clear says so rather than reading as a sign-out.
        std::ifstream held(file, std::ios::binary);
        ASSERT_TRUE(held.is_open());
        auto refused = again.clear();
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().starts_with("the stored sign-in cannot be removed: "))
            << refused.error();
        EXPECT_TRUE(fs::exists(file));
    }
    ASSERT_TRUE(again.clear().ok());
    EXPECT_FALSE(fs::exists(file));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kelm::shell::token
