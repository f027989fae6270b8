/*
 * Checks how a page's request becomes an embedded asset: the request is reduced to a path, the
 * path is looked up in the table, and the stored bytes are decoded and given a content type. The
 * packaged table is compared with the files under KELM_ASSET_ROOT, so those must be readable when
 * the tests run. Brotli checks are skipped where there is no decoder, and a small table built by
 * hand covers uncompressed storage.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/assets.hpp"

namespace kelm::shell {
namespace {

// Query and fragment are cut off before the lookup, and an empty request means the index page. The
// extension is matched whatever its case, so .PNG gives image/png, while the dot in /a.b/noext
// belongs to a directory and leaves the fallback type.
TEST(Assets, RequestPathsAndContentTypes) {
    struct Case {
        const char* request;
        const char* path;
        const char* type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html?overlay=true&name=A%20B&total=3&eid=x", "/index.html", "text/html"},
        {"index.html#top", "/index.html", "text/html"},
        {"/assets/index-oFEPwpUI.js", "/assets/index-oFEPwpUI.js", "text/javascript"},
        {"/assets/index-BtcKisy0.css", "/assets/index-BtcKisy0.css", "text/css"},
        {"/kelm.svg", "/kelm.svg", "image/svg+xml"},
        {"/assets/maze-rZeXaCDA.PNG", "/assets/maze-rZeXaCDA.PNG", "image/png"},
        {"/assets/noext", "/assets/noext", "application/octet-stream"},
        {"/a.b/noext", "/a.b/noext", "application/octet-stream"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(asset_path_of_request(k.request), k.path) << k.request;
        EXPECT_EQ(content_type_of(asset_path_of_request(k.request)), k.type) << k.request;
    }
}

// Both builds: every entry comes back as the very file the build packed.
TEST(Assets, EveryPackagedEntryDecodesToTheFileByteForByte) {
    const EmbeddedAssets& table = config::packaged_assets();
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GE(table.size(), 1u);
    ASSERT_NE(table.find("/index.html"), nullptr);
    for (const auto& e : table.entries()) {
        EXPECT_TRUE(e.path.starts_with("/")) << e.path;
        auto loaded = table.load(e.path);
        ASSERT_TRUE(loaded.ok()) << e.path << ": " << loaded.error();
        // The path brings its own leading slash, so it joins the root directly; binary mode keeps
        // Windows from translating line endings.
        std::ifstream in(std::string(KELM_ASSET_ROOT) + std::string(e.path), std::ios::binary);
        ASSERT_TRUE(in) << e.path;
        const std::string file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(loaded->bytes.size(), e.decoded_size) << e.path;
        // Compared inside EXPECT_TRUE so that a mismatch names the path instead of printing two
        // whole files.
        EXPECT_TRUE(loaded->bytes == file) << e.path << " differs from the packed file";
    }
    auto page = table.load("/?overlay=true");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(page->bytes.find("<html"), std::string::npos);
    EXPECT_EQ(table.load("/missing.js").error(), "asset not found: /missing.js");
    EXPECT_EQ(table.find("index.html"), nullptr);  // looked up by the exact path only
}

// A build stores its assets uncompressed only when it has no decoder, which it says when it is
// configured (a Windows build without Debian's sources).
TEST(Assets, TheTableIsCompressed) {
    if (!KELM_HAVE_BROTLI_DECODER)
        GTEST_SKIP() << "this build has no Brotli decoder";
    for (const auto& e : config::packaged_assets().entries())
        EXPECT_TRUE(e.compressed) << e.path;
}

TEST(Assets, DamagedStreamsAreErrorsNotCrashes) {
    if (!KELM_HAVE_BROTLI_DECODER)
        GTEST_SKIP() << "this build has no Brotli decoder";
    const auto& e = config::packaged_assets().entries()[0];
    std::vector<unsigned char> cut(e.stored.begin(), e.stored.begin() + e.stored.size() / 2);
    EXPECT_FALSE(brotli_decode(cut, e.decoded_size).ok());
    std::vector<unsigned char> junk = {0xff, 0xff, 0xff, 0xff, 0x00};
    EXPECT_FALSE(brotli_decode(junk, 10).ok());
    std::vector<unsigned char> longer(e.stored.begin(), e.stored.end());
    // The stream before this byte is complete and has the right decoded size, yet the leftover
    // must still be an error.
    longer.push_back(0);
    EXPECT_EQ(brotli_decode(longer, e.decoded_size).error(),
              "Brotli decoding failed: data after the end of the stream");
}

TEST(Assets, AnUncompressedEntryIsServedAsItIs) {
    static const unsigned char page[] = {'<', 'p', '>'};
    // sizeof page is 3, as the array has no terminating null; stored and decoded size agree
    // because nothing is compressed.
    const AssetEntry entries[] = {{"/index.html", {page, sizeof page}, sizeof page, false}};
    EmbeddedAssets table(entries);
    auto a = table.load("/");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->bytes, "<p>");
}

}  // namespace
}  // namespace kelm::shell
