// Verification of minisign signatures (Ed25519), as update packages carry them. The public key
// is the key file Base64-encoded as a whole (two lines: a comment and the Base64 key); the
// signature is the signature file Base64-encoded as a whole (four lines: a comment, the Base64
// signature, the trusted comment and the Base64 global signature). Both the signature over the
// data (plain, or over its BLAKE2b-512 hash for the prehashed form) and the global signature
// over the signature and the trusted comment must verify, with matching key ids.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell::plugins::minisign {

Result<void> verify(std::string_view data, std::string_view signature_b64,
                    std::string_view pubkey_b64);

}  // namespace kelm::shell::plugins::minisign
