/*
 * Counts the threads of the calling process, on Windows by filtering a thread snapshot by owner
 * and elsewhere by counting the entries of /proc/self/task. When the listing cannot be opened the
 * answer is 0, which a running process can never truly have.
 */
#include "support/process_threads.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

namespace kelm::test {

std::size_t process_threads() {
    std::size_t n = 0;
#ifdef _WIN32
    // A thread snapshot covers the whole system whatever process id is passed, hence the filter by
    // owner below.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD self = ::GetCurrentProcessId();
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ++n;
    ::CloseHandle(snapshot);
#else
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
#endif
    return n;
}

}  // namespace kelm::test
