// Windows shapes of the desktop facade: handles as pointer-sized integers, BOOL-style results,
// HRESULTs, RECT/POINT, INPUT and BITMAPINFOHEADER, and the constants our code passes. Names avoid
// the macros of <windows.h> so the real backend can include both.
#pragma once

#include <cstdint>
#include <string>

namespace kelm::platform {

using Hwnd = std::uintptr_t;
using Hdc = std::uintptr_t;
using Hgdiobj = std::uintptr_t;
using Hbitmap = std::uintptr_t;
using Handle = std::uintptr_t;
using Bool = std::int32_t;
using Dword = std::uint32_t;
using Uint = std::uint32_t;
using Hresult = std::int32_t;

// GetDriveTypeW's answers.
namespace drive_type {
inline constexpr Uint Unknown = 0;
inline constexpr Uint NoRootDir = 1;
inline constexpr Uint Removable = 2;
inline constexpr Uint Fixed = 3;
inline constexpr Uint Remote = 4;
inline constexpr Uint CdRom = 5;
inline constexpr Uint RamDisk = 6;
}  // namespace drive_type

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

constexpr bool failed(Hresult hr) {
    return hr < 0;
}
constexpr Hresult make_hresult(std::uint32_t bits) {
    return static_cast<Hresult>(bits);
}
constexpr std::uint32_t hresult_bits(Hresult hr) {
    return static_cast<std::uint32_t>(hr);
}
// HRESULT_FROM_WIN32.
constexpr Hresult hresult_from_win32(Dword code) {
    return static_cast<std::int32_t>(code) <= 0 ? static_cast<Hresult>(code)
                                                : make_hresult((code & 0xFFFFu) | 0x80070000u);
}

namespace hr {
inline constexpr Hresult Ok = 0;
inline constexpr Hresult False = 1;
inline constexpr Hresult NotImpl = make_hresult(0x80004001u);
inline constexpr Hresult NoInterface = make_hresult(0x80004002u);
inline constexpr Hresult Pointer = make_hresult(0x80004003u);
inline constexpr Hresult Fail = make_hresult(0x80004005u);
inline constexpr Hresult InvalidArg = make_hresult(0x80070057u);
inline constexpr Hresult ChangedMode = make_hresult(0x80010106u);
inline constexpr Hresult ClassNotRegistered = make_hresult(0x80040154u);
inline constexpr Hresult NotInitialized = make_hresult(0x800401F0u);
inline constexpr Hresult ElementNotEnabled = make_hresult(0x80040200u);
inline constexpr Hresult ElementNotAvailable = make_hresult(0x80040201u);
inline constexpr Hresult NotSupported = make_hresult(0x80131515u);
}  // namespace hr

// The registry hives the program reads.
enum class RegistryRoot { LocalMachine, CurrentUser };

namespace win_error {
inline constexpr Dword Success = 0;
inline constexpr Dword FileNotFound = 2;
inline constexpr Dword PathNotFound = 3;
inline constexpr Dword AccessDenied = 5;
inline constexpr Dword InvalidHandle = 6;
inline constexpr Dword NotEnoughMemory = 8;
inline constexpr Dword InvalidData = 13;
inline constexpr Dword InvalidParameter = 87;
inline constexpr Dword CallNotImplemented = 120;
inline constexpr Dword InsufficientBuffer = 122;
inline constexpr Dword InvalidWindowHandle = 1400;
}  // namespace win_error

// ShowWindow commands.
namespace sw {
inline constexpr int Hide = 0;
inline constexpr int ShowNormal = 1;
inline constexpr int ShowMinimized = 2;
inline constexpr int ShowMaximized = 3;
inline constexpr int Show = 5;
inline constexpr int Minimize = 6;
inline constexpr int Restore = 9;
}  // namespace sw

// GetWindow relations.
namespace gw {
inline constexpr Uint Owner = 4;
}  // namespace gw

// GetWindowLongPtrW indices, and the extended window styles our code reads.
namespace gwl {
inline constexpr int ExStyle = -20;
}  // namespace gwl

namespace ws_ex {
inline constexpr std::intptr_t ToolWindow = 0x00000080;
}  // namespace ws_ex

// GetSystemMetrics indices.
namespace sm {
inline constexpr int CxScreen = 0;
inline constexpr int CyScreen = 1;
}  // namespace sm

// CryptProtectData / CryptUnprotectData flags.
namespace crypt_protect {
inline constexpr Dword UiForbidden = 0x1;
}  // namespace crypt_protect

// SendInput.
namespace input_type {
inline constexpr Dword Mouse = 0;
inline constexpr Dword Keyboard = 1;
}  // namespace input_type

namespace mouse_flag {
inline constexpr Dword Move = 0x0001;
inline constexpr Dword LeftDown = 0x0002;
inline constexpr Dword LeftUp = 0x0004;
inline constexpr Dword RightDown = 0x0008;
inline constexpr Dword RightUp = 0x0010;
inline constexpr Dword MiddleDown = 0x0020;
inline constexpr Dword MiddleUp = 0x0040;
inline constexpr Dword Wheel = 0x0800;
inline constexpr Dword HWheel = 0x1000;
inline constexpr Dword Absolute = 0x8000;
}  // namespace mouse_flag

namespace key_flag {
inline constexpr Dword ExtendedKey = 0x0001;
inline constexpr Dword KeyUp = 0x0002;
inline constexpr Dword Unicode = 0x0004;
inline constexpr Dword ScanCode = 0x0008;
}  // namespace key_flag

struct MouseInput {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    // Wheel delta, a signed value carried in the unsigned field as Windows does.
    Dword mouse_data = 0;
    Dword flags = 0;
    Dword time = 0;
    std::uintptr_t extra_info = 0;
};

struct KeybdInput {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    Dword flags = 0;
    Dword time = 0;
    std::uintptr_t extra_info = 0;
};

// INPUT: `type` says which of the two members is meant.
struct Input {
    Dword type = input_type::Mouse;
    MouseInput mi;
    KeybdInput ki;
};

// GDI.
inline constexpr Dword SrcCopy = 0x00CC0020;
inline constexpr Dword BiRgb = 0;
inline constexpr Uint DibRgbColors = 0;

struct BitmapInfoHeader {
    Dword size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    Dword compression = 0;
    Dword size_image = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    Dword clr_used = 0;
    Dword clr_important = 0;
};

// Processes.
inline constexpr Dword ProcessQueryInformation = 0x0400;
inline constexpr Dword ProcessVmRead = 0x0010;
inline constexpr Dword CreateNoWindow = 0x08000000;

struct ProcessInformation {
    Handle process = 0;
    Handle thread = 0;
    Dword process_id = 0;
    Dword thread_id = 0;
};

// COM.
inline constexpr Dword CoinitMultithreaded = 0x0;
inline constexpr Dword CoinitApartmentThreaded = 0x2;

// Known folders the program asks for. Windows is the system's own folder (C:\Windows).
enum class KnownFolder {
    RoamingAppData,
    LocalAppData,
    Downloads,
    PublicDownloads,
    InternetCache,
    Windows
};

// Files: CreateFileW's arguments for reading where a file or folder is, and
// GetFinalPathNameByHandleW's flags.
inline constexpr Handle InvalidHandleValue = ~Handle{0};
namespace file_open {
inline constexpr Dword ReadAttributes = 0x0080;  // FILE_READ_ATTRIBUTES
inline constexpr Dword GenericRead = 0x80000000;
inline constexpr Dword GenericWrite = 0x40000000;
inline constexpr Dword ShareAll = 0x0001 | 0x0002 | 0x0004;  // read, write and delete
inline constexpr Dword OpenExisting = 3;
inline constexpr Dword OpenAlways = 4;
inline constexpr Dword BackupSemantics = 0x02000000;   // lets a folder be opened
inline constexpr Dword OpenReparsePoint = 0x00200000;  // the link itself, not where it leads
inline constexpr Dword Delete = 0x00010000;            // DELETE access
}  // namespace file_open
// GetFileType's answers, GetFileInformationByHandle's attributes, SetFilePointerEx's origins.
namespace file_type {
inline constexpr Dword Disk = 1;  // a file or folder on a volume (not a pipe, console or device)
}  // namespace file_type
namespace file_attribute {
inline constexpr Dword Directory = 0x10;
inline constexpr Dword ReparsePoint = 0x400;
}  // namespace file_attribute
namespace file_move {
inline constexpr Dword Begin = 0;
inline constexpr Dword End = 2;
}  // namespace file_move
inline constexpr Dword InvalidFileAttributes = 0xFFFFFFFF;
// One entry of a folder listing (WIN32_FIND_DATAW, the fields the program reads).
struct FindData {
    Dword attributes = 0;
    std::uint64_t size = 0;
    std::u16string name;
};
struct FileInformation {
    Dword attributes = 0;
    std::uint64_t size = 0;
    Dword volume_serial = 0;
    std::uint64_t index = 0;  // with the volume, names the file whatever its path
};
namespace final_path {
inline constexpr Dword NameNormalized = 0x0;  // FILE_NAME_NORMALIZED
inline constexpr Dword VolumeNameDos = 0x0;   // \\?\C:\... or \\?\UNC\server\share\...
}  // namespace final_path

// UI Automation identifiers.
namespace uia_property {
inline constexpr int BoundingRectangle = 30001;
inline constexpr int ProcessId = 30002;
inline constexpr int LocalizedControlType = 30004;
inline constexpr int Name = 30005;
inline constexpr int IsEnabled = 30010;
inline constexpr int AutomationId = 30011;
inline constexpr int ClassName = 30012;
inline constexpr int IsOffscreen = 30022;
}  // namespace uia_property

namespace uia_pattern {
inline constexpr int Invoke = 10000;
inline constexpr int Value = 10002;
inline constexpr int ExpandCollapse = 10005;
inline constexpr int SelectionItem = 10010;
}  // namespace uia_pattern

namespace tree_scope {
inline constexpr int Element = 0x1;
inline constexpr int Children = 0x2;
inline constexpr int Descendants = 0x4;
inline constexpr int Subtree = Element | Children | Descendants;
}  // namespace tree_scope

}  // namespace kelm::platform
