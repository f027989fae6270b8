/*
 * These tests cover three steps: parsing dotenv text held in memory, finding the nearest .env file
 * upwards from a folder, and loading one into the process environment. The file tests work in a
 * temporary folder tree, and the loading test also guards the variables it touches, because the
 * environment and the current directory belong to the whole process.
 */
#include "base/dotenv.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"

namespace kelm::base::dotenv {
namespace {

namespace fs = std::filesystem;

// The folder is named after the running test, so the tests here do not share one. A Tree can be
// built only inside a test, where current_test_info() is not null.
struct Tree {
    Tree() {
        root = fs::temp_directory_path() /
               (std::string("kelm-dotenv-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left, since a stale .env would change what the
        // search finds.
        fs::remove_all(root);
        fs::create_directories(root / "a" / "b");
    }
    ~Tree() { fs::remove_all(root); }
    void write(const fs::path& p, std::string_view text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path root;
};

TEST(Dotenv, ParsesTheUsualForms) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> vars;
        bool ok;
    } cases[] = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}, true},
        {"\xEF\xBB\xBF"
         "A=bom",
         {{"A", "bom"}},
         true},
        {"# comment\n\n  export KEY = value # trailing\n", {{"KEY", "value"}}, true},
        {"Q='a # not a comment'\nD=\"x\\ny\\\"z\"",
         {{"Q", "a # not a comment"}, {"D", "x\ny\"z"}},
         true},
        {"E=\nF=a=b\r\n", {{"E", ""}, {"F", "a=b"}}, true},
        {"A=1\nB=2\nthis line is wrong\nC=3", {{"A", "1"}, {"B", "2"}}, false},
        {"1A=x", {}, false},
        {"A='open", {}, false},
        {"A=\"x\" y", {}, false},
    };
    // Variables read before a malformed line are kept: the case with a wrong third line yields A
    // and B, but not C, along with an error.
    for (const auto& k : cases) {
        Parsed p = parse(k.text);
        EXPECT_EQ(p.variables, k.vars) << k.text;
        EXPECT_EQ(!p.error.has_value(), k.ok) << k.text;
    }
}

TEST(Dotenv, FoundInTheNearestParentPassingOverFolders) {
    Tree t;
    EXPECT_EQ(find_from(t.root / "a" / "b"), std::nullopt);
    t.write(t.root / ".env", "X=1");
    EXPECT_EQ(find_from(t.root / "a" / "b"), t.root / ".env");
    fs::create_directories(t.root / "a" / "b" / ".env");  // a folder named .env
    EXPECT_EQ(find_from(t.root / "a" / "b"), t.root / ".env");
    t.write(t.root / "a" / ".env", "X=2");
    EXPECT_EQ(find_from(t.root / "a" / "b"), t.root / "a" / ".env");
}

TEST(Dotenv, LoadingKeepsPresentValuesAndStopsAtAMalformedLine) {
    Tree t;
    test::ScopedEnv keep("KELM_DOTENV_KEEP", "original");
    test::ScopedEnv a("KELM_DOTENV_A", std::nullopt);
    test::ScopedEnv b("KELM_DOTENV_B", std::nullopt);
    test::ScopedEnv c("KELM_DOTENV_C", std::nullopt);
    t.write(t.root / ".env",
            "KELM_DOTENV_KEEP=replaced\nKELM_DOTENV_A=1\nnot valid\nKELM_DOTENV_C=3\n");
    EXPECT_FALSE(load_file(t.root / ".env").ok());
    EXPECT_EQ(env::get("KELM_DOTENV_KEEP"), "original");
    EXPECT_EQ(env::get("KELM_DOTENV_A"), "1");
    EXPECT_EQ(env::get("KELM_DOTENV_C"), std::nullopt);

    t.write(t.root / ".env", "KELM_DOTENV_B=two\n");
    // load() searches from the current directory, so the test moves two levels below the file. It
    // moves back before the tree is deleted and before later tests run.
    auto cwd = fs::current_path();
    fs::current_path(t.root / "a" / "b");
    auto loaded = load();
    fs::current_path(cwd);
    EXPECT_EQ(loaded, t.root / ".env");
    EXPECT_EQ(env::get("KELM_DOTENV_B"), "two");
}

}  // namespace
}  // namespace kelm::base::dotenv
