/*
 * Keeps a list of planned failures and decides, call by call, whether one of them applies. A name
 * can be turned into a Call with call_named, add queues a Fault for it, and fire searches the
 * queue in insertion order, updating the counters stored in the entries. Those counters are shared
 * state, so add, clear and fire all hold the same mutex.
 */
#include "platform/sim/faults.hpp"

#include <array>
#include <utility>

namespace kelm::platform::sim {

namespace {

// Lookup by name depends on this table alone: a Call left out of it still compiles and can still
// be passed to add, but call_named will not find it. Extend it together with the enum.
constexpr std::pair<std::string_view, Call> kCallNames[] = {
    {"EnumWindows", Call::EnumWindows},
    {"IsWindowVisible", Call::IsWindowVisible},
    {"IsWindowEnabled", Call::IsWindowEnabled},
    {"IsIconic", Call::IsIconic},
    {"GetWindowTextW", Call::GetWindowTextW},
    {"GetClassNameW", Call::GetClassNameW},
    {"GetClientRect", Call::GetClientRect},
    {"GetWindowRect", Call::GetWindowRect},
    {"GetWindowThreadProcessId", Call::GetWindowThreadProcessId},
    {"GetLastActivePopup", Call::GetLastActivePopup},
    {"GetWindow", Call::GetWindow},
    {"GetWindowLongPtrW", Call::GetWindowLongPtrW},
    {"ShowWindow", Call::ShowWindow},
    {"BringWindowToTop", Call::BringWindowToTop},
    {"SetForegroundWindow", Call::SetForegroundWindow},
    {"GetForegroundWindow", Call::GetForegroundWindow},
    {"GetSystemMetrics", Call::GetSystemMetrics},
    {"SendInput", Call::SendInput},
    {"GetDC", Call::GetDC},
    {"ReleaseDC", Call::ReleaseDC},
    {"CreateCompatibleDC", Call::CreateCompatibleDC},
    {"CreateCompatibleBitmap", Call::CreateCompatibleBitmap},
    {"SelectObject", Call::SelectObject},
    {"BitBlt", Call::BitBlt},
    {"GetDIBits", Call::GetDIBits},
    {"DeleteObject", Call::DeleteObject},
    {"DeleteDC", Call::DeleteDC},
    {"OpenProcess", Call::OpenProcess},
    {"K32GetModuleBaseNameW", Call::K32GetModuleBaseNameW},
    {"CloseHandle", Call::CloseHandle},
    {"GetSystemDirectoryW", Call::GetSystemDirectoryW},
    {"SearchPathW", Call::SearchPathW},
    {"GetDriveTypeW", Call::GetDriveTypeW},
    {"GetLongPathNameW", Call::GetLongPathNameW},
    {"CreateFileW", Call::CreateFileW},
    {"GetFinalPathNameByHandleW", Call::GetFinalPathNameByHandleW},
    {"CreateProcessW", Call::CreateProcessW},
    {"CreateProcessCaptured", Call::CreateProcessCaptured},
    {"RegGetValueW", Call::RegGetValueW},
    {"ShellExecuteW", Call::ShellExecuteW},
    {"SHGetKnownFolderPath", Call::SHGetKnownFolderPath},
    {"CryptProtectData", Call::CryptProtectData},
    {"CryptUnprotectData", Call::CryptUnprotectData},
    {"CoInitializeEx", Call::CoInitializeEx},
    {"CoCreateInstance", Call::CoCreateInstance},
    {"ElementFromHandle", Call::ElementFromHandle},
    {"ElementFromPoint", Call::ElementFromPoint},
    {"GetFocusedElement", Call::GetFocusedElement},
    {"GetControlViewWalker", Call::GetControlViewWalker},
    {"CreatePropertyCondition", Call::CreatePropertyCondition},
    {"CreateAndCondition", Call::CreateAndCondition},
    {"GetFirstChildElement", Call::GetFirstChildElement},
    {"GetNextSiblingElement", Call::GetNextSiblingElement},
    {"GetCurrentName", Call::GetCurrentName},
    {"GetCurrentAutomationId", Call::GetCurrentAutomationId},
    {"GetCurrentClassName", Call::GetCurrentClassName},
    {"GetCurrentLocalizedControlType", Call::GetCurrentLocalizedControlType},
    {"GetCurrentIsEnabled", Call::GetCurrentIsEnabled},
    {"GetCurrentIsOffscreen", Call::GetCurrentIsOffscreen},
    {"GetCurrentBoundingRectangle", Call::GetCurrentBoundingRectangle},
    {"GetCurrentProcessId", Call::GetCurrentProcessId},
    {"FindFirst", Call::FindFirst},
    {"SetFocus", Call::SetFocus},
    {"GetCurrentPattern", Call::GetCurrentPattern},
    {"QueryInterface", Call::QueryInterface},
    {"Invoke", Call::Invoke},
    {"SetValue", Call::SetValue},
    {"GetCurrentValue", Call::GetCurrentValue},
    {"Select", Call::Select},
    {"Expand", Call::Expand},
};

}  // namespace

// A linear scan with an exact, case-sensitive comparison; an unknown name gives nullopt rather
// than a default call.
std::optional<Call> call_named(std::string_view name) {
    for (const auto& [n, call] : kCallNames)
        if (n == name)
            return call;
    return std::nullopt;
}

// Entries are appended, so among faults that match the same call the one added earlier gets the
// first chance to fire.
void FaultTable::add(Call call, Fault fault) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{call, std::move(fault)});
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// Scans for the first entry that matches and has no skips left. The lock spans the whole scan
// because even a call that does not fail may change a counter.
std::optional<Fault> FaultTable::fire(Call call, Hwnd window, const SimElement* element) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        // An entry whose times has reached 0 is spent; it stays in the list but is passed over
        // until clear removes it.
        if (e.call != call || e.fault.times == 0)
            continue;
        // A fault tied to a window does not match a call that passes no window, since the default
        // 0 differs from its handle. The element filter below works likewise, comparing addresses
        // only.
        if (e.fault.window != 0 && e.fault.window != window)
            continue;
        if (e.fault.element != nullptr && e.fault.element != element)
            continue;
        // The filters come first so that only matching calls use up a skip. With skip 2 and times
        // 1, the first two matching calls pass, the third fails and later ones pass again. The
        // scan goes on after a skip, so a later entry may still fire for this same call.
        if (e.fault.skip > 0) {
            --e.fault.skip;
            continue;
        }
        // A negative times is never counted down, which is what makes -1 unlimited.
        if (e.fault.times > 0)
            --e.fault.times;
        // Returns a copy, with times already reduced, so the caller can use it after the lock is
        // released. Entries further down are not reached, and their skip counts stay as they were.
        return e.fault;
    }
    return std::nullopt;
}

}  // namespace kelm::platform::sim
