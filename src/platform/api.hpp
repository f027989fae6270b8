// The operating-system facade: every Windows call the program makes, one method per call, with the
// call's own shape and meaning (BOOL results and a thread's last error, HRESULTs, inserted counts,
// handles that must be released). A backend implements the calls and decides nothing; buffer
// sizes, fallbacks, pauses and texts stay in the code that calls the facade.
//
// Backends: platform/win32 (the real desktop) and platform/sim (the simulated one). The process
// uses whichever is installed (platform.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "platform/uia.hpp"

namespace kelm::platform {

// CreateProcessW's inputs: an optional application path and the full command line (quoted by
// the caller, see command_line.hpp).
struct ProcessStart {
    std::optional<std::u16string> application_name;
    std::u16string command_line;
    Dword creation_flags = 0;
};

class Api {
  public:
    virtual ~Api() = default;

    // ---- errors ----
    virtual Dword get_last_error() = 0;
    virtual void set_last_error(Dword code) = 0;
    // FormatMessageW from the system table; empty when the code has no message. The text comes
    // as the system writes it (usually with a trailing line break).
    virtual std::u16string format_message(Dword code) = 0;
    // GetErrorInfo + IErrorInfo::GetDescription for the calling thread; consumes the error info.
    virtual std::optional<std::u16string> get_error_info_description() = 0;

    // ---- user32: windows ----
    // The callback answers non-zero to go on; the result is FALSE when it stopped the walk.
    virtual Bool enum_windows(const std::function<Bool(Hwnd)>& callback) = 0;
    virtual Bool is_window_visible(Hwnd hwnd) = 0;
    // IsWindowEnabled: FALSE while the window takes no input (a modal window over it disables it).
    virtual Bool is_window_enabled(Hwnd hwnd) = 0;
    virtual Bool is_iconic(Hwnd hwnd) = 0;
    // Copies at most max_count - 1 units and a terminating NUL; answers the units copied.
    virtual int get_window_text_w(Hwnd hwnd, char16_t* buffer, int max_count) = 0;
    virtual int get_class_name_w(Hwnd hwnd, char16_t* buffer, int max_count) = 0;
    virtual Bool get_client_rect(Hwnd hwnd, Rect& out) = 0;
    virtual Bool get_window_rect(Hwnd hwnd, Rect& out) = 0;
    // Answers the thread id (0 on failure) and writes the process id when asked.
    virtual Dword get_window_thread_process_id(Hwnd hwnd, Dword* process_id) = 0;
    virtual Hwnd get_last_active_popup(Hwnd hwnd) = 0;
    // GetWindow: the window that relation names (gw::Owner: its owner), 0 when none.
    virtual Hwnd get_window(Hwnd hwnd, Uint command) = 0;
    // GetWindowLongPtrW: the window's value at that index (gwl::ExStyle: its extended styles).
    virtual std::intptr_t get_window_long_ptr_w(Hwnd hwnd, int index) = 0;
    virtual Bool show_window(Hwnd hwnd, int command) = 0;
    virtual Bool bring_window_to_top(Hwnd hwnd) = 0;
    virtual Bool set_foreground_window(Hwnd hwnd) = 0;
    virtual Hwnd get_foreground_window() = 0;
    virtual int get_system_metrics(int index) = 0;

    // ---- user32: input ----
    // Answers how many of the events were inserted into the input stream.
    virtual Uint send_input(std::span<const Input> inputs) = 0;

    // ---- user32/gdi32: device contexts and bitmaps ----
    virtual Hdc get_dc(Hwnd hwnd) = 0;  // 0 means the whole screen
    virtual int release_dc(Hwnd hwnd, Hdc hdc) = 0;
    virtual Hdc create_compatible_dc(Hdc hdc) = 0;
    virtual Hbitmap create_compatible_bitmap(Hdc hdc, int width, int height) = 0;
    virtual Hgdiobj select_object(Hdc hdc, Hgdiobj object) = 0;
    virtual Bool bit_blt(Hdc dest, int x, int y, int width, int height, Hdc source, int src_x,
                         int src_y, Dword rop) = 0;
    // GetDIBits with a BITMAPINFO that has no colour table (32 bits per pixel).
    virtual int get_di_bits(Hdc hdc, Hbitmap bitmap, Uint start, Uint lines, void* bits,
                            BitmapInfoHeader& info, Uint usage) = 0;
    virtual Bool delete_object(Hgdiobj object) = 0;
    virtual Bool delete_dc(Hdc hdc) = 0;

    // ---- kernel32/psapi: processes ----
    virtual Handle open_process(Dword access, Bool inherit, Dword process_id) = 0;
    // K32GetModuleBaseNameW with a null module (the main executable).
    virtual Dword k32_get_module_base_name_w(Handle process, char16_t* buffer, Dword size) = 0;
    virtual Bool close_handle(Handle handle) = 0;
    // Answers the length without the NUL, or the size needed when the buffer is too small.
    virtual Uint get_system_directory_w(char16_t* buffer, Uint size) = 0;
    // SearchPathW(NULL, file, extension, ...): the full path of the file that the system's
    // search order finds, the extension added when the name has none. Answers the length of
    // `out`, or 0 with the last error set.
    virtual Dword search_path_w(const std::u16string& file, const std::u16string& extension,
                                std::u16string& out) = 0;
    // GetDriveTypeW of a root such as "C:\\" (DriveType below).
    virtual Uint get_drive_type_w(const std::u16string& root) = 0;
    // GetLongPathNameW: the path with each 8.3 short name in it written long (links are not
    // followed). Answers the length of `out`, or 0 with the last error set (a path that does not
    // exist among the causes).
    virtual Dword get_long_path_name_w(const std::u16string& path, std::u16string& out) = 0;
    // CreateFileW with no security attributes and no template file; InvalidHandleValue with the
    // last error set on failure. The caller closes the handle.
    virtual Handle create_file_w(const std::u16string& path, Dword access, Dword share,
                                 Dword disposition, Dword flags) = 0;
    // GetFinalPathNameByHandleW: where the open file or folder really is, links and junctions
    // followed. Answers the length of `out`, or 0 with the last error set.
    virtual Dword get_final_path_name_by_handle_w(Handle file, Dword flags,
                                                  std::u16string& out) = 0;
    // GetFileType (file_type below).
    virtual Dword get_file_type(Handle file) = 0;
    // GetFileInformationByHandle, the fields the program reads.
    virtual Bool get_file_information_by_handle(Handle file, FileInformation& out) = 0;
    // ReadFile, synchronous: `read` is 0 at the end of the file.
    virtual Bool read_file(Handle file, std::span<std::uint8_t> buffer, Dword& read) = 0;
    virtual Bool write_file(Handle file, std::span<const std::uint8_t> data, Dword& written) = 0;
    // SetFilePointerEx; `position` (optional) receives where the pointer is now.
    virtual Bool set_file_pointer_ex(Handle file, std::int64_t distance, Dword method,
                                     std::int64_t* position) = 0;
    // SetEndOfFile at the file pointer.
    virtual Bool set_end_of_file(Handle file) = 0;
    // GetFileAttributesW: the attributes of what the name is, a link itself not followed
    // (file_attribute below); InvalidFileAttributes with the last error set on failure.
    virtual Dword get_file_attributes_w(const std::u16string& path) = 0;
    // FindFirstFileW, FindNextFileW and FindClose: a folder's entries ("." and ".." among them)
    // with their attributes as the folder records them. FindFirstFileW answers
    // InvalidHandleValue with the last error set; FindNextFileW false at the end (NoMoreFiles).
    virtual Handle find_first_file_w(const std::u16string& pattern, FindData& out) = 0;
    virtual Bool find_next_file_w(Handle find, FindData& out) = 0;
    virtual Bool find_close(Handle find) = 0;
    // SetFileInformationByHandle with FileDispositionInfo: the file or folder the handle names
    // (a link opened as itself among them) is deleted once its last handle closes.
    virtual Bool set_file_disposition_info(Handle file, Bool delete_file) = 0;
    // CreateProcessW inheriting the standard handles; the caller closes both handles.
    virtual Bool create_process_w(const ProcessStart& start, ProcessInformation& out) = 0;
    // CreateProcessW with standard output on a pipe: reads it to its end and waits for the exit.
    virtual Bool create_process_captured(const ProcessStart& start, std::string& standard_output,
                                         Dword& exit_code) = 0;

    // ---- advapi32 ----
    // RegGetValueW restricted to REG_SZ in the program's own registry view; an empty value name
    // reads the key's default value. Answers the Win32 error code (Success, FileNotFound for a
    // missing key or value, ...) and the text in `out`, without its NUL.
    virtual Dword reg_get_string(RegistryRoot root, const std::u16string& key,
                                 const std::u16string& value, std::u16string& out) = 0;

    // ---- shell32 ----
    // ShellExecuteW with no working directory; answers the HINSTANCE value (> 32 is success).
    virtual std::intptr_t shell_execute_w(Hwnd owner, const std::u16string& verb,
                                          const std::u16string& file,
                                          const std::u16string& parameters, int show) = 0;
    virtual Hresult sh_get_known_folder_path(KnownFolder folder, std::u16string& out) = 0;

    // ---- crypt32: the user's data protection ----
    // CryptProtectData with no entropy and no prompt struct: `out` is the blob only the same
    // user can open again. FALSE with the last error set on failure.
    virtual Bool crypt_protect_data(std::span<const std::uint8_t> data,
                                    const std::u16string& description, Dword flags,
                                    std::vector<std::uint8_t>& out) = 0;
    // CryptUnprotectData of a blob made by crypt_protect_data.
    virtual Bool crypt_unprotect_data(std::span<const std::uint8_t> blob, Dword flags,
                                      std::vector<std::uint8_t>& out) = 0;

    // ---- COM and UI Automation ----
    virtual Hresult co_initialize_ex(Dword coinit) = 0;
    // CoCreateInstance(CLSID_CUIAutomation, in-process server, IID_IUIAutomation).
    virtual Hresult co_create_ui_automation(std::shared_ptr<UiaAutomation>& out) = 0;
};

}  // namespace kelm::platform
