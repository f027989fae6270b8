#include "shell/assets.hpp"

namespace kelm::shell {

// The Windows build compiles the table but hosts no web view to serve it (the decoder library
// is not available for this toolchain).
Result<std::string> brotli_decode(std::span<const unsigned char>, std::size_t) {
    return err("Brotli decoding is not available in this build");
}

}  // namespace kelm::shell
