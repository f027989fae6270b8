// Verification of minisign signatures (Ed25519), as update packages carry them. The public key
// is the key file Base64-encoded as a whole (two lines: a comment and the Base64 key); the
// signature is the signature file Base64-encoded as a whole (four lines: a comment, the Base64
// signature, the trusted comment and the Base64 global signature). Only the prehashed form is
// taken: the signature over the data's BLAKE2b-512 hash and the global signature over the
// signature and the trusted comment must both verify, with matching key ids.
//
// The trusted comment is the only signed text: tab-separated fields `name:value` (the signing
// tool writes "timestamp:…\tfile:…"; update packages add "version:…").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell::plugins::minisign {

// Answers the signature's trusted comment once everything verifies.
Result<std::string> verify(std::string_view data, std::string_view signature_b64,
                           std::string_view pubkey_b64);

// The value of the trusted comment's field `name`; none when it is absent or given twice.
inline std::optional<std::string_view> trusted_field(std::string_view comment,
                                                     std::string_view name) {
    std::optional<std::string_view> found;
    while (true) {
        const std::size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
            if (found)
                return std::nullopt;
            found = field.substr(name.size() + 1);
        }
        if (tab == std::string_view::npos)
            return found;
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace kelm::shell::plugins::minisign
