// Whether the test binary runs under Wine, whose WinHTTP ignores the receive time-outs of a
// synchronous request (a silent server blocks it for good), so those cases are skipped there.
#pragma once

namespace kelm::test {

bool running_under_wine();

}  // namespace kelm::test
