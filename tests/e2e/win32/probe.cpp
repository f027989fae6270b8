// A window to be driven by the smoke test: a top-level window with a known title and class, an
// edit control and a button. It reports what it received in a small state file (replaced whole
// on every change) so the test sees the effect of its input without reaching into the window:
//   clicks=N
//   edit=LEFT,TOP,RIGHT,BOTTOM       screen rectangle of the edit control
//   button=LEFT,TOP,RIGHT,BOTTOM     screen rectangle of the button
//   text=HEX                         the edit control's text as UTF-8, in hexadecimal
// A red square at client (320, 40)-(440, 160) lets the test check captured colours. The program
// closes itself after fifteen minutes in case the test does not.
#include <windows.h>
// windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kClass[] = L"KelmProbeWindow";
constexpr wchar_t kTitle[] = L"Kelm Probe - EXACT [Test Patient - DOB 01/02/1970]";
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 320;
constexpr int kEditId = 101;
constexpr int kButtonId = 102;
constexpr UINT_PTR kLifetimeTimer = 1;
// Well past a whole smoke run on a loaded machine, whose checks are bounded one by one.
constexpr UINT kLifetimeMs = 15 * 60 * 1000;
constexpr UINT_PTR kRewriteTimer = 2;
constexpr UINT kRewriteMs = 20;

HWND g_edit = nullptr;
HWND g_button = nullptr;
int g_clicks = 0;
std::wstring g_state_path;

std::string utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string rect_text(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
    return buf;
}

HWND g_window = nullptr;

// While the test reads the state file it cannot be replaced: the state is written again shortly,
// or the last change (a click, the last typed character) would never be seen.
void write_state() {
    if (g_state_path.empty() || !g_edit)
        return;
    const int len = GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(g_edit, text.data(), len + 1)));
    std::string hex;
    for (unsigned char c : utf8(text)) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", c);
        hex += two;
    }
    const std::string body = "clicks=" + std::to_string(g_clicks) + "\nedit=" + rect_text(g_edit) +
                             "\nbutton=" + rect_text(g_button) + "\ntext=" + hex + "\n";
    const std::wstring temp = g_state_path + L".tmp";
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written_whole = false;
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        written_whole =
            WriteFile(f, body.data(), static_cast<DWORD>(body.size()), &written, nullptr) &&
            written == body.size();
        CloseHandle(f);
    }
    if (!written_whole ||
        !MoveFileExW(temp.c_str(), g_state_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (g_window)
            SetTimer(g_window, kRewriteTimer, kRewriteMs, nullptr);
        return;
    }
    if (g_window)
        KillTimer(g_window, kRewriteTimer);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            g_window = hwnd;
            g_edit = CreateWindowExW(
                WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                20, 40, 260, 28, hwnd, reinterpret_cast<HMENU>(kEditId), nullptr, nullptr);
            g_button = CreateWindowExW(
                0, L"BUTTON", L"Press", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 20, 100,
                120, 32, hwnd, reinterpret_cast<HMENU>(kButtonId), nullptr, nullptr);
            SetTimer(hwnd, kLifetimeTimer, kLifetimeMs, nullptr);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE)
                SetFocus(g_edit);
            return 0;
        case WM_SETFOCUS:
            SetFocus(g_edit);
            return 0;
        case WM_MOVE:
        case WM_SIZE:
            write_state();
            break;
        case WM_COMMAND:
            if (LOWORD(wp) == kEditId && HIWORD(wp) == EN_CHANGE) {
                write_state();
            } else if (LOWORD(wp) == kButtonId && HIWORD(wp) == BN_CLICKED) {
                ++g_clicks;
                write_state();
                // Typing goes on into the edit control after a click.
                SetFocus(g_edit);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT red{320, 40, 440, 160};
            HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
            FillRect(dc, &red, brush);
            DeleteObject(brush);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_TIMER:
            if (wp == kLifetimeTimer)
                DestroyWindow(hwnd);
            else if (wp == kRewriteTimer)
                write_state();
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The same pixels as the program that drives us.
void per_monitor_dpi_awareness() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (set && set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
            return;
    }
    SetProcessDPIAware();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    per_monitor_dpi_awareness();
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1)
        g_state_path = argv[1];
    if (argv)
        LocalFree(argv);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClass;
    if (!RegisterClassExW(&wc))
        return 1;

    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT r{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, kClass, kTitle, style, 60, 60, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, instance, nullptr);
    if (!hwnd)
        return 1;
    ShowWindow(hwnd, show == SW_HIDE ? SW_SHOWNORMAL : show);
    UpdateWindow(hwnd);
    write_state();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
