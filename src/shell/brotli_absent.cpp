#include "shell/assets.hpp"

namespace kelm::shell {

// Built only when the decoder's source could not be had for this toolchain: the build then
// stores its assets uncompressed, so nothing asks for decoding.
Result<std::string> brotli_decode(std::span<const unsigned char>, std::size_t) {
    return err("Brotli decoding is not available in this build");
}

}  // namespace kelm::shell
