// The verifier against keys and signatures that tests/support/minisign_fixtures.py makes at test
// time with OpenSSL's Ed25519 and Python's BLAKE2b, a signer that shares no code with it.
#include "shell/plugins/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kelm::shell::plugins {
namespace {

// A file that can't be read is recorded as a failure but doesn't stop the test: the caller gets an
// empty string and goes on. Binary mode keeps the bytes exactly as they were signed on platforms
// that translate line ends.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KELM_TEST_FIXTURES) + "/minisign/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing test fixture " << name
                    << ": run the tests through ctest, whose fixture setup makes it";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MinisignIndependentSigner, OnlyTheSignedDataWithTheSignersKeyVerifies) {
    const std::string data = fixture("data.bin");
    // An ASSERT, because a missing data.bin arrives here as an empty string: the bit flip below
    // would then write past its contents and size() - 1 would wrap round.
    ASSERT_GT(data.size(), 65536u);
    std::string tampered = data;
    // Flips the lowest bit of the middle byte and keeps the length, so only the content can give
    // the change away.
    tampered[tampered.size() / 2] ^= 1;
    // Each case departs from the first in one input. Two use a wrong key: one with another key id
    // is named as such, while one carrying the signer's id gets as far as the signature check and
    // fails there.
    struct Case {
        const char* what;
        std::string data;
        const char* signature;
        const char* key;
        const char* error;  // empty: verifies
    } cases[] = {
        {"prehashed signature", data, "prehashed.sig.b64", "key.pub.b64", ""},
        {"legacy signature", data, "legacy.sig.b64", "key.pub.b64",
         "legacy signatures (not prehashed) are refused"},
        {"one bit of the data changed", tampered, "prehashed.sig.b64", "key.pub.b64",
         "signature verification failed"},
        {"data cut short", data.substr(0, data.size() - 1), "prehashed.sig.b64", "key.pub.b64",
         "signature verification failed"},
        {"another key", data, "prehashed.sig.b64", "other.pub.b64",
         "the signature was made with another key"},
        {"another key under the signer's key id", data, "prehashed.sig.b64",
         "same_id_other.pub.b64", "signature verification failed"},
        {"trusted comment changed", data, "comment_changed.sig.b64", "key.pub.b64",
         "signature verification failed"},
        {"global signature by another key", data, "global_broken.sig.b64", "key.pub.b64",
         "signature verification failed"},
    };
    for (const auto& c : cases) {
        auto r = minisign::verify(c.data, fixture(c.signature), fixture(c.key));
        // An accepted signature becomes the text "verified", so a case that should have been
        // refused fails with a readable difference and error() is not asked of a success.
        if (std::string(c.error).empty())
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        else
            EXPECT_EQ(r.ok() ? std::string("verified") : r.error(), c.error) << c.what;
    }
}

// Made once with the minisign tool itself (minisign 0.11: -G -W, then -S and -S -l over
// data.txt) and kept; the secret key was not.
std::string tool_file(const std::string& name) {
    // Read from the source tree, so these files don't depend on the ctest setup that makes the
    // other fixtures.
    std::ifstream in(std::string(KELM_SOURCE_DIR) + "/tests/shell/plugins/minisign_tool/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in) << "missing " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MinisignTool, ItsPrehashedSignatureVerifiesAndItsLegacyOneIsRefused) {
    const std::string data = tool_file("data.txt");
    const std::string key = tool_file("key.pub.b64");
    auto prehashed = minisign::verify(data, tool_file("prehashed.sig.b64"), key);
    // Must hold before the result is dereferenced below.
    ASSERT_TRUE(prehashed.ok()) << prehashed.error();
    // A successful result carries the signature's trusted comment, with the tab between its two
    // fields kept.
    EXPECT_EQ(*prehashed, "timestamp:1765900000\tfile:data.txt");
    auto legacy = minisign::verify(data, tool_file("legacy.sig.b64"), key);
    EXPECT_EQ(legacy.ok() ? std::string("verified") : legacy.error(),
              "legacy signatures (not prehashed) are refused");
}

}  // namespace
}  // namespace kelm::shell::plugins
