// The one way Windows and COM headers are included in the backend: <windows.h> first, then the
// UI Automation client declarations (Wine's, placed ahead of mingw's stub by the build) and our
// pattern interfaces. GUIDs are defined once, in guids.cpp.
#pragma once

#include <windows.h>
// windows.h comes first.
#include <ole2.h>
#include <oleauto.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <uiautomation.h>
#include <wrl/client.h>

#include <string>

#include "platform/win32/uia_patterns.hpp"

namespace kelm::platform::win32 {

using Microsoft::WRL::ComPtr;

inline const wchar_t* wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline wchar_t* wide(char16_t* s) {
    return reinterpret_cast<wchar_t*>(s);
}

// Takes ownership of a BSTR and frees it.
inline std::u16string take_bstr(BSTR b) {
    std::u16string out;
    if (b) {
        out.assign(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
        SysFreeString(b);
    }
    return out;
}

}  // namespace kelm::platform::win32
