#include "platform/platform.hpp"

namespace kelm::platform {

// Off Windows there is no real desktop; tests and the simulator install theirs.
std::shared_ptr<Api> make_default_api() {
    return make_unsupported_api();
}

}  // namespace kelm::platform
