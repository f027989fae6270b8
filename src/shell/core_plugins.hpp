// The shell's own plugins, present in every application and answered by the shell itself:
// `app` (name, version, identifier), `event` (listen, unlisten, emit, emit_to) and `window`
// (close, destroy, start_dragging, primary_monitor). Like every plugin command they reach the
// page only through its window's grants.
#pragma once

#include <memory>
#include <vector>

#include "shell/app.hpp"

namespace kelm::shell {

std::vector<std::shared_ptr<Plugin>> make_core_plugins();

}  // namespace kelm::shell
