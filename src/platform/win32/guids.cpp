// Defines every GUID the backend names, once for the whole program.
#include <windows.h>
// initguid.h turns the declarations below into definitions.
#include <initguid.h>
#include <knownfolders.h>
#include <uiautomation.h>

#include "platform/win32/uia_patterns.hpp"
