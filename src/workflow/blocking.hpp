// Runs one job on the runtime's blocking pool and waits for it. A job that cannot be joined (it
// threw, or the runtime dropped it) yields the runtime's description of that failure, which the
// callers wrap in their own "... join error: {}" texts.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "base/runtime/runtime.hpp"

namespace kelm::workflow {

template <typename F>
auto run_blocking(F&& job) -> Result<std::invoke_result_t<std::decay_t<F>&>, std::string> {
    return base::runtime::spawn_blocking(std::forward<F>(job)).join();
}

}  // namespace kelm::workflow
