// The packaged front end: the page's build output, compressed when the program was built.
#pragma once

#include "shell/assets.hpp"

namespace kelm::config {

const shell::EmbeddedAssets& packaged_assets();

}  // namespace kelm::config
