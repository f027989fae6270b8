#include "shell/plugins/minisign.hpp"

namespace kelm::shell::plugins::minisign {

// The signature library is not available to this toolchain; unverifiable packages are refused.
Result<void> verify(std::string_view, std::string_view, std::string_view) {
    return err("signature verification is not available in this build");
}

}  // namespace kelm::shell::plugins::minisign
