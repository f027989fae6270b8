// The package signature and its trusted comment. The input is a signature file in which a line
// "=N" stands for line N of a genuine signature of a fixed package by a fixed key (0-3 the
// prehashed form, 4-7 the legacy form), so that mutations stay near valid signatures. Whatever
// verifies carries exactly the genuine trusted comment; a trusted comment's field is read only
// when it is there once, and never holds a tab.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "round_trip.hpp"
#include "shell/plugins/minisign.hpp"

using kelm::fuzz::fault;
namespace minisign = kelm::shell::plugins::minisign;

namespace {

constexpr std::string_view PACKAGE = "the package's bytes";
constexpr std::string_view TRUSTED = "timestamp:1700000000\tfile:kelm.exe\tversion:0.2.0";

// A slot in lines is the digit after "=" in the input. pubkey_b64 is encoded twice: the key line
// is base64 itself, and the whole two-line key file is encoded again around it.
struct Genuine {
    std::string pubkey_b64;
    std::array<std::string, 8> lines;
};

// The length is passed because signatures and hashes may hold zero bytes, where a C string would
// end.
std::string bytes(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Everything here derives from constants, so a saved input expands to the same signature file in
// every run.
Genuine make_genuine() {
    // sodium_init returns 1 when the library is already started, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        fault("the signature library did not start", "");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    // None of the eight bytes is zero, so building the string from a literal does not cut it
    // short. The public key and both signatures must carry this same id.
    const std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    Genuine g;
    g.pubkey_b64 = kelm::base::base64_encode(
        "untrusted comment: minisign public key\n" +
        kelm::base::base64_encode("Ed" + key_id + bytes(pk.data(), pk.size())) + "\n");
    // Form 0 signs the 64-byte hash of the package, form 1 the package bytes themselves.
    for (int form = 0; form < 2; ++form) {
        const bool prehashed = form == 0;
        std::string message(PACKAGE);
        if (prehashed) {
            unsigned char hash[64];
            crypto_generichash(hash, sizeof hash,
                               reinterpret_cast<const unsigned char*>(PACKAGE.data()),
                               PACKAGE.size(), nullptr, 0);
            message = bytes(hash, sizeof hash);
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk.data());
        // The second signature covers the first one followed by the comment without its "trusted
        // comment: " prefix. This ties the comment to this one signature.
        const std::string global_message = bytes(sig, 64) + std::string(TRUSTED);
        unsigned char global[64];
        crypto_sign_detached(global, nullptr,
                             reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), sk.data());
        auto* l = &g.lines[static_cast<std::size_t>(form * 4)];
        l[0] = "untrusted comment: signature from minisign secret key";
        // The decoded line is 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
        // signature.
        l[1] = kelm::base::base64_encode((prehashed ? "ED" : "Ed") + key_id + bytes(sig, 64));
        l[2] = "trusted comment: " + std::string(TRUSTED);
        l[3] = kelm::base::base64_encode(bytes(global, 64));
    }
    return g;
}

// Built on the first call and kept, so the signing is not repeated for each input.
const Genuine& genuine() {
    static const Genuine g = make_genuine();
    return g;
}

// Splits the comment on its own, apart from trusted_field, and compares the two readings. A name
// that trusted_field does not give is skipped without asking why.
void check_fields(std::string_view comment) {
    for (std::string_view name : {"version", "file", "timestamp"}) {
        const auto value = minisign::trusted_field(comment, name);
        if (!value)
            continue;
        if (value->find('\t') != std::string_view::npos)
            fault("a trusted field holds a tab", comment);
        // The field is there exactly once.
        const std::string field = std::string(name) + ":" + std::string(*value);
        int count = 0;
        std::size_t start = 0;
        // The bound is inclusive so that the empty field after a closing tab is visited too: for
        // "a\t" start goes 0, 2, 3 and the loop ends.
        while (start <= comment.size()) {
            const std::size_t tab = std::min(comment.find('\t', start), comment.size());
            const std::string_view f = comment.substr(start, tab - start);
            if (f.starts_with(std::string(name) + ":")) {
                ++count;
                if (f != field)
                    fault("a trusted field was read from another field", comment);
            }
            start = tab + 1;
        }
        // A count of 0 is a fault as well: a value was given though no field starts with that
        // name.
        if (count != 1)
            fault("a trusted field given more than once was read", comment);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    const Genuine& g = genuine();
    std::string file;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, nl - start);
        // Only a line of exactly two characters is replaced; "=8" or "=1 " is copied as it stands.
        if (line.size() == 2 && line[0] == '=' && line[1] >= '0' && line[1] <= '7')
            file += g.lines[static_cast<std::size_t>(line[1] - '0')];
        else
            file += line;
        // A newline is written only where the input had one, so "=0\n=1\n=2\n=3" becomes the whole
        // prehashed file without a final newline.
        if (nl < text.size())
            file += '\n';
        start = nl + 1;
    }
    // The raw input is checked as a comment, so odd field layouts are reached without needing a
    // valid signature.
    check_fields(text);
    auto verified = minisign::verify(PACKAGE, kelm::base::base64_encode(file), g.pubkey_b64);
    // Most mutations are expected to fail verification, which is no fault.
    if (verified.ok() && *verified != TRUSTED)
        fault("a signature verified with another trusted comment", file);
    // The same signature never speaks for other bytes.
    if (minisign::verify(std::string(PACKAGE) + "!", kelm::base::base64_encode(file), g.pubkey_b64)
            .ok())
        fault("a signature verified for other data", file);
    return 0;
}
