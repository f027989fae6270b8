/*
 * Checks a package's bytes against a minisign signature and a public key. Both arrive encoded
 * twice: the outer Base64 gives the file's text, and Base64 lines within it give the raw bytes.
 * Lengths are checked before fixed offsets are read, and key ids are compared before the costlier
 * verification. The trusted comment is returned only after both signatures verify with the same
 * key.
 */
#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "shell/plugins/minisign.hpp"

namespace kelm::shell::plugins::minisign {

namespace {

// The results are views into `text`, so the decoded string must outlive them. A trailing newline
// adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        out.push_back(l);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

Result<std::string> unbase64(std::string_view text, std::string_view what) {
    auto r = base::base64_decode(text);
    if (!r)
        return err(std::string("invalid ") + std::string(what));
    return std::string(r->begin(), r->end());
}

}  // namespace

Result<std::string> verify(std::string_view data, std::string_view signature_b64,
                           std::string_view pubkey_b64) {
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0)
        return err("the signature library could not start");
    KELM_TRY(std::string key_file, unbase64(pubkey_b64, "public key"));
    auto key_lines = lines(key_file);
    if (key_lines.size() < 2)
        return err("invalid public key");
    KELM_TRY(std::string key, unbase64(key_lines[1], "public key"));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
    // and 10 below.
    if (key.size() != 42 || key.compare(0, 2, "Ed") != 0)
        return err("invalid public key");

    KELM_TRY(std::string sig_file, unbase64(signature_b64, "signature"));
    auto sig_lines = lines(sig_file);
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
        return err("invalid signature");
    KELM_TRY(std::string sig, unbase64(sig_lines[1], "signature"));
    KELM_TRY(std::string global, unbase64(sig_lines[3], "signature"));
    // 74 bytes are the same 10-byte head and a 64-byte signature; the global signature has no
    // head.
    if (sig.size() != 74 || global.size() != crypto_sign_BYTES)
        return err("invalid signature");
    // Both release tools sign the BLAKE2b-512 hash of the package ("ED"); the legacy form over
    // the data itself ("Ed") is made by neither and refused.
    if (sig.compare(0, 2, "Ed") == 0)
        return err("legacy signatures (not prehashed) are refused");
    if (sig.compare(0, 2, "ED") != 0)
        return err("unsupported signature algorithm");
    if (std::memcmp(sig.data() + 2, key.data() + 2, 8) != 0)
        return err("the signature was made with another key");

    const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
    const auto* s = reinterpret_cast<const unsigned char*>(sig.data() + 10);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(s, hash, sizeof hash, pk) != 0)
        return err("signature verification failed");

    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix, which binds the comment to this one signature.
    std::string trusted(sig_lines[2].substr(std::strlen("trusted comment: ")));
    std::string signed_part(sig.data() + 10, 64);
    signed_part += trusted;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()),
                                    signed_part.size(), pk) != 0)
        return err("signature verification failed");
    return trusted;
}

}  // namespace kelm::shell::plugins::minisign
