#include "shell/plugins/minisign.hpp"

namespace kelm::shell::plugins::minisign {

// Built only when the signature library's source could not be had for this toolchain:
// unverifiable packages are refused.
Result<std::string> verify(std::string_view, std::string_view, std::string_view) {
    return err("signature verification is not available in this build");
}

}  // namespace kelm::shell::plugins::minisign
