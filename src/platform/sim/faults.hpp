// Failure injection for the simulated desktop: any facade call can be told to fail, once, a few
// times or always, optionally only for one window or one UI Automation element, so every error
// path of the code above the facade can be driven from a test.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelm::platform::sim {

class SimElement;

enum class Call {
    // user32: windows
    EnumWindows,
    IsWindowVisible,
    IsWindowEnabled,
    IsIconic,
    GetWindowTextW,
    GetClassNameW,
    GetClientRect,
    GetWindowRect,
    GetWindowThreadProcessId,
    GetLastActivePopup,
    GetWindow,
    GetWindowLongPtrW,
    ShowWindow,
    BringWindowToTop,
    SetForegroundWindow,
    GetForegroundWindow,
    GetSystemMetrics,
    // input
    SendInput,
    // device contexts and bitmaps
    GetDC,
    ReleaseDC,
    CreateCompatibleDC,
    CreateCompatibleBitmap,
    SelectObject,
    BitBlt,
    GetDIBits,
    DeleteObject,
    DeleteDC,
    // processes and shell
    OpenProcess,
    K32GetModuleBaseNameW,
    CloseHandle,
    GetSystemDirectoryW,
    SearchPathW,
    GetDriveTypeW,
    GetLongPathNameW,
    CreateFileW,
    GetFinalPathNameByHandleW,
    CreateProcessW,
    CreateProcessCaptured,
    RegGetValueW,
    ShellExecuteW,
    SHGetKnownFolderPath,
    // crypt32
    CryptProtectData,
    CryptUnprotectData,
    // COM and UI Automation
    CoInitializeEx,
    CoCreateInstance,
    ElementFromHandle,
    ElementFromPoint,
    GetFocusedElement,
    GetControlViewWalker,
    CreatePropertyCondition,
    CreateAndCondition,
    GetFirstChildElement,
    GetNextSiblingElement,
    GetCurrentName,
    GetCurrentAutomationId,
    GetCurrentClassName,
    GetCurrentLocalizedControlType,
    GetCurrentIsEnabled,
    GetCurrentIsOffscreen,
    GetCurrentBoundingRectangle,
    GetCurrentProcessId,
    FindFirst,
    SetFocus,
    GetCurrentPattern,
    QueryInterface,
    Invoke,
    SetValue,
    GetCurrentValue,
    Select,
    Expand,
};

// What a failing call does:
//   BOOL and handle calls answer 0 and set the thread's last error to `code`;
//   HRESULT calls answer `code`; a code of 0 on a call with an out-object answers S_OK with a
//   null object (how UI Automation reports "nothing"), on any other HRESULT call E_FAIL;
//   calls that answer a count or value (SendInput, GetSystemMetrics, GetWindowTextW,
//   ShellExecuteW, GetLastActivePopup, ...) answer `value` instead when it is set, else 0.
// `description` becomes the thread's COM error description.
struct Fault {
    std::uint32_t code = 0;
    std::optional<std::int64_t> value;
    std::optional<std::u16string> description;
    int skip = 0;                         // matching calls to let through before failing
    int times = -1;                       // failing calls; -1 for every one after the skipped ones
    Hwnd window = 0;                      // only calls about this window (0: any)
    const SimElement* element = nullptr;  // only calls on this element (null: any)
};

// A call by the facade function's own name ("GetCurrentIsEnabled", "SendInput", ...).
std::optional<Call> call_named(std::string_view name);

class FaultTable {
  public:
    void add(Call call, Fault fault);
    void clear();
    // The fault that fires for this call, counting it as used.
    std::optional<Fault> fire(Call call, Hwnd window = 0, const SimElement* element = nullptr);

  private:
    struct Entry {
        Call call;
        Fault fault;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace kelm::platform::sim
