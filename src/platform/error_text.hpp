// Texts of operating-system failures, built from the installed backend's message table.
//   COM and system errors: the message, a blank and the code as "(0x" + 8 upper-case hex digits +
//   ")"; the code alone when there is no message. The message is the thread's error description
//   when one is set, else the system's text for the code, trailing white space removed.
//   Input/output errors: the message followed by " (os error N)".
#pragma once

#include <string>
#include <system_error>

#include "platform/types.hpp"

namespace kelm::platform {

// A success code stands for a call that handed back no object: a failure with code 0.
std::string com_error_text(Hresult hr);
// A Win32 error code (GetLastError) in the COM form, as HRESULT_FROM_WIN32.
std::string win32_error_text(Dword code);
// The text of an input/output error that carries a Win32 code.
std::string io_error_text(Dword code);
// std::error_code from the standard library (files, folders).
std::string io_error_text(const std::error_code& ec);

// "HWND(0x1a2b)": a window handle in its debug form.
std::string hwnd_debug(Hwnd hwnd);

}  // namespace kelm::platform
