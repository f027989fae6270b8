/*
 * Tells Wine from Windows by an export that only Wine's ntdll has; builds for other systems answer
 * false.
 */
#include "support/wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelm::test {

bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace kelm::test
