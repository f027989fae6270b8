/*
 * Signs made-up packages with fresh minisign keys and runs them through signature verification and
 * the updater plugin, with a fake HTTP client in place of the network and a callback in place of
 * the installer. A check reads the manifest and answers an offer with a `rid`; download and
 * install name that `rid`, and a package is installed only once its bytes, signed version and
 * signed file name fit the offer. HTTP answers are queued before the call meant to read them, so a
 * manifest goes in ahead of its package.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include <array>

#include "base/base64.hpp"
#include "base/json/json.hpp"
#include "config/context.hpp"
#include "shell/headless/host.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/updater.hpp"
#include "support/fake_http.hpp"

namespace kelm::shell::plugins {
namespace {

using base::json::Object;
using base::json::Value;
using headless::HeadlessApp;

// A minisign key pair and signatures made the way the minisign tool makes them.
struct Signer {
    Signer() {
        // sodium_init answers 0 the first time, 1 when the library is already set up and -1 on
        // failure, so a second Signer in the same process passes too.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(key_id.data(), key_id.size());
    }
    std::string pubkey_b64() const {
        // The key record is a two-letter tag, the 8-byte key id and the 32-byte public key, 42
        // bytes in all. It is encoded once as a line of the key file, and then the whole file text
        // is encoded again.
        std::string raw = "Ed" + bytes(key_id) + bytes(pk);
        return base::base64_encode("untrusted comment: minisign public key\n" +
                                   base::base64_encode(raw) + "\n");
    }
    // As the release step signs: the trusted comment names the version and the file.
    static std::string comment(std::string_view version, std::string_view file = "kelm.exe") {
        return fmt::format("timestamp:1700000000\tfile:{}\tversion:{}", file, version);
    }
    // The default trusted comment names version 0.1.5, so a test that downloads any other offered
    // version has to pass its own comment, or the version check refuses the package.
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string trusted = comment("0.1.5")) const {
        std::array<unsigned char, 64> sig{};
        // The prehashed form signs a 64-byte BLAKE2b hash of the data, the other form the data
        // itself. The tag written below, "ED" or "Ed", tells the reader which of the two it has.
        if (prehashed) {
            unsigned char hash[64];
            crypto_generichash(hash, sizeof hash,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, sk.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                 sk.data());
        }
        // The second signature covers the first one's 64 bytes followed by the trusted comment.
        // This ties the comment to this very signature: neither can be swapped without breaking
        // it.
        std::string global_msg = bytes(sig) + trusted;
        std::array<unsigned char, 64> global{};
        crypto_sign_detached(global.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk.data());
        std::string line = std::string(prehashed ? "ED" : "Ed") + bytes(key_id) + bytes(sig);
        return base::base64_encode("untrusted comment: signature from minisign secret key\n" +
                                   base::base64_encode(line) + "\ntrusted comment: " + trusted +
                                   "\n" + base::base64_encode(bytes(global)) + "\n");
    }
    template <std::size_t N>
    static std::string bytes(const std::array<unsigned char, N>& a) {
        // The length is given because keys and signatures are binary: a zero byte inside them
        // would otherwise end the string early.
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<unsigned char, 8> key_id{};
};

TEST(Minisign, VerifiesOnlyTheSignedDataWithTheRightKey) {
    // Both key pairs and key ids are random, so `other` differs from `s` in its id as well as its
    // key.
    Signer s, other;
    const std::string data = "installer bytes";
    EXPECT_TRUE(minisign::verify(data, s.sign(data), s.pubkey_b64()).ok());
    // This signature is genuine and made with the right key; it is refused for its form alone.
    EXPECT_EQ(minisign::verify(data, s.sign(data, false), s.pubkey_b64()).error(),
              "legacy signatures (not prehashed) are refused");
    EXPECT_EQ(minisign::verify(data + "!", s.sign(data), s.pubkey_b64()).error(),
              "signature verification failed");
    EXPECT_EQ(minisign::verify(data, s.sign(data), other.pubkey_b64()).error(),
              "the signature was made with another key");
    EXPECT_EQ(minisign::verify(data, "not base64!", s.pubkey_b64()).error(), "invalid signature");
    EXPECT_EQ(minisign::verify(data, s.sign(data), "AAAA").error(), "invalid public key");
    // A trusted comment changed after signing breaks the global signature.
    std::string sig_file = [&] {
        // Only the outer encoding is undone here. That gives the text lines of the signature file,
        // while the signatures in them stay encoded and intact.
        auto raw = base::base64_decode(s.sign(data));
        return std::string(raw->begin(), raw->end());
    }();
    // On success the value is the trusted comment itself, not just a yes, so a caller can go on to
    // compare the version and file it names.
    EXPECT_EQ(minisign::verify(data, s.sign(data), s.pubkey_b64()).value(),
              Signer::comment("0.1.5"));
    auto at = sig_file.find("timestamp:1700000000");
    // Both texts are 20 characters long, 10 for `timestamp:` and 10 digits, so nothing else in the
    // file moves. The signature over the data still fits; the one over the comment no longer does.
    sig_file.replace(at, 20, "timestamp:1800000000");
    EXPECT_EQ(minisign::verify(data, base::base64_encode(sig_file), s.pubkey_b64()).error(),
              "signature verification failed");
}

// Holds an app with the updater plugin at version 0.1.4. The install callback keeps `this`, so a
// fixture must stay where it was built, and `installed` is declared before `app` so that it
// outlives the app that may call back.
struct UpdaterFixture {
    explicit UpdaterFixture(bool with_key = true, std::vector<std::string> package_hosts = {}) {
        UpdaterSettings settings;
        settings.package_hosts = std::move(package_hosts);
        settings.endpoints = {"https://releases.example/latest.json"};
        if (with_key)
            settings.pubkey = signer.pubkey_b64();
        settings.current_version = "0.1.4";
        // Stands in for the real installer: it notes `version:bytes` and reports success, so a
        // test can see exactly what would have been installed.
        EXPECT_TRUE(b.plugin(std::make_shared<UpdaterPlugin>(
                                 settings, http,
                                 [this](const UpdatePackage& p, const UpdaterSettings&) {
                                     installed.push_back(p.version + ":" + *p.bytes);
                                     return Result<void>{};
                                 }))
                        .ok());
        AppConfig config;
        config.acl = config::grants();
        auto built = HeadlessApp::build(b, config);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
    }
    // The entry is filed under the platform the test runs on, so the updater finds it on any
    // system. Version, signature and address go in unchecked, which lets tests offer malformed
    // ones.
    std::string manifest(const std::string& version, const std::string& signature,
                         const std::string& url = "https://releases.example/kelm.exe") const {
        Object package{{"url", url}, {"signature", signature}};
        Object platforms;
        platforms[std::string(update_platform())] = std::move(package);
        return base::json::to_text(Value(Object{{"version", version},
                                                {"notes", "Fixes"},
                                                {"pub_date", "2026-01-01T00:00:00Z"},
                                                {"platforms", std::move(platforms)}}));
    }
    // Checks the manifest and downloads its package; answers the download's outcome.
    Result<Value, std::string> offer_and_download(const std::string& manifest_text,
                                                  const std::string& package) {
        http->push_answer(200, manifest_text);
        auto offer = app->invoke("plugin:updater|check").wait();
        // A failed check returns before the package is queued; otherwise that answer could be left
        // over and be read as the manifest of the next case.
        if (!offer.ok())
            return offer;
        http->push_answer(200, package, "application/octet-stream");
        return app->invoke("plugin:updater|download", Object{{"rid", (*offer)["rid"]}}).wait();
    }
    Signer signer;
    std::shared_ptr<test::FakeHttpClient> http = std::make_shared<test::FakeHttpClient>();
    std::vector<std::string> installed;
    Builder b;
    std::optional<HeadlessApp> app;
};

TEST(Updater, OffersANewerVersionAndInstallsItOnlyWhenTheSignatureHolds) {
    UpdaterFixture f;
    const std::string package = "the new program";
    f.http->push_answer(200, f.manifest("0.1.5", f.signer.sign(package)));
    auto offer = f.app->invoke("plugin:updater|check", Object{{"timeout", 25000}}).wait();
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_EQ((*offer)["version"], Value("0.1.5"));
    EXPECT_EQ((*offer)["currentVersion"], Value("0.1.4"));
    EXPECT_EQ((*offer)["body"], Value("Fixes"));
    auto reqs = f.http->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, net::http::Method::Get);
    EXPECT_EQ(reqs[0].timeouts.total_ms, 25000u);

    f.http->push_answer(200, package, "application/octet-stream");
    auto done =
        f.app->invoke("plugin:updater|download_and_install", Object{{"rid", (*offer)["rid"]}})
            .wait();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(f.installed, (std::vector<std::string>{"0.1.5:the new program"}));
    // The list now holds both requests in order: the manifest at 0 and the package at 1. They have
    // separate limits, and the package's are the defaults, since the fixture leaves those settings
    // alone.
    reqs = f.http->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].max_body_bytes, MAX_MANIFEST_BYTES);
    EXPECT_EQ(reqs[1].max_body_bytes, UpdaterSettings{}.max_package_bytes);
    EXPECT_EQ(reqs[1].stall_ms, UpdaterSettings{}.stall_ms);
    EXPECT_EQ(reqs[1].timeouts.total_ms, UpdaterSettings{}.download_total_ms);
    // The program ends so that the installer, which waits for it, can replace it.
    EXPECT_EQ(f.app->host().exit_code(), 0);

    // A tampered package is refused and nothing is installed.
    f.http->push_answer(
        200, f.manifest("0.2.0", f.signer.sign(package, true, Signer::comment("0.2.0"))));
    auto second = f.app->invoke("plugin:updater|check").wait();
    ASSERT_TRUE(second.ok());
    // The signature was made over "the new program" and names 0.2.0 as offered, so the changed
    // bytes are the only reason for the refusal.
    f.http->push_answer(200, "something else", "application/octet-stream");
    auto refused =
        f.app->invoke("plugin:updater|download_and_install", Object{{"rid", (*second)["rid"]}})
            .wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "signature verification failed");
    // The offer is still known after the failed download, so the error is about the missing
    // verified package and not about an unknown id.
    auto install =
        f.app->invoke("plugin:updater|install", Object{{"rid", (*second)["rid"]}}).wait();
    EXPECT_EQ(install.error(), "the update has not been downloaded and verified");
    EXPECT_EQ(f.installed.size(), 1u);
}

TEST(Updater, WithoutAPublicKeyEveryCheckAndDownloadIsRefusedBeforeAnyRequest) {
    UpdaterFixture f(false);
    // A good answer is waiting, so a check that did go out would succeed and leave a request
    // behind for the test to see.
    f.http->push_answer(200, f.manifest("0.1.5", f.signer.sign("the new program")));
    const std::string refused =
        "updates are turned off: this build has no update public key to verify them with";
    EXPECT_EQ(f.app->invoke("plugin:updater|check").wait().error(), refused);
    // No offer has id 1. The refusal for the missing key comes before the id is looked up, or the
    // text would be `no update with id 1`.
    EXPECT_EQ(f.app->invoke("plugin:updater|download", Object{{"rid", 1}}).wait().error(), refused);
    EXPECT_EQ(
        f.app->invoke("plugin:updater|download_and_install", Object{{"rid", 1}}).wait().error(),
        refused);
    EXPECT_TRUE(f.http->requests().empty());
    EXPECT_TRUE(f.installed.empty());
    EXPECT_FALSE(f.app->host().exit_code().has_value());
}

TEST(Updater, SameOrOlderVersionOffersNothingAndFailuresAreTexts) {
    UpdaterFixture f;
    // The signature "x" is not a valid one, yet there is no error: a version that is not above
    // 0.1.4 ends the check with null, which tells the page that it is up to date.
    f.http->push_answer(200, f.manifest("0.1.4", "x"));
    EXPECT_EQ(f.app->invoke("plugin:updater|check").wait().value(), Value(nullptr));
    f.http->push_answer(200, f.manifest("0.1.3", "x"));
    EXPECT_EQ(f.app->invoke("plugin:updater|check").wait().value(), Value(nullptr));
    f.http->push_answer(404, "not found", "text/plain");
    EXPECT_EQ(f.app->invoke("plugin:updater|check").wait().error(),
              "the update manifest answered with status 404");
    // Here the request itself fails, unlike the 404 above, which is an answer with a bad status.
    // The transport's text is passed on as it is.
    f.http->push(err(std::string("Timeout was reached")));
    EXPECT_EQ(f.app->invoke("plugin:updater|check").wait().error(), "Timeout was reached");
    // Version 9.0.0 is newer, so the check gets past the comparison and fails on the empty
    // platform list.
    f.http->push_answer(200, R"({"version":"9.0.0","platforms":{}})");
    EXPECT_NE(f.app->invoke("plugin:updater|check").wait().error().find("has no package"),
              std::string::npos);
    EXPECT_EQ(f.app->invoke("plugin:updater|install", Object{{"rid", 99}}).wait().error(),
              "no update with id 99");
}

TEST(Updater, AVersionHoldingAPathIsRefusedBeforeAnythingIsOffered) {
    UpdaterFixture f;
    // All but the last begin with 0.2.0, which is newer than 0.1.4, so none of those is turned
    // away for its age. Besides separators and dots, the list covers a drive-like colon, a percent
    // sign and build data that is empty.
    for (const char* version : {"0.2.0+x/../../../evil", "0.2.0+..", "0.2.0-a/b", "0.2.0+a\\b",
                                "0.2.0+C:x", "0.2.0+a%2fb", "0.2.0+", "../0.2.0"}) {
        f.http->push_answer(200, f.manifest(version, f.signer.sign("p")));
        auto r = f.app->invoke("plugin:updater|check").wait();
        ASSERT_FALSE(r.ok()) << version;
        EXPECT_EQ(r.error(), fmt::format("invalid version `{}`", version));
    }
    // Build data of letters, digits and '-' is a version like any other.
    f.http->push_answer(200, f.manifest("0.2.0+build-7.x", f.signer.sign("p")));
    auto fine = f.app->invoke("plugin:updater|check").wait();
    ASSERT_TRUE(fine.ok()) << fine.error();
    EXPECT_EQ((*fine)["version"], Value("0.2.0+build-7.x"));
}

TEST(Updater, ASignedPackageCountsOnlyAsTheVersionAndFileItWasSignedAs) {
    UpdaterFixture f;
    // The same bytes serve every case and each signature is genuine, so the outcome depends only
    // on what the trusted comment says.
    const std::string old_package = "the genuine 0.1.3 program";
    struct Case {
        const char* what;
        std::string offered;
        // Tabs separate the fields. The version is compared as text, so `v0.2.0` is not `0.2.0`,
        // and two version fields count as none, even when the first one fits.
        std::string trusted;
        std::string error;  // empty: downloaded and verified
    } cases[] = {
        {"an old package offered as new", "9.9.9", Signer::comment("0.1.3"),
         "the update package is signed for version 0.1.3, not for the offered 9.9.9"},
        {"no signed version (a plain signing-tool comment)", "0.2.0",
         "timestamp:1700000000\tfile:kelm.exe",
         "the update package is signed for version (none), not for the offered 0.2.0"},
        {"the version signed twice", "0.2.0", Signer::comment("0.2.0") + "\tversion:0.1.3",
         "the update package is signed for version (none), not for the offered 0.2.0"},
        {"signed as another file", "0.2.0", Signer::comment("0.2.0", "kelm-portable.exe"),
         "the update package is signed as the file kelm-portable.exe, not as the offered "
         "kelm.exe"},
        {"the version written another way", "0.2.0", Signer::comment("v0.2.0"),
         "the update package is signed for version v0.2.0, not for the offered 0.2.0"},
        {"signed as offered", "0.2.0", Signer::comment("0.2.0"), ""},
    };
    for (const auto& c : cases) {
        auto r = f.offer_and_download(
            f.manifest(c.offered, f.signer.sign(old_package, true, c.trusted)), old_package);
        // A refusal that was expected but did not come shows up as "downloaded", so the comparison
        // fails with the case's name and error() is not asked of a success.
        if (c.error.empty())
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        else
            EXPECT_EQ(r.ok() ? std::string("downloaded") : r.error(), c.error) << c.what;
    }
    EXPECT_TRUE(f.installed.empty());
}

TEST(Updater, ThePackageMustBeOnTheManifestsHostOrAnAllowedOne) {
    // The allowed host is written in mixed case on purpose: it has to match `downloads.example`
    // below. A port does not matter either, but the whole host name must fit, not just its
    // beginning.
    UpdaterFixture f(true, {"Downloads.Example"});
    struct Case {
        const char* url;
        const char* error;  // empty: offered
    } cases[] = {
        {"https://releases.example/kelm.exe", ""},
        {"https://RELEASES.example:8443/a/kelm.exe", ""},
        {"https://downloads.example/kelm.exe", ""},
        {"https://elsewhere.example/kelm.exe",
         "the update package is on the host `elsewhere.example`, which is neither the manifest's "
         "host nor one allowed to serve updates"},
        {"https://releases.example.elsewhere.example/kelm.exe",
         "the update package is on the host `releases.example.elsewhere.example`, which is "
         "neither the manifest's host nor one allowed to serve updates"},
        {"file:///C:/Windows/kelm.exe",
         "the update package's address is not usable: URL scheme is not allowed: file"},
    };
    for (const auto& c : cases) {
        // The signature names the default 0.1.5 while 0.2.0 is offered. The check passes all the
        // same, because the signed version is compared only at the download.
        f.http->push_answer(200, f.manifest("0.2.0", f.signer.sign("p"), c.url));
        auto r = f.app->invoke("plugin:updater|check").wait();
        if (std::string(c.error).empty())
            EXPECT_TRUE(r.ok()) << c.url << ": " << r.error();
        else
            EXPECT_EQ(r.ok() ? std::string("offered") : r.error(), c.error) << c.url;
    }
}

TEST(Updater, LimitsOfTheTransportEndTheCheckOrDownloadWithTheirText) {
    UpdaterFixture f;
    // The page's time-out 0 would mean none at all.
    f.http->push_answer(200, f.manifest("0.1.4", "x"));
    ASSERT_TRUE(f.app->invoke("plugin:updater|check", Object{{"timeout", 0}}).wait().ok());
    // Zero is raised to the smallest allowed time-out; back() is the request just made.
    EXPECT_EQ(f.http->requests().back().timeouts.total_ms, MIN_CHECK_TIMEOUT_MS);

    // Status 200 together with a body error is an answer that began well and whose body was then
    // cut off, so the status alone must not count as success.
    net::http::Response big;
    big.status = 200;
    big.body_error = net::http::too_large_text(MAX_MANIFEST_BYTES);
    f.http->push(big);
    EXPECT_EQ(f.app->invoke("plugin:updater|check").wait().error(),
              "the update manifest could not be read: " + *big.body_error);

    f.http->push_answer(200,
                        f.manifest("0.2.0", f.signer.sign("p", true, Signer::comment("0.2.0"))));
    auto offer = f.app->invoke("plugin:updater|check").wait();
    ASSERT_TRUE(offer.ok()) << offer.error();
    // One offer serves all three downloads below: a failed download does not use it up, so the
    // page can try again with the same `rid`.
    const Object rid{{"rid", (*offer)["rid"]}};
    // The numbers 1 and 2 only fill in the texts. The fake reports the failure directly, so no
    // size or waiting time is really reached.
    for (const std::string& failure : {net::http::too_large_text(1), net::http::stalled_text(2)}) {
        net::http::Response cut;
        cut.status = 200;
        cut.body_error = failure;
        f.http->push(cut);
        EXPECT_EQ(f.app->invoke("plugin:updater|download", rid).wait().error(),
                  "the update package could not be downloaded: " + failure);
    }
    // A cancel comes as a failed request, not as a body error, and gets a sentence of its own in
    // place of the transport's text.
    f.http->push(err(std::string(net::http::CANCELLED)));
    EXPECT_EQ(f.app->invoke("plugin:updater|download", rid).wait().error(),
              "the update download was cancelled");
    EXPECT_TRUE(f.installed.empty());
}

}  // namespace
}  // namespace kelm::shell::plugins
