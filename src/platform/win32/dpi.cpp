/*
 * Moves the process to physical-pixel coordinates with the newest call that the system accepts,
 * and reports which mode the calling thread ended up in. Both directions look their entry points
 * up by name, so a missing function comes back as null and leads to the next older call.
 */
#include "platform/win32/dpi.hpp"

#include <mutex>

#include "platform/win32/com.hpp"

namespace kelm::platform::win32 {

namespace {

// Looked up at run time: a direct import of a newer function would keep the program from
// loading at all on a system that lacks it.
template <class Fn>
Fn find_function(const wchar_t* module, const char* name) {
    HMODULE m = GetModuleHandleW(module);
    // shcore.dll may not be loaded yet. The reference taken here is never released, so the
    // returned function pointer stays valid.
    if (!m)
        m = LoadLibraryW(module);
    if (!m)
        return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
using AwarenessOfContextFn = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
// shcore's SetProcessDpiAwareness with PROCESS_PER_MONITOR_DPI_AWARE (2).
using SetAwarenessFn = HRESULT(WINAPI*)(int);
using GetAwarenessFn = HRESULT(WINAPI*)(HANDLE, int*);

void enable_once() {
    if (auto set = find_function<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        // A system that knows the function but not the second mode refuses the first value, so the
        // older mode is tried before falling back to shcore.
        if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
            set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
            return;
    }
    if (auto set = find_function<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
        if (SUCCEEDED(set(2)))
            return;
    }
    SetProcessDPIAware();
}

}  // namespace

void enable_per_monitor_dpi_awareness() {
    static std::once_flag once;
    std::call_once(once, enable_once);
}

bool is_per_monitor_dpi_aware() {
    auto get = find_function<GetThreadContextFn>(L"user32.dll", "GetThreadDpiAwarenessContext");
    auto awareness =
        find_function<AwarenessOfContextFn>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
    // Both per-monitor modes map to the same awareness value, so either one gives true.
    if (get && awareness)
        return awareness(get()) == DPI_AWARENESS_PER_MONITOR_AWARE;
    if (auto process = find_function<GetAwarenessFn>(L"shcore.dll", "GetProcessDpiAwareness")) {
        int value = 0;
        // A null handle means the current process.
        return SUCCEEDED(process(nullptr, &value)) && value == 2;
    }
    return false;
}

}  // namespace kelm::platform::win32
