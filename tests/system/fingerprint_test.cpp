/*
 * Checks machine_fingerprint() against a simulated registry and a real temporary folder. The
 * result must be a hash over the MachineGuid, a bar and the trimmed text of the installation id
 * file, with its hex digits written twice. A success is cached for the process, so a test that
 * changes the GUID or the file after one must call forget_cached_fingerprint() first, or it gets
 * the old answer. An unusable id file is replaced with a warning, while registry and folder
 * failures come back as error texts.
 */
#include "system/fingerprint.hpp"
#include "support/test_hooks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <fstream>
#include <random>

#include "base/log/log.hpp"
#include "base/uuid.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::system::fingerprint {
namespace {

namespace fs = std::filesystem;
using platform::sim::Call;
using platform::sim::Fault;

constexpr const char16_t* kKey = u"HKLM\\SOFTWARE\\Microsoft\\Cryptography";

class FingerprintTest : public testing::SimTest {
  protected:
    void SetUp() override {
        // The cache outlives the fixture, so a fingerprint from an earlier test would answer here
        // without touching this test's folder or registry.
        forget_cached_fingerprint();
        // The path is only named, not created: making the folder and its parents is left to the
        // code under test, or to write().
        dir_ = fs::temp_directory_path() / fmt::format("kelm-fp-{}", std::random_device{}()) /
               "kelm" / "app";
        sim().set_registry_value(kKey, u"MachineGuid", u"3f2a9c1e-0000-4000-8000-1234567890ab");
    }
    void TearDown() override {
        forget_cached_fingerprint();
        std::error_code ec;
        // Two levels up from kelm/app is the random kelm-fp folder, so the whole tree goes. The
        // error code keeps a failed removal from throwing.
        fs::remove_all(dir_.parent_path().parent_path(), ec);
    }
    // Read in binary so that a trailing CR LF is compared byte for byte; a missing file reads as
    // an empty string.
    std::string file() const {
        std::ifstream in(dir_ / INSTALL_ID_FILE, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& content) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / INSTALL_ID_FILE, std::ios::binary) << content;
    }
    // Computes the answer apart from the code under test. The 128-bit hash prints as 32 digits,
    // high half first and zero-padded, and doubling it gives the 64 characters callers see.
    static std::string expected(const std::string& guid, const std::string& id) {
        const std::string input = guid + "|" + id;
        const XXH128_hash_t h = XXH3_128bits(input.data(), input.size());
        const std::string half = fmt::format("{:016x}{:016x}", h.high64, h.low64);
        return half + half;
    }
    platform::sim::SimDesktop& desktop() const { return *sim_; }

    fs::path dir_;
};

TEST_F(FingerprintTest, MakesTheFolderAndTheIdOnceAndKeepsTheResult) {
    auto fp = machine_fingerprint(dir_);
    ASSERT_TRUE(fp.ok()) << fp.error();
    const std::string id = file();
    EXPECT_TRUE(base::uuid::Uuid::parse(id).has_value());
    EXPECT_EQ(id.size(), 36u);
    // Index 14 is the UUID's version digit: eight digits, a hyphen, four digits and a hyphen come
    // before it. Version 4 is the random kind.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(*fp, expected("3f2a9c1e-0000-4000-8000-1234567890ab", id));
    EXPECT_EQ(fp->size(), 64u);
    EXPECT_EQ(fp->substr(32), fp->substr(0, 32));
    // Kept: the registry is not read again (a fault on the read would show).
    sim().faults().add(Call::RegGetValueW, Fault{.code = 5});
    EXPECT_EQ(*machine_fingerprint(dir_), *fp);
    // No temporary file is left beside the id.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST_F(FingerprintTest, StartsNoProgramToReadTheRegistry) {
    ASSERT_TRUE(machine_fingerprint(dir_).ok());
    EXPECT_TRUE(sim().launches().empty());
}

TEST_F(FingerprintTest, KeepsAValidIdAsItIs) {
    const std::string upper = "  {0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}\r\n";
    write(upper);
    auto fp = machine_fingerprint(dir_);
    ASSERT_TRUE(fp.ok());
    // The file keeps its blanks, braces and upper case, while the hash takes the text with only
    // the outer white space removed.
    EXPECT_EQ(file(), upper);
    EXPECT_EQ(*fp, expected("3f2a9c1e-0000-4000-8000-1234567890ab",
                            "{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}"));
}

TEST_F(FingerprintTest, ReplacesAnIdThatIsNoUuidAndSaysSo) {
    // The fourth content is one digit short of a UUID. The last is a whole UUID followed by a lone
    // UTF-8 lead byte, so the encoding is judged before the form.
    const struct {
        std::string content;
        const char* reason;
    } cases[] = {
        {"not-a-uuid", "not a UUID"}, {"", "empty"},
        {" \r\n", "empty"},           {"3f2a9c1e-0000-4000-8000-1234567890a", "not a UUID"},
        {"\xff\xfe", "not UTF-8"},    {"3f2a9c1e-0000-4000-8000-1234567890ab\xc3", "not UTF-8"}};
    for (const auto& c : cases) {
        // Without this the fingerprint of the previous round would be returned and the bad file
        // never read.
        forget_cached_fingerprint();
        write(c.content);
        base::log::ScopedCapture log;
        auto fp = machine_fingerprint(dir_);
        ASSERT_TRUE(fp.ok()) << c.content;
        EXPECT_NE(file(), c.content);
        EXPECT_TRUE(base::uuid::Uuid::parse(file()).has_value());
        EXPECT_EQ(*fp, expected("3f2a9c1e-0000-4000-8000-1234567890ab", file()));
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << c.content;
        EXPECT_EQ(records[0].level, base::log::Level::Warn);
        EXPECT_NE(records[0].message.find(fmt::format(
                      "holds no installation id ({}); a new one replaces it and the machine "
                      "fingerprint changes",
                      c.reason)),
                  std::string::npos)
            << records[0].message;
    }
    // A valid id is kept without a word.
    base::log::ScopedCapture log;
    // The file now holds the id that the last round wrote, so this reads a valid one afresh.
    forget_cached_fingerprint();
    ASSERT_TRUE(machine_fingerprint(dir_).ok());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(FingerprintTest, TakesTheGuidAsTheRegistryHoldsIt) {
    struct Case {
        std::u16string value;
        std::optional<std::string> guid;
    };
    // Outer blanks are trimmed but braces stay, and the value need not be a UUID. A value that is
    // empty after trimming counts as missing.
    const std::vector<Case> cases = {
        {u"abc-123", "abc-123"},
        {u" {0a1b} ", "{0a1b}"},
        {u"", std::nullopt},
        {u"  ", std::nullopt},
    };
    for (const auto& c : cases) {
        forget_cached_fingerprint();
        sim().set_registry_value(kKey, u"MachineGuid", c.value);
        auto fp = machine_fingerprint(dir_);
        if (c.guid) {
            ASSERT_TRUE(fp.ok()) << *c.guid;
            // The id is read after the call because the first case starts with no file and the
            // call creates it.
            EXPECT_EQ(*fp, expected(*c.guid, file()));
        } else {
            ASSERT_FALSE(fp.ok());
            EXPECT_EQ(fp.error(), "MachineGuid not found in registry");
        }
    }
    // A failure is not kept: the next call tries again.
    sim().set_registry_value(kKey, u"MachineGuid", u"later");
    // The cache is not cleared here on purpose of the check: the last case failed, so success
    // shows that nothing was stored.
    EXPECT_TRUE(machine_fingerprint(dir_).ok());
}

TEST_F(FingerprintTest, FailuresAreIoErrorTexts) {
    sim().remove_registry_value(kKey, u"MachineGuid");
    EXPECT_EQ(machine_fingerprint(dir_).error(), "MachineGuid not found in registry");

    sim().set_registry_value(kKey, u"MachineGuid", u"3f2a9c1e-0000-4000-8000-1234567890ab");
    // One use only, so the folder failure further down cannot be this registry error again.
    sim().faults().add(Call::RegGetValueW, Fault{.code = 5, .times = 1});
    EXPECT_EQ(machine_fingerprint(dir_).error(), "Access is denied. (os error 5)");

    // A folder that cannot be made: its place is taken by a file.
    const fs::path blocked = dir_.parent_path() / "blocked";
    // Only the parent is made, which leaves the name "blocked" free for a plain file; no folder
    // can then be created beneath it. The system's wording varies, so just the error suffix is
    // checked.
    fs::create_directories(dir_.parent_path());
    std::ofstream(blocked) << "x";
    auto r = machine_fingerprint(blocked / "sub");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kelm::system::fingerprint
