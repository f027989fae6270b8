/*
 * Carries out the facade's system calls through Win32, mostly one call per method, with handles
 * converted to and from integers and structures copied field by field. make_win32_api sets up DPI
 * awareness and then returns the object callers use. Results follow the system's own conventions,
 * so after a failure that sets the last error the caller must read it on the same thread before
 * making another call. The longer paths are texts of unknown length, which retry with a larger
 * buffer, and child processes, whose creation is serialised by one mutex shared across the
 * process.
 */
#include "platform/win32/backend.hpp"

#include "platform/win32/com.hpp"
// After windows.h: the data-protection calls are not in its lean part.
#include <wincrypt.h>

#include <mutex>
#include <vector>

#include "platform/win32/automation.hpp"
#include "platform/win32/dpi.hpp"

namespace kelm::platform::win32 {

namespace {

// The facade carries handles as integer values. These conversions change the type alone; whoever
// has to close a handle still has to.
HWND hwnd_of(Hwnd h) {
    return reinterpret_cast<HWND>(h);
}
HDC hdc_of(Hdc h) {
    return reinterpret_cast<HDC>(h);
}
HANDLE handle_of(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}
template <class T>
std::uintptr_t value_of(T h) {
    // INVALID_HANDLE_VALUE is -1, so it comes out as the largest uintptr_t and not as 0. File and
    // find handles fail with that value, while open_process fails with 0.
    return reinterpret_cast<std::uintptr_t>(h);
}

FindData find_data(const WIN32_FIND_DATAW& d) {
    FindData out;
    out.attributes = d.dwFileAttributes;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    out.size = (std::uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow;
    // Copies up to the terminating NUL, not the whole fixed-size array.
    out.name.assign(reinterpret_cast<const char16_t*>(d.cFileName));
    return out;
}

// A text the system writes into a buffer whose size the caller gives: `call(buffer, size)`
// answers the length written, or the size needed (NUL included) when the buffer is too small, or
// 0 on failure with the last error set. Answers the length of `out`, or 0.
template <class Call>
DWORD grown_text(Call call, std::u16string& out) {
    out.clear();
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // With the first buffer of 260, a path of 300 characters answers 301; the buffer grows to
        // 301, and the second call answers 300, which is below the size and is taken.
        const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return 0;
        // A length written leaves out the NUL and so is below the buffer size; a size needed is
        // above it. This comparison is what tells the two apart.
        if (n < buffer.size()) {
            out.assign(buffer.begin(), buffer.begin() + n);
            return n;
        }
        // Loops instead of calling just once more, because the text can grow again between two
        // calls.
        buffer.resize(n);
    }
}

// Keeps a failed call's last error across the clean-up after it: declared before the handles
// it outlives, it puts back the code it captured when it goes.
class LastErrorGuard {
  public:
    LastErrorGuard() = default;
    // Locals are destroyed in reverse order, so a guard declared first runs after the handles are
    // closed and the mutex is released, and has the last word on the error code. Unless fail() was
    // called, it leaves the code alone.
    ~LastErrorGuard() {
        if (armed_)
            SetLastError(code_);
    }
    LastErrorGuard(const LastErrorGuard&) = delete;
    LastErrorGuard& operator=(const LastErrorGuard&) = delete;
    // Call it straight after the failing call, before anything else can change the last error. It
    // returns FALSE so that `return guard.fail();` captures the code before any destructor runs.
    BOOL fail() {
        code_ = GetLastError();
        armed_ = true;
        return FALSE;
    }

  private:
    DWORD code_ = 0;
    bool armed_ = false;
};

// Sole owner of a kernel handle; copying is disabled so that no handle is closed twice. Null and
// INVALID_HANDLE_VALUE both count as empty, because system calls differ in which one they fail
// with.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return h_; }
    // Lends the slot to a call that writes a handle into it. The old handle is closed first, as it
    // would otherwise be overwritten and leaked.
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        // Makes a repeated reset harmless: create_process_captured resets its write end early, and
        // the destructor then finds nothing to close.
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// Handles a child is started with are inheritable; while one child is being made, no other
// child may inherit them (an inherited pipe end would keep the other's output open).
std::mutex& process_creation_mutex() {
    // A function-local static is initialised once even when threads race for the first call, so
    // every caller gets the same mutex.
    static std::mutex m;
    return m;
}

// An inheritable copy of one of our standard handles, or none when we have none.
bool inheritable_copy(DWORD which, OwnedHandle& out) {
    // This handle belongs to the process and is not closed here; only the copy goes to `out`. With
    // no handle to copy, the answer is still true and the child is given null for that stream.
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE)
        return true;
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant, and TRUE marks the copy
    // inheritable without touching the original's own setting.
    return DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), out.out(), 0, TRUE,
                           DUPLICATE_SAME_ACCESS) != 0;
}

bool open_null_device(OwnedHandle& out, DWORD access) {
    // The TRUE makes the handle inheritable; without it the child would be told a handle value it
    // does not have.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    *out.out() = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW fails with INVALID_HANDLE_VALUE, so a null test would miss the failure.
    return out.get() != INVALID_HANDLE_VALUE;
}

// CreateProcessW with the given standard handles (inherited); answers its result.
BOOL start_process(const ProcessStart& start, HANDLE in, HANDLE out, HANDLE err,
                   PROCESS_INFORMATION& pi) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // With this flag the child uses the three handles below. It works together with the TRUE for
    // inheritance in the call, which passes on every inheritable handle of this process; that is
    // why callers hold process_creation_mutex.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> command(start.command_line.begin(), start.command_line.end());
    // The range copied above does not include the string's terminator, which CreateProcessW needs.
    command.push_back(0);
    // Without an application name the system takes the program from the first token of the command
    // line, so a path with spaces needs quotes there. On success the caller owns both handles in
    // `pi`.
    return CreateProcessW(start.application_name ? wide(*start.application_name) : nullptr,
                          command.data(), nullptr, nullptr, TRUE, start.creation_flags, nullptr,
                          nullptr, &si, &pi);
}

BITMAPINFOHEADER to_native(const BitmapInfoHeader& h) {
    BITMAPINFOHEADER n{};
    n.biSize = h.size;
    n.biWidth = h.width;
    // The sign matters: a positive height means rows run bottom-up, a negative one top-down. It
    // has to survive the copy in both directions.
    n.biHeight = h.height;
    n.biPlanes = h.planes;
    n.biBitCount = h.bit_count;
    n.biCompression = h.compression;
    n.biSizeImage = h.size_image;
    n.biXPelsPerMeter = h.x_pels_per_meter;
    n.biYPelsPerMeter = h.y_pels_per_meter;
    n.biClrUsed = h.clr_used;
    n.biClrImportant = h.clr_important;
    return n;
}

BitmapInfoHeader from_native(const BITMAPINFOHEADER& n) {
    BitmapInfoHeader h;
    h.size = n.biSize;
    h.width = n.biWidth;
    h.height = n.biHeight;
    h.planes = n.biPlanes;
    h.bit_count = n.biBitCount;
    h.compression = n.biCompression;
    h.size_image = n.biSizeImage;
    h.x_pels_per_meter = n.biXPelsPerMeter;
    h.y_pels_per_meter = n.biYPelsPerMeter;
    h.clr_used = n.biClrUsed;
    h.clr_important = n.biClrImportant;
    return h;
}

// Flags pass through unchanged, so the facade's values must be the system's.
static_assert(mouse_flag::Wheel == MOUSEEVENTF_WHEEL);
static_assert(mouse_flag::HWheel == MOUSEEVENTF_HWHEEL);
static_assert(mouse_flag::Absolute == MOUSEEVENTF_ABSOLUTE);
static_assert(gw::Owner == GW_OWNER);
static_assert(gwl::ExStyle == GWL_EXSTYLE);
static_assert(ws_ex::ToolWindow == WS_EX_TOOLWINDOW);

// The keyboard and mouse parts share storage in INPUT, so only the one chosen by the type may be
// filled. Any type other than Keyboard is copied as mouse input.
INPUT to_native(const Input& in) {
    INPUT n{};
    n.type = in.type;
    if (in.type == input_type::Keyboard) {
        n.ki.wVk = in.ki.vk;
        n.ki.wScan = in.ki.scan;
        n.ki.dwFlags = in.ki.flags;
        n.ki.time = in.ki.time;
        n.ki.dwExtraInfo = in.ki.extra_info;
    } else {
        n.mi.dx = in.mi.dx;
        n.mi.dy = in.mi.dy;
        n.mi.mouseData = in.mi.mouse_data;
        n.mi.dwFlags = in.mi.flags;
        n.mi.time = in.mi.time;
        n.mi.dwExtraInfo = in.mi.extra_info;
    }
    return n;
}

BOOL CALLBACK enum_windows_proc(HWND hwnd, LPARAM param) {
    // The parameter is the address of the caller's std::function. It stays valid because
    // EnumWindows makes all its callbacks before it returns.
    const auto& callback = *reinterpret_cast<const std::function<Bool(Hwnd)>*>(param);
    // An exception must not unwind through the system's frames: it ends the walk instead.
    try {
        return callback(value_of(hwnd));
    } catch (...) {
        // EnumWindows then returns FALSE, just as when the callback itself asks to stop; the
        // exception does not reach the caller.
        return FALSE;
    }
}

// Has no fields of its own. What its calls share is system state, such as the thread's last error,
// and the process creation mutex.
class Win32Api final : public Api {
  public:
    // ---- errors ----
    Dword get_last_error() override { return GetLastError(); }
    void set_last_error(Dword code) override { SetLastError(code); }
    std::u16string format_message(Dword code) override {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system treats the buffer argument as the address
        // of a pointer, hence the cast of &text, and allocates memory that LocalFree must release.
        // Inserts are ignored because no arguments are supplied. A code without a message gives an
        // empty text.
        wchar_t* text = nullptr;
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::u16string out;
        if (n > 0 && text)
            out.assign(reinterpret_cast<const char16_t*>(text), n);
        if (text)
            LocalFree(text);
        return out;
    }
    std::optional<std::u16string> get_error_info_description() override {
        ComPtr<IErrorInfo> info;
        // Compared with S_OK because S_FALSE, also a success code, means there is no error object.
        // Fetching the object clears it for the thread, so a second call finds nothing.
        if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info)
            return std::nullopt;
        BSTR description = nullptr;
        if (FAILED(info->GetDescription(&description)))
            return std::nullopt;
        return take_bstr(description);
    }

    // ---- user32: windows ----
    Bool enum_windows(const std::function<Bool(Hwnd)>& callback) override {
        return EnumWindows(enum_windows_proc, reinterpret_cast<LPARAM>(&callback));
    }
    Bool is_window_visible(Hwnd hwnd) override { return IsWindowVisible(hwnd_of(hwnd)); }
    Bool is_window_enabled(Hwnd hwnd) override { return IsWindowEnabled(hwnd_of(hwnd)); }
    Bool is_iconic(Hwnd hwnd) override { return IsIconic(hwnd_of(hwnd)); }
    // max_count includes the NUL: a size of 5 turns "Notepad" into "Note" and answers 4. Zero can
    // mean an empty title or a failure.
    int get_window_text_w(Hwnd hwnd, char16_t* buffer, int max_count) override {
        return GetWindowTextW(hwnd_of(hwnd), wide(buffer), max_count);
    }
    int get_class_name_w(Hwnd hwnd, char16_t* buffer, int max_count) override {
        return GetClassNameW(hwnd_of(hwnd), wide(buffer), max_count);
    }
    Bool get_client_rect(Hwnd hwnd, Rect& out) override {
        RECT r{};
        // Client coordinates begin at 0,0, so right and bottom are the width and height.
        // get_window_rect answers in screen coordinates instead.
        const BOOL ok = GetClientRect(hwnd_of(hwnd), &r);
        out = Rect{r.left, r.top, r.right, r.bottom};
        return ok;
    }
    Bool get_window_rect(Hwnd hwnd, Rect& out) override {
        RECT r{};
        const BOOL ok = GetWindowRect(hwnd_of(hwnd), &r);
        out = Rect{r.left, r.top, r.right, r.bottom};
        return ok;
    }
    Dword get_window_thread_process_id(Hwnd hwnd, Dword* process_id) override {
        DWORD pid = 0;
        // A null process_id is allowed when only the thread is wanted. Otherwise the preset 0 is
        // what a failed call stores.
        const DWORD tid = GetWindowThreadProcessId(hwnd_of(hwnd), process_id ? &pid : nullptr);
        if (process_id)
            *process_id = pid;
        return tid;
    }
    // Answers the window itself when it has no active popup.
    Hwnd get_last_active_popup(Hwnd hwnd) override {
        return value_of(GetLastActivePopup(hwnd_of(hwnd)));
    }
    Hwnd get_window(Hwnd hwnd, Uint command) override {
        return value_of(GetWindow(hwnd_of(hwnd), command));
    }
    // Zero is both a possible value and the failure answer. To tell them apart, set the last error
    // to 0 before the call and read it afterwards.
    std::intptr_t get_window_long_ptr_w(Hwnd hwnd, int index) override {
        return GetWindowLongPtrW(hwnd_of(hwnd), index);
    }
    // Answers whether the window was visible before, not whether the call worked.
    Bool show_window(Hwnd hwnd, int command) override { return ShowWindow(hwnd_of(hwnd), command); }
    Bool bring_window_to_top(Hwnd hwnd) override { return BringWindowToTop(hwnd_of(hwnd)); }
    Bool set_foreground_window(Hwnd hwnd) override { return SetForegroundWindow(hwnd_of(hwnd)); }
    Hwnd get_foreground_window() override { return value_of(GetForegroundWindow()); }
    int get_system_metrics(int index) override { return GetSystemMetrics(index); }

    // ---- user32: input ----
    Uint send_input(std::span<const Input> inputs) override {
        // Converted into one array so that a single SendInput inserts the whole batch, with no
        // other input mixed in between. An answer below the number of inputs means some were not
        // inserted.
        std::vector<INPUT> native;
        native.reserve(inputs.size());
        for (const Input& in : inputs)
            native.push_back(to_native(in));
        return SendInput(static_cast<UINT>(native.size()), native.data(), sizeof(INPUT));
    }

    // ---- device contexts and bitmaps ----
    Hdc get_dc(Hwnd hwnd) override { return value_of(GetDC(hwnd_of(hwnd))); }
    // Pairs with get_dc and the same window; a context from create_compatible_dc goes to delete_dc
    // instead.
    int release_dc(Hwnd hwnd, Hdc hdc) override { return ReleaseDC(hwnd_of(hwnd), hdc_of(hdc)); }
    Hdc create_compatible_dc(Hdc hdc) override { return value_of(CreateCompatibleDC(hdc_of(hdc))); }
    // Pass the window or screen context here: a fresh memory context holds a 1x1 monochrome
    // bitmap, and a bitmap compatible with it would be monochrome too.
    Hbitmap create_compatible_bitmap(Hdc hdc, int width, int height) override {
        return value_of(CreateCompatibleBitmap(hdc_of(hdc), width, height));
    }
    // Answers the object selected before. Select that one back before deleting the bitmap or the
    // context.
    Hgdiobj select_object(Hdc hdc, Hgdiobj object) override {
        return value_of(SelectObject(hdc_of(hdc), reinterpret_cast<HGDIOBJ>(object)));
    }
    Bool bit_blt(Hdc dest, int x, int y, int width, int height, Hdc source, int src_x, int src_y,
                 Dword rop) override {
        return BitBlt(hdc_of(dest), x, y, width, height, hdc_of(source), src_x, src_y, rop);
    }
    int get_di_bits(Hdc hdc, Hbitmap bitmap, Uint start, Uint lines, void* bits,
                    BitmapInfoHeader& info, Uint usage) override {
        BITMAPINFO bi{};
        bi.bmiHeader = to_native(info);
        const int rows = GetDIBits(hdc_of(hdc), reinterpret_cast<HBITMAP>(bitmap), start, lines,
                                   bits, &bi, usage);
        // GetDIBits also writes to the header: with null bits it only fills in the bitmap's
        // format, which the caller sees through this copy.
        info = from_native(bi.bmiHeader);
        return rows;
    }
    Bool delete_object(Hgdiobj object) override {
        return DeleteObject(reinterpret_cast<HGDIOBJ>(object));
    }
    Bool delete_dc(Hdc hdc) override { return DeleteDC(hdc_of(hdc)); }

    // ---- processes ----
    Handle open_process(Dword access, Bool inherit, Dword process_id) override {
        return value_of(OpenProcess(access, inherit, process_id));
    }
    // The null module stands for the process's own executable, and the answer is its file name
    // without the folder.
    Dword k32_get_module_base_name_w(Handle process, char16_t* buffer, Dword size) override {
        return K32GetModuleBaseNameW(handle_of(process), nullptr, wide(buffer), size);
    }
    Bool close_handle(Handle handle) override { return CloseHandle(handle_of(handle)); }
    // Answers the length without the NUL, or the size needed with it when the buffer is too small,
    // so the caller must compare the answer with `size`.
    Uint get_system_directory_w(char16_t* buffer, Uint size) override {
        return GetSystemDirectoryW(wide(buffer), size);
    }
    Dword reg_get_string(RegistryRoot root, const std::u16string& key, const std::u16string& value,
                         std::u16string& out) override {
        out.clear();
        // Any root other than LocalMachine reads from the current user's hive.
        HKEY hive = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // An empty name is the key's default value.
        const wchar_t* name = value.empty() ? nullptr : wide(value);
        for (;;) {
            // The first call has no buffer and only asks for the size in bytes; the second fetches
            // the text. A value that is not a string comes back as an error.
            DWORD bytes = 0;
            LSTATUS status =
                RegGetValueW(hive, wide(key), name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
            if (status != ERROR_SUCCESS)
                return static_cast<Dword>(status);
            // Converts bytes to characters and adds one spare: 10 bytes give 6 elements, so 12
            // bytes are offered to the second call.
            std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1);
            bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            status =
                RegGetValueW(hive, wide(key), name, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
            // The value may have grown between the two calls.
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                return static_cast<Dword>(status);
            out.assign(reinterpret_cast<const char16_t*>(buffer.data()));
            return win_error::Success;
        }
    }
    Dword search_path_w(const std::u16string& file, const std::u16string& extension,
                        std::u16string& out) override {
        // The null path makes the system use its own search order. The extension is appended only
        // when the file name has none.
        return grown_text(
            [&](wchar_t* buffer, DWORD size) {
                return SearchPathW(nullptr, wide(file),
                                   extension.empty() ? nullptr : wide(extension), size, buffer,
                                   nullptr);
            },
            out);
    }
    Uint get_drive_type_w(const std::u16string& root) override { return GetDriveTypeW(wide(root)); }
    Dword get_long_path_name_w(const std::u16string& path, std::u16string& out) override {
        return grown_text(
            [&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(wide(path), buffer, size); },
            out);
    }
    // The null security attributes make the handle non-inheritable, so children started by this
    // class do not receive it.
    Handle create_file_w(const std::u16string& path, Dword access, Dword share, Dword disposition,
                         Dword flags) override {
        return value_of(
            CreateFileW(wide(path), access, share, nullptr, disposition, flags, nullptr));
    }
    Dword get_final_path_name_by_handle_w(Handle file, Dword flags, std::u16string& out) override {
        return grown_text(
            [&](wchar_t* buffer, DWORD size) {
                return GetFinalPathNameByHandleW(handle_of(file), buffer, size, flags);
            },
            out);
    }
    Dword get_file_type(Handle file) override { return GetFileType(handle_of(file)); }
    Bool get_file_information_by_handle(Handle file, FileInformation& out) override {
        out = {};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle_of(file), &info))
            return FALSE;
        out.attributes = info.dwFileAttributes;
        out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        // The volume serial and the index together identify a file, so two open handles with equal
        // pairs refer to the same one.
        out.volume_serial = info.dwVolumeSerialNumber;
        out.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        return TRUE;
    }
    Bool read_file(Handle file, std::span<std::uint8_t> buffer, Dword& read) override {
        // The count is reported on failure too. Success with a count of 0 is the end of a file.
        DWORD n = 0;
        const BOOL ok = ReadFile(handle_of(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                 &n, nullptr);
        read = n;
        return ok;
    }
    Bool write_file(Handle file, std::span<const std::uint8_t> data, Dword& written) override {
        DWORD n = 0;
        const BOOL ok =
            WriteFile(handle_of(file), data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
        written = n;
        return ok;
    }
    Bool set_file_pointer_ex(Handle file, std::int64_t distance, Dword method,
                             std::int64_t* position) override {
        LARGE_INTEGER move{};
        move.QuadPart = distance;
        LARGE_INTEGER now{};
        const BOOL ok = SetFilePointerEx(handle_of(file), move, &now, method);
        // The position is written on success alone, and may be null when the caller does not need
        // it.
        if (ok && position)
            *position = now.QuadPart;
        return ok;
    }
    // Cuts or extends the file at the current file pointer, so move that with set_file_pointer_ex
    // first.
    Bool set_end_of_file(Handle file) override { return SetEndOfFile(handle_of(file)); }
    Dword get_file_attributes_w(const std::u16string& path) override {
        return GetFileAttributesW(wide(path));
    }
    // The first match already arrives in `out`, so use it before asking for the next one. The
    // handle is closed with find_close, not close_handle.
    Handle find_first_file_w(const std::u16string& pattern, FindData& out) override {
        WIN32_FIND_DATAW data{};
        const HANDLE h = FindFirstFileW(wide(pattern), &data);
        out = h == INVALID_HANDLE_VALUE ? FindData{} : find_data(data);
        return value_of(h);
    }
    Bool find_next_file_w(Handle find, FindData& out) override {
        WIN32_FIND_DATAW data{};
        // FALSE is also the normal end of the listing; the last error is then ERROR_NO_MORE_FILES.
        const BOOL ok = FindNextFileW(handle_of(find), &data);
        out = ok ? find_data(data) : FindData{};
        return ok;
    }
    Bool find_close(Handle find) override { return FindClose(handle_of(find)); }
    Bool set_file_disposition_info(Handle file, Bool delete_file) override {
        // Marks the file rather than removing it at once: it goes when its last handle is closed,
        // and a later call with false withdraws the mark. The handle needs delete access.
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = delete_file ? TRUE : FALSE;
        return SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &info, sizeof info);
    }
    Bool create_process_w(const ProcessStart& start, ProcessInformation& out) override {
        out = {};
        // Order matters: the guard comes first so that it is destroyed last, and the lock precedes
        // the handles so that the inheritable copies are closed before another thread may start a
        // child.
        LastErrorGuard guard;
        std::lock_guard lock(process_creation_mutex());
        OwnedHandle in, output, error;
        if (!inheritable_copy(STD_INPUT_HANDLE, in) ||
            !inheritable_copy(STD_OUTPUT_HANDLE, output) ||
            !inheritable_copy(STD_ERROR_HANDLE, error))
            return guard.fail();
        PROCESS_INFORMATION pi{};
        if (!start_process(start, in.get(), output.get(), error.get(), pi))
            return guard.fail();
        // The caller now owns the process and thread handles and has to close both. Our copies of
        // the standard handles close on return; the child has its own.
        out = ProcessInformation{value_of(pi.hProcess), value_of(pi.hThread), pi.dwProcessId,
                                 pi.dwThreadId};
        return TRUE;
    }
    Bool create_process_captured(const ProcessStart& start, std::string& standard_output,
                                 Dword& exit_code) override {
        standard_output.clear();
        exit_code = 0;
        LastErrorGuard guard;
        OwnedHandle read_end, write_end, null_in, null_err;
        PROCESS_INFORMATION pi{};
        {
            // Held only until the child exists and our write end is closed. Reading can last as
            // long as the child runs and would otherwise block every other start.
            std::lock_guard lock(process_creation_mutex());
            SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
            if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0))
                return guard.fail();
            // Our end stays ours.
            if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0))
                return guard.fail();
            if (!open_null_device(null_in, GENERIC_READ) ||
                !open_null_device(null_err, GENERIC_WRITE))
                return guard.fail();
            if (!start_process(start, null_in.get(), write_end.get(), null_err.get(), pi))
                return guard.fail();
            // Only the child holds the write end now, so the read ends when the child does.
            write_end.reset();
        }
        // From here on both handles are closed on every return path.
        OwnedHandle process(pi.hProcess), thread(pi.hThread);
        char chunk[4096];
        DWORD got = 0;
        // Reading comes before waiting, because a child that fills the pipe would block forever if
        // we waited for it first. ReadFile returning false is the usual end, once the last write
        // end is closed; a grandchild that inherited it keeps this loop going.
        while (ReadFile(read_end.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0)
            standard_output.append(chunk, got);
        if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED)
            return guard.fail();
        DWORD code = 0;
        if (!GetExitCodeProcess(process.get(), &code))
            return guard.fail();
        // The child's own failure shows only here: TRUE means that it ran and its code was read,
        // whatever that code is.
        exit_code = code;
        return TRUE;
    }

    // ---- shell32 ----
    std::intptr_t shell_execute_w(Hwnd owner, const std::u16string& verb,
                                  const std::u16string& file, const std::u16string& parameters,
                                  int show) override {
        // Not a real handle: a value above 32 means success, and lower ones are error codes.
        return reinterpret_cast<std::intptr_t>(
            ShellExecuteW(hwnd_of(owner), wide(verb), wide(file), wide(parameters), nullptr, show));
    }
    Hresult sh_get_known_folder_path(KnownFolder folder, std::u16string& out) override {
        out.clear();
        const KNOWNFOLDERID* id = nullptr;
        switch (folder) {
            case KnownFolder::RoamingAppData:
                id = &FOLDERID_RoamingAppData;
                break;
            case KnownFolder::LocalAppData:
                id = &FOLDERID_LocalAppData;
                break;
            case KnownFolder::Downloads:
                id = &FOLDERID_Downloads;
                break;
            case KnownFolder::PublicDownloads:
                id = &FOLDERID_PublicDownloads;
                break;
            case KnownFolder::InternetCache:
                id = &FOLDERID_InternetCache;
                break;
            case KnownFolder::Windows:
                id = &FOLDERID_Windows;
                break;
        }
        // Reached with null when the value matches none of the cases, as the switch has no
        // default.
        if (!id)
            return E_INVALIDARG;
        PWSTR path = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(*id, 0, nullptr, &path);
        if (path) {
            if (SUCCEEDED(hr))
                out = reinterpret_cast<const char16_t*>(path);
            // The system allocated the path, so it is freed whatever the result was; `out` stays
            // empty unless the call succeeded.
            CoTaskMemFree(path);
        }
        return hr;
    }

    // ---- crypt32 ----
    Bool crypt_protect_data(std::span<const std::uint8_t> data, const std::u16string& description,
                            Dword flags, std::vector<std::uint8_t>& out) override {
        out.clear();
        // The cast is needed because DATA_BLOB has no const form; the call only reads its input.
        DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
        DATA_BLOB blob{0, nullptr};
        if (!CryptProtectData(&in, wide(description), nullptr, nullptr, nullptr, flags, &blob))
            return FALSE;
        out.assign(blob.pbData, blob.pbData + blob.cbData);
        // The result was allocated by the system, so it is copied into the vector first and then
        // released with LocalFree.
        LocalFree(blob.pbData);
        return TRUE;
    }
    Bool crypt_unprotect_data(std::span<const std::uint8_t> blob, Dword flags,
                              std::vector<std::uint8_t>& out) override {
        out.clear();
        DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
        DATA_BLOB data{0, nullptr};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &data))
            return FALSE;
        out.assign(data.pbData, data.pbData + data.cbData);
        // Wipes the decrypted bytes before the memory goes back to the heap. Unlike a plain
        // memset, this call is not optimised away. The copy in `out` is left for the caller to
        // look after.
        SecureZeroMemory(data.pbData, data.cbData);
        LocalFree(data.pbData);
        return TRUE;
    }

    // ---- COM and UI Automation ----
    Hresult co_initialize_ex(Dword coinit) override { return CoInitializeEx(nullptr, coinit); }
    Hresult co_create_ui_automation(std::shared_ptr<UiaAutomation>& out) override {
        out.reset();
        ComPtr<IUIAutomation> automation;
        const HRESULT hr =
            CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                             reinterpret_cast<void**>(automation.GetAddressOf()));
        // The wrapper takes a second reference, and the local one is released on return. After a
        // failed creation the pointer is null and so is `out`.
        out = wrap_automation(automation.Get());
        return hr;
    }
};

}  // namespace

std::shared_ptr<Api> make_win32_api() {
    // Comes before the object exists, so no call through it can run earlier; window rectangles and
    // system metrics depend on the DPI awareness in force.
    enable_per_monitor_dpi_awareness();
    return std::make_shared<Win32Api>();
}

}  // namespace kelm::platform::win32
