// The threads the operating system counts in this process (wine's own among them under wine),
// for tests that show work holding no thread.
#pragma once

#include <cstddef>

namespace kelm::test {

std::size_t process_threads();

}  // namespace kelm::test
