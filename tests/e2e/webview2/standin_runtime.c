/* A stand-in for the WebView2 Runtime's DLL, for tests under wine, where no runtime exists.
 *
 * Written in C from the project's table of the runtime's binary interface alone: every object
 * is a vtable laid out slot by slot with the numbers of that table, and every IID is typed from
 * it again here. It shares nothing with the host it checks, so a host whose declarations put a
 * method in another slot calls the wrong entry here, and the log shows it.
 *
 * It writes one line per call it receives to the file named by KELM_STANDIN_LOG, and plays a
 * page once the host navigates: asset requests, navigations, a new window, permission
 * requests and bridge messages, and at last asks the program to exit with code 5, unless
 * KELM_STANDIN_STAY=1, which leaves the program running until it is closed (with
 * KELM_STANDIN_TASK=1 the page starts an agent task first, with KELM_STANDIN_WAIT=1 a day-long
 * wait for Exact PMS).
 * KELM_STANDIN_FAIL=environment or =controller makes that creation fail; =environment-never or
 * =controller-never makes it never answer; =page-silent plays a page whose first script never
 * runs, =page-undrawn one whose first script runs but that never draws a screen; =renderer-exits
 * makes the page's browser process fail once before the page starts (a reload plays it again
 * whole), =renderer-exits-always at every load; =renderer-exits-twice fails it after the page
 * ran, at the first load (a frame's renderer first) and the second; =renderer-exits-then-early
 * after the first load ran and before the reloaded one runs. KELM_STANDIN_OUT names a
 * folder where the served index.html is written. */
#define COBJMACROS
#include <eventtoken.h>
#include <objidl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* ---- the log ---------------------------------------------------------------------------- */

static void say(const char* format, ...) {
    /* The file is opened for appending and closed again on each call, so every line is on disk
       even if the process ends abruptly right after it. */
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KELM_STANDIN_LOG", path, MAX_PATH);
    /* 0 means the variable is unset or empty, and a value of MAX_PATH or more means the buffer was
       too small. Both turn logging off silently, and the play goes on without it. */
    if (n == 0 || n >= MAX_PATH)
        return;
    FILE* f = fopen(path, "ab");
    if (!f)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

/* Text from the host goes through here before it is logged or searched. A null pointer becomes the
   text "(null)", so callers can pass optional strings on without a check. */
static void narrow(const WCHAR* in, char* out, int size) {
    if (!in) {
        snprintf(out, size, "(null)");
        return;
    }
    WideCharToMultiByte(CP_UTF8, 0, in, -1, out, size, NULL, NULL);
}

/* COM getters hand out strings that the caller frees with CoTaskMemFree, so the memory has to come
   from CoTaskMemAlloc. The count n includes the ending null because the input length is given as
   -1. */
static WCHAR* co_string(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    WCHAR* w = (WCHAR*)CoTaskMemAlloc(n * sizeof(WCHAR));
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n);
    return w;
}

/* Compares the whole value and its case. An unset variable, an empty one, or one too long for the
   64 bytes counts as not equal. */
static bool env_is(const char* name, const char* value) {
    char v[64];
    DWORD n = GetEnvironmentVariableA(name, v, sizeof v);
    return n > 0 && n < sizeof v && strcmp(v, value) == 0;
}

static bool staying(void) {
    return env_is("KELM_STANDIN_STAY", "1");
}

/* Only one failure can be chosen per run, as a single variable holds its name. It is read anew at
   each question, so the answer follows the environment of the moment. */
static bool failing(const char* what) {
    return env_is("KELM_STANDIN_FAIL", what);
}

/* ---- IIDs, from the table ---------------------------------------------------------------- */

static const GUID IID_EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
static const GUID IID_Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
static const GUID IID_ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
static const GUID IID_Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
/* The controller object answers to this IID as well as to the one above, with the same pointer and
   the same vtable. */
static const GUID IID_Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
static const GUID IID_WebView = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
static const GUID IID_WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
static const GUID IID_AddScriptCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
static const GUID IID_NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
static const GUID IID_NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
static const GUID IID_PermissionRequestedEventHandler = {
    0x15E1C6A3, 0xC72A, 0x4DF3, {0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD}};
static const GUID IID_WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
/* Not in the table (docs/windows-checklist.md section 1 names it unchecked). */
static const GUID IID_ProcessFailedEventHandler = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};

/* ---- objects ----------------------------------------------------------------------------- */

/* The generic function pointer type that converts to and from any other. */
typedef void (*Slot)(void);

/* Every object here: its vtable, a name for the log, and what the object holds. */
typedef struct Object {
    /* This must stay the first member: a COM caller takes the object's address and reads the
       vtable pointer from its start. */
    Slot* vtbl;
    /* Slots without an implementation log this name, which tells which object a stray call went
       to. */
    const char* name;
    /* Counted for the return values of AddRef and Release; no memory is freed when it reaches
       zero. */
    LONG refs;
    /* The one or two interfaces, besides IUnknown, that QueryInterface answers for. NULL means
       none, as with the event arguments and the settings. */
    const GUID* iid;
    const GUID* iid2;
    /* event arguments */
    WCHAR* uri;
    /* Set on message arguments only; there the uri above holds the address of the page that
       posted. */
    WCHAR* message;
    /* Holds the permission kind on permission arguments and the failure kind on process-failed
       arguments. */
    int kind;
    /* The host's decision on a permission. It stays 0 when the handler sets nothing. */
    int state;
    /* Means "cancel" on navigation arguments and "handled" on new-window arguments. The host
       writes it inside its handler, and the page's side reads it once the handler has returned. */
    BOOL flag;
    /* The request that resource arguments carry; NULL on every other object. */
    struct Object* inner;
} Object;

/* Succeeds only for IUnknown and the object's own IIDs, and then hands out a new reference.
   Anything else gets a null pointer and a log line, so an IID typed differently in the host shows
   up in the log. */
static HRESULT STDMETHODCALLTYPE qi(Object* self, REFIID riid, void** out) {
    if (IsEqualGUID(riid, &IID_IUnknown) || (self->iid && IsEqualGUID(riid, self->iid)) ||
        (self->iid2 && IsEqualGUID(riid, self->iid2))) {
        *out = self;
        /* The caller owns the pointer it gets, so the count goes up before the return. */
        InterlockedIncrement(&self->refs);
        return S_OK;
    }
    *out = NULL;
    say("%s QueryInterface for an unknown IID", self->name);
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE add_ref(Object* self) {
    return (ULONG)InterlockedIncrement(&self->refs);
}
/* Objects live as long as the process: the test ends with it. */
static ULONG STDMETHODCALLTYPE release(Object* self) {
    /* The count may reach zero without effect, so a pointer such as the global web view stays
       usable whatever the host releases. */
    return (ULONG)InterlockedDecrement(&self->refs);
}

/* A slot the host has no business calling, by number. */
#define UNEXPECTED(n)                                               \
    static HRESULT STDMETHODCALLTYPE unexpected_##n(Object* self) { \
        say("%s unexpected slot %d", self->name, n);                \
        return E_NOTIMPL;                                           \
    }
/* A call does not say which slot it came through, so each number needs a function of its own.
   Calling slot 8 of the web view, for instance, logs "WebView unexpected slot 8" and answers
   E_NOTIMPL. */
UNEXPECTED(3)
UNEXPECTED(4) UNEXPECTED(5) UNEXPECTED(6) UNEXPECTED(7) UNEXPECTED(8) UNEXPECTED(9) UNEXPECTED(10)
    UNEXPECTED(11) UNEXPECTED(12) UNEXPECTED(13) UNEXPECTED(14) UNEXPECTED(15) UNEXPECTED(16)
        UNEXPECTED(17) UNEXPECTED(18) UNEXPECTED(19) UNEXPECTED(20) UNEXPECTED(21) UNEXPECTED(22)
            UNEXPECTED(23) UNEXPECTED(24) UNEXPECTED(25) UNEXPECTED(26) UNEXPECTED(27)
                UNEXPECTED(28) UNEXPECTED(29) UNEXPECTED(30) UNEXPECTED(31) UNEXPECTED(32)
                    UNEXPECTED(33) UNEXPECTED(34) UNEXPECTED(35) UNEXPECTED(36) UNEXPECTED(37)
                        UNEXPECTED(38) UNEXPECTED(39) UNEXPECTED(40) UNEXPECTED(41) UNEXPECTED(42)
                            UNEXPECTED(43) UNEXPECTED(44) UNEXPECTED(45) UNEXPECTED(46)
                                UNEXPECTED(47) UNEXPECTED(48) UNEXPECTED(49) UNEXPECTED(50)
                                    UNEXPECTED(51) UNEXPECTED(52) UNEXPECTED(53) UNEXPECTED(54)
                                        UNEXPECTED(55) UNEXPECTED(56) UNEXPECTED(57) UNEXPECTED(58)
                                            UNEXPECTED(59) UNEXPECTED(60)
#define SLOTS 61
                                                static void fill(Slot* vtbl) {
    /* Index and function number must agree, or the log would name the wrong slot. The first three
       are placeholders that the lines after the copy replace with the IUnknown methods. */
    static const Slot all[SLOTS] = {0,
                                    0,
                                    0,
                                    (Slot)unexpected_3,
                                    (Slot)unexpected_4,
                                    (Slot)unexpected_5,
                                    (Slot)unexpected_6,
                                    (Slot)unexpected_7,
                                    (Slot)unexpected_8,
                                    (Slot)unexpected_9,
                                    (Slot)unexpected_10,
                                    (Slot)unexpected_11,
                                    (Slot)unexpected_12,
                                    (Slot)unexpected_13,
                                    (Slot)unexpected_14,
                                    (Slot)unexpected_15,
                                    (Slot)unexpected_16,
                                    (Slot)unexpected_17,
                                    (Slot)unexpected_18,
                                    (Slot)unexpected_19,
                                    (Slot)unexpected_20,
                                    (Slot)unexpected_21,
                                    (Slot)unexpected_22,
                                    (Slot)unexpected_23,
                                    (Slot)unexpected_24,
                                    (Slot)unexpected_25,
                                    (Slot)unexpected_26,
                                    (Slot)unexpected_27,
                                    (Slot)unexpected_28,
                                    (Slot)unexpected_29,
                                    (Slot)unexpected_30,
                                    (Slot)unexpected_31,
                                    (Slot)unexpected_32,
                                    (Slot)unexpected_33,
                                    (Slot)unexpected_34,
                                    (Slot)unexpected_35,
                                    (Slot)unexpected_36,
                                    (Slot)unexpected_37,
                                    (Slot)unexpected_38,
                                    (Slot)unexpected_39,
                                    (Slot)unexpected_40,
                                    (Slot)unexpected_41,
                                    (Slot)unexpected_42,
                                    (Slot)unexpected_43,
                                    (Slot)unexpected_44,
                                    (Slot)unexpected_45,
                                    (Slot)unexpected_46,
                                    (Slot)unexpected_47,
                                    (Slot)unexpected_48,
                                    (Slot)unexpected_49,
                                    (Slot)unexpected_50,
                                    (Slot)unexpected_51,
                                    (Slot)unexpected_52,
                                    (Slot)unexpected_53,
                                    (Slot)unexpected_54,
                                    (Slot)unexpected_55,
                                    (Slot)unexpected_56,
                                    (Slot)unexpected_57,
                                    (Slot)unexpected_58,
                                    (Slot)unexpected_59,
                                    (Slot)unexpected_60};
    /* Overwrites the whole table, so real methods may be put in only after this has run. */
    memcpy(vtbl, all, sizeof all);
    vtbl[0] = (Slot)qi;
    vtbl[1] = (Slot)add_ref;
    vtbl[2] = (Slot)release;
}

/* Creates every object of this file. The zeroed memory matters: new arguments start not cancelled,
   not handled, with state 0 and with null strings, which is what is logged when a handler leaves
   them alone. */
static Object* make(Slot* vtbl, const char* name, const GUID* iid, const GUID* iid2) {
    Object* o = (Object*)calloc(1, sizeof(Object));
    o->vtbl = vtbl;
    o->name = name;
    o->refs = 1;
    o->iid = iid;
    o->iid2 = iid2;
    return o;
}

/* Calls slot 3 (Invoke) of a handler of ours, checking its IID first as a runtime may. */
static void check_handler(IUnknown* handler, const GUID* iid, const char* what) {
    /* The handler's own QueryInterface is asked for the IID typed in this file, which compares the
       host's constant with it. The result is only logged: the handler is registered and called
       whatever it answered. */
    void* same = NULL;
    HRESULT hr = handler->lpVtbl->QueryInterface(handler, iid, &same);
    say("%s handler answers its IID: %s", what, SUCCEEDED(hr) && same == handler ? "yes" : "no");
    /* A successful query added a reference, which has to be given back. */
    if (SUCCEEDED(hr) && same)
        ((IUnknown*)same)->lpVtbl->Release((IUnknown*)same);
}
/* There are two shapes of Invoke: completion handlers get a result code and an object, event
   handlers get the sender and its arguments. Calling one through the other's type would pass the
   HRESULT where a pointer is expected. */
typedef HRESULT(STDMETHODCALLTYPE* InvokeResultObject)(IUnknown*, HRESULT, void*);
typedef HRESULT(STDMETHODCALLTYPE* InvokeSenderArgs)(IUnknown*, void*, void*);
static void invoke_result(IUnknown* handler, HRESULT hr, void* object) {
    ((InvokeResultObject)((Slot*)handler->lpVtbl)[3])(handler, hr, object);
}
/* The handler is null as long as the host has not subscribed to the event. The event is then
   dropped, and the arguments keep their starting values. */
static void invoke_event(IUnknown* handler, void* sender, void* args) {
    if (handler)
        ((InvokeSenderArgs)((Slot*)handler->lpVtbl)[3])(handler, sender, args);
}

/* ---- state ------------------------------------------------------------------------------- */

static Slot environment_vtbl[SLOTS], controller_vtbl[SLOTS], webview_vtbl[SLOTS],
    settings_vtbl[SLOTS], message_args_vtbl[SLOTS], navigation_args_vtbl[SLOTS],
    new_window_args_vtbl[SLOTS], permission_args_vtbl[SLOTS], resource_args_vtbl[SLOTS],
    request_vtbl[SLOTS], response_vtbl[SLOTS], process_failed_args_vtbl[SLOTS];

/* There is one of each, made in the export, so every request for a controller is answered with the
   same controller and web view. */
static Object* environment;
static Object* controller;
static Object* webview;
static Object* settings;
/* Each handler is stored with a reference taken when the host passed it in, and that reference is
   kept to the end. An event has room for one handler: a later registration takes the place of an
   earlier one. */
static IUnknown* environment_handler;
static IUnknown* controller_handler;
static IUnknown* script_handler;
static IUnknown* on_navigation;
static IUnknown* on_new_window;
static IUnknown* on_permission;
static IUnknown* on_message;
static IUnknown* on_resource;
static IUnknown* on_process_failed;
/* The address that get_Source answers and Reload loads again. It changes only in Navigate, and
   only if the host did not cancel. */
static WCHAR source[512] = L"about:blank";
static int last_response_status;
/* Both counters grow in PostWebMessageAsJson and are read by the page's play, which uses them to
   know when the host has caught up. They keep counting across reloads. */
static int answers_seen;
static int events_seen;
/* Where the page's play is, and how many times the page was loaded before this one. */
static int page_step;
/* Ticks spent waiting in this load. Steps 4 and 5 add to the same counter, which is why step 5 has
   twice the bound. */
static int page_waited;
/* How many of the page's ticks (20 ms at least) it waits for answers: a minute, far past a loaded
   machine's, not a measurement. */
#define PAGE_WAIT_TICKS 3000
/* 0 during the first load. Together with the chosen failure it decides in which load the page's
   process fails. */
static int reloads;

/* Without a window the timer belongs to the calling thread, and its callback runs when that
   thread's message loop dispatches it. Completions therefore come after the current call has
   returned, and only if the host pumps messages. The timer repeats, so each callback has to kill
   it when done. */
static void later(TIMERPROC proc) {
    SetTimer(NULL, 0, 20, proc);
}

/* ---- environment ------------------------------------------------------------------------- */

static void CALLBACK give_environment(HWND w, UINT m, UINT_PTR id, DWORD t) {
    (void)w, (void)m, (void)t;
    /* The timer would fire again every 20 ms, and the handler must be called once only. */
    KillTimer(NULL, id);
    /* Leaves the host waiting with its handler neither called nor released, as a hung runtime
       would. */
    if (failing("environment-never")) {
        say("environment never completes");
        return;
    }
    if (failing("environment")) {
        say("environment completed with E_FAIL");
        /* A failure comes with a null object, so the host has to look at the result code first. */
        invoke_result(environment_handler, E_FAIL, NULL);
        return;
    }
    say("environment completed");
    invoke_result(environment_handler, S_OK, environment);
}

/* The second asynchronous stage, started by the host's request for a controller. It has the same
   three outcomes as the environment: no answer, E_FAIL with no object, or the controller. */
static void CALLBACK give_controller(HWND w, UINT m, UINT_PTR id, DWORD t) {
    (void)w, (void)m, (void)t;
    KillTimer(NULL, id);
    if (failing("controller-never")) {
        say("controller never completes");
        return;
    }
    if (failing("controller")) {
        say("controller completed with E_FAIL");
        invoke_result(controller_handler, E_FAIL, NULL);
        return;
    }
    say("controller completed");
    invoke_result(controller_handler, S_OK, controller);
}

/* The window the web view is asked for: its size is told beside the bounds the host gives. */
static HWND controller_parent;

static HRESULT STDMETHODCALLTYPE env_create_controller(Object* self, HWND parent,
                                                       IUnknown* handler) {
    (void)self;
    /* Kept for put_Bounds, which compares the bounds with this window's client area. */
    controller_parent = parent;
    say("Environment.CreateCoreWebView2Controller parent is a window: %s",
        IsWindow(parent) ? "yes" : "no");
    check_handler(handler, &IID_ControllerCompletedHandler, "controller");
    /* The handler is called from a timer after this method has returned. Without a reference of
       our own the host could have destroyed it by then. */
    handler->lpVtbl->AddRef(handler);
    controller_handler = handler;
    later(give_controller);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE env_create_response(Object* self, IStream* content, int status,
                                                     LPCWSTR reason, LPCWSTR headers,
                                                     Object** out) {
    (void)self;
    /* Short buffers suit the reason and headers of the host's answers, as these are wanted for one
       log line only. */
    char r[64], h[256];
    narrow(reason, r, sizeof r);
    narrow(headers, h, sizeof h);
    /* The body, read as the runtime would. */
    static char body[4 * 1024 * 1024];
    /* The loop adds each partial read to the total, as a stream may give less than was asked for. */
    ULONG total = 0, got = 0;
    LARGE_INTEGER zero = {0};
    /* The host may have left the position at the end after writing the body; without the rewind
       the first read would then find nothing. */
    IStream_Seek(content, zero, STREAM_SEEK_SET, NULL);
    /* Ends at the end of the stream, at a failed read or when the buffer is full, so at most 4 MiB
       are taken. */
    while (total < sizeof body &&
           SUCCEEDED(IStream_Read(content, body + total, sizeof body - total, &got)) && got > 0)
        total += got;
    say("Environment.CreateWebResourceResponse %d %s [%s] %lu bytes", status, r, h,
        (unsigned long)total);
    last_response_status = status;
    /* A successful body goes to the output folder, so that a test can compare it with the packaged
       page. Each 200 answer overwrites the same file. Without the folder variable nothing is
       written. */
    if (status == 200) {
        char folder[MAX_PATH], file[MAX_PATH + 32];
        DWORD n = GetEnvironmentVariableA("KELM_STANDIN_OUT", folder, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            snprintf(file, sizeof file, "%s\\served-index.html", folder);
            FILE* f = fopen(file, "wb");
            if (f) {
                fwrite(body, 1, total, f);
                fclose(f);
            }
        }
    } else {
        /* The buffer is static, has no ending null and may still hold an earlier, longer body. The
           precision limits the output to this body: a 9-byte answer prints 9 bytes, a 5000-byte
           one the first 200. */
        say("  body: %.*s", (int)(total > 200 ? 200 : total), body);
    }
    *out = make(response_vtbl, "WebResourceResponse", NULL, NULL);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE env_browser_version(Object* self, LPWSTR* out) {
    (void)self;
    say("Environment.get_BrowserVersionString");
    *out = co_string("130.0.0.0 stand-in");
    return S_OK;
}

/* ---- controller -------------------------------------------------------------------------- */

static HRESULT STDMETHODCALLTYPE ctl_put_visible(Object* self, BOOL visible) {
    (void)self;
    /* Visibility is logged and not kept; the play goes on whether the view is shown or hidden. */
    say("Controller.put_IsVisible %d", visible);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE ctl_put_bounds(Object* self, RECT bounds) {
    (void)self;
    /* The rectangle holds edges, so the size is a difference: left 10 and right 810 are logged as
       a width of 800. */
    say("Controller.put_Bounds %ldx%ld", bounds.right - bounds.left, bounds.bottom - bounds.top);
    RECT client = {0, 0, 0, 0};
    /* The client area is measured at the moment of the call, so the log shows whether the host
       gave bounds that fit its window then. If it cannot be read, the zeros stay. */
    GetClientRect(controller_parent, &client);
    say("  the window's client area then %ldx%ld, the screen %dx%d", client.right - client.left,
        client.bottom - client.top, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE ctl_notify_moved(Object* self) {
    (void)self;
    /* Answered without a log line, so the number of window moves makes no difference to the log. */
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE ctl_close(Object* self) {
    (void)self;
    /* Closing is only logged. It stops no timer, and the objects stay valid. */
    say("Controller.Close");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE ctl_get_webview(Object* self, Object** out) {
    (void)self;
    say("Controller.get_CoreWebView2");
    /* A getter hands out a reference that the caller releases later, so one is added for it. */
    InterlockedIncrement(&webview->refs);
    *out = webview;
    return S_OK;
}
/* Passed by value as four bytes, so the order of the fields is part of the binary interface. Alpha
   comes first; another order would log the host's transparency as a colour. */
typedef struct {
    BYTE A, R, G, B;
} Color;
static HRESULT STDMETHODCALLTYPE ctl_put_background(Object* self, Color c) {
    (void)self;
    /* An alpha of 0 is what a transparent window asks for, and 255 is opaque. */
    say("Controller2.put_DefaultBackgroundColor A=%u R=%u G=%u B=%u", c.A, c.R, c.G, c.B);
    return S_OK;
}

/* ---- web view ---------------------------------------------------------------------------- */

static HRESULT STDMETHODCALLTYPE wv_get_settings(Object* self, Object** out) {
    (void)self;
    say("WebView.get_Settings");
    /* As with the web view, the reference handed out belongs to the host. */
    InterlockedIncrement(&settings->refs);
    *out = settings;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE wv_get_source(Object* self, LPWSTR* out) {
    (void)self;
    char s[512];
    /* Converted to UTF-8 and back so that the copy comes from co_string, in memory the host can
       free. */
    narrow(source, s, sizeof s);
    *out = co_string(s);
    return S_OK;
}

/* Declared ahead because Navigate and Reload start the play, while the play itself calls methods
   defined after them. */
static void CALLBACK play_page(HWND w, UINT m, UINT_PTR id, DWORD t);

/* Raises NavigationStarting; answers whether the host cancelled. */
static BOOL navigation_starting(const char* uri) {
    /* New arguments are made for every navigation, so an earlier cancel cannot carry over. */
    Object* args = make(navigation_args_vtbl, "NavigationStartingEventArgs", NULL, NULL);
    args->uri = co_string(uri);
    /* The handler runs to its end inside this call, so the flag can be read on the next line. */
    invoke_event(on_navigation, webview, args);
    say("NavigationStarting %s cancelled: %s", uri, args->flag ? "yes" : "no");
    return args->flag;
}

/* Starts the page's play, unless the host cancels its own navigation. Only a timer is set here, so
   no page event reaches the host before this call has returned and its message loop runs. */
static HRESULT STDMETHODCALLTYPE wv_navigate(Object* self, LPCWSTR uri) {
    (void)self;
    char u[512];
    narrow(uri, u, sizeof u);
    /* The script's handler is stored as soon as AddScriptToExecuteOnDocumentCreated is called, so
       this tells the order of the two calls, not whether the script's completion was delivered. */
    say("WebView.Navigate %s (start script added before: %s)", u, script_handler ? "yes" : "no");
    if (!navigation_starting(u)) {
        /* Copies at most 511 characters and the ending null. It is done before the play starts, as
           the host may ask for the source from a page event. */
        lstrcpynW(source, uri, 512);
        later(play_page);
    }
    return S_OK;
}

/* Defines one add_ method: it logs the call, checks the handler's IID, keeps a reference and
   stores the handler for the play. The token is 1 for every event. The slots that remove handlers
   stay unexpected, so a host that unsubscribes shows up in the log. */
#define ADD_EVENT(fn, slot_name, store, iid)                             \
    static HRESULT STDMETHODCALLTYPE fn(Object* self, IUnknown* handler, \
                                        EventRegistrationToken* token) { \
        (void)self;                                                      \
        say("WebView." slot_name);                                       \
        check_handler(handler, iid, slot_name);                          \
        handler->lpVtbl->AddRef(handler);                                \
        store = handler;                                                 \
        token->value = 1;                                                \
        return S_OK;                                                     \
    }
/* The name serves twice: the log gets "WebView.add_NavigationStarting" and then
   "add_NavigationStarting handler answers its IID: yes" or "no". */
ADD_EVENT(wv_add_navigation, "add_NavigationStarting", on_navigation,
          &IID_NavigationStartingEventHandler)
ADD_EVENT(wv_add_permission, "add_PermissionRequested", on_permission,
          &IID_PermissionRequestedEventHandler)
ADD_EVENT(wv_add_message, "add_WebMessageReceived", on_message, &IID_WebMessageReceivedEventHandler)
ADD_EVENT(wv_add_new_window, "add_NewWindowRequested", on_new_window,
          &IID_NewWindowRequestedEventHandler)
ADD_EVENT(wv_add_resource, "add_WebResourceRequested", on_resource,
          &IID_WebResourceRequestedEventHandler)
ADD_EVENT(wv_add_process_failed, "add_ProcessFailed", on_process_failed,
          &IID_ProcessFailedEventHandler)

/* The page again from its start, as after a navigation to where it is. */
static HRESULT STDMETHODCALLTYPE wv_reload(Object* self) {
    (void)self;
    char u[512];
    narrow(source, u, sizeof u);
    say("WebView.Reload %s", u);
    /* Counted before the new load plays, so step 3 sees 1 in the first reloaded page and 2 in the
       next. */
    ++reloads;
    /* The play has to begin at its first step again; the old timer was killed before the failure
       was raised, so only the new one drives it. */
    page_step = 0;
    page_waited = 0;
    /* The reload raises NavigationStarting too, and a host that cancels it gets no page. */
    if (!navigation_starting(u))
        later(play_page);
    return S_OK;
}

static void CALLBACK script_added(HWND w, UINT m, UINT_PTR id, DWORD t) {
    (void)w, (void)m, (void)t;
    /* One answer only, as with the other completions. */
    KillTimer(NULL, id);
    /* This Invoke takes a string, the id of the script, where the other completion handlers take
       an object. */
    typedef HRESULT(STDMETHODCALLTYPE * InvokeId)(IUnknown*, HRESULT, LPCWSTR);
    ((InvokeId)((Slot*)script_handler->lpVtbl)[3])(script_handler, S_OK, L"1");
}

static HRESULT STDMETHODCALLTYPE wv_add_script(Object* self, LPCWSTR script, IUnknown* handler) {
    (void)self;
    /* Static because of its size. The script is searched as text and never run: what it would do
       in a page is played by hand in play_page. */
    static char s[64 * 1024];
    narrow(script, s, sizeof s);
    /* The exact spelling counts, without spaces around the equals sign. A start script that sets
       the label in another form is logged as "no". */
    say("WebView.AddScriptToExecuteOnDocumentCreated label main: %s, posts ready: %s",
        strstr(s, "__KELM_WINDOW_LABEL__=\"main\"") ? "yes" : "no",
        strstr(s, "chrome.webview") && strstr(s, "ready") ? "yes" : "no");
    say("start script guards the reload keys: %s", strstr(s, "__KELM_PAGE_GUARD__") ? "yes" : "no");
    /* Passes only if the script names the event in quotes and nowhere mentions "textField", so a
       menu left open for text fields gives "no". */
    say("start script cancels the context menu everywhere: %s",
        strstr(s, "\"contextmenu\"") && !strstr(s, "textField") ? "yes" : "no");
    check_handler(handler, &IID_AddScriptCompletedHandler, "script");
    handler->lpVtbl->AddRef(handler);
    script_handler = handler;
    /* The completion comes from the message loop, possibly after the host has already navigated. */
    later(script_added);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE wv_post_json(Object* self, LPCWSTR json) {
    (void)self;
    /* A message has to fit 64 KiB to be logged and counted whole. */
    static char s[64 * 1024];
    narrow(json, s, sizeof s);
    say("WebView.PostWebMessageAsJson %s", s);
    /* Counted by plain text search, so it relies on the host writing its JSON without spaces.
       These counts let the page go on: two answers release step 4, three answers and one event
       step 5. */
    if (strstr(s, "\"kind\":\"answer\""))
        ++answers_seen;
    if (strstr(s, "\"kind\":\"event\""))
        ++events_seen;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE wv_add_filter(Object* self, LPCWSTR uri, int context) {
    (void)self;
    char u[512];
    narrow(uri, u, sizeof u);
    /* The filter is only logged. The play raises its asset requests whatever filter was set, so a
       wrong one is seen here and not by a missing request. */
    say("WebView.AddWebResourceRequestedFilter %s context %d", u, context);
    return S_OK;
}

/* ---- settings ---------------------------------------------------------------------------- */

#define PUT_SETTING(fn, what)                                   \
    static HRESULT STDMETHODCALLTYPE fn(Object* self, BOOL v) { \
        (void)self;                                             \
        say("Settings." what " %d", v);                         \
        return S_OK;                                            \
    }
/* Each setter logs the value and keeps nothing, so a setting changes nothing in how the page is
   played. */
PUT_SETTING(set_web_message, "put_IsWebMessageEnabled")
PUT_SETTING(set_status_bar, "put_IsStatusBarEnabled")
PUT_SETTING(set_dev_tools, "put_AreDevToolsEnabled")
PUT_SETTING(set_host_objects, "put_AreHostObjectsAllowed")
PUT_SETTING(set_context_menus, "put_AreDefaultContextMenusEnabled")
PUT_SETTING(set_zoom_control, "put_IsZoomControlEnabled")

/* ---- event arguments --------------------------------------------------------------------- */

static HRESULT STDMETHODCALLTYPE args_get_uri(Object* self, LPWSTR* out) {
    /* Shared by five kinds of object: for messages it is the sender's address, for permissions the
       asking page, for the others the address wanted. */
    char u[512];
    narrow(self->uri, u, sizeof u);
    *out = co_string(u);
    return S_OK;
}
/* Fills the yes-or-no questions that the play has no use for: two on navigation arguments and one
   on permission arguments. The answer is the same FALSE each time. */
static HRESULT STDMETHODCALLTYPE args_get_bool(Object* self, BOOL* out) {
    (void)self;
    *out = FALSE;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE args_get_flag(Object* self, BOOL* out) {
    *out = self->flag;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE args_put_flag(Object* self, BOOL v) {
    /* Kept as given; any value other than 0 counts as yes when the result is logged. */
    self->flag = v;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE message_as_string(Object* self, LPWSTR* out) {
    /* A posted message is limited to this buffer; the longest one in the play is far shorter. */
    char m[4096];
    narrow(self->message, m, sizeof m);
    *out = co_string(m);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE message_as_json(Object* self, LPWSTR* out) {
    /* Both getters give the same text, but only this one leaves a line, so the log shows which of
       them the host used. */
    say("WebMessageReceivedEventArgs.get_WebMessageAsJson");
    return message_as_string(self, out);
}
static HRESULT STDMETHODCALLTYPE permission_kind(Object* self, int* out) {
    *out = self->kind;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_get_state(Object* self, int* out) {
    *out = self->state;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_put_state(Object* self, int v) {
    /* Only stored here; ask_permission logs it after the handler has returned. */
    self->state = v;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_request(Object* self, Object** out) {
    /* The host gets its own reference to the request and reads the address from it through slot 3. */
    InterlockedIncrement(&self->inner->refs);
    *out = self->inner;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE process_failed_kind(Object* self, int* kind) {
    *kind = self->kind;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_put_response(Object* self, Object* response) {
    (void)self;
    /* Objects made by CreateWebResourceResponse share one vtable, so comparing its address tells
       whether the host gave back one of them. A null response is logged as "with another". */
    say("WebResourceRequestedEventArgs.put_Response %s",
        response && response->vtbl == response_vtbl ? "with a response of ours" : "with another");
    return S_OK;
}

/* ---- the page ---------------------------------------------------------------------------- */

static void request_asset(const char* uri) {
    /* A request is two objects, as in the real interface: the arguments, and inside them the
       request that holds the address. */
    Object* request = make(request_vtbl, "WebResourceRequest", NULL, NULL);
    request->uri = co_string(uri);
    Object* args = make(resource_args_vtbl, "WebResourceRequestedEventArgs", NULL, NULL);
    args->inner = request;
    /* Logged before the handler runs, so the lines about the response it makes follow the request
       they belong to. */
    say("page asks for %s", uri);
    invoke_event(on_resource, webview, args);
}

static void ask_permission(const char* uri, int kind) {
    Object* args = make(permission_args_vtbl, "PermissionRequestedEventArgs", NULL, NULL);
    args->uri = co_string(uri);
    args->kind = kind;
    /* The decision must be made inside this call: the state is logged right after it, and a later
       change would not be seen. */
    invoke_event(on_permission, webview, args);
    say("PermissionRequested kind %d from %s: state %d", kind, uri, args->state);
}

/* The sender's address is chosen freely, so the play can speak for the host's own page and for a
   foreign one, and the log shows whether the host tells them apart. */
static void post_message(const char* from, const char* text) {
    Object* args = make(message_args_vtbl, "WebMessageReceivedEventArgs", NULL, NULL);
    args->uri = co_string(from);
    args->message = co_string(text);
    say("page at %s posts %s", from, text);
    invoke_event(on_message, webview, args);
}

/* The process-failed kinds in their declaration order, numbered from 0 (unchecked). */
enum { KIND_RENDER_PROCESS_EXITED = 1, KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
       KIND_FRAME_RENDER_PROCESS_EXITED = 3 };

/* Raises ProcessFailed in the host. The handler may call Reload before this returns, which resets
   the step and starts a new timer. Callers therefore kill their own timer first and return
   afterwards without touching the play's state. */
static void fail_process(int kind) {
    say("page's browser process fails (kind %d)", kind);
    Object* args = make(process_failed_args_vtbl, "ProcessFailedEventArgs", NULL, NULL);
    args->kind = kind;
    invoke_event(on_process_failed, webview, args);
}

/* One step of the page per timer tick. The steps are spread over ticks so that the host's message
   loop runs between them and can deliver its answers. */
static void CALLBACK play_page(HWND w, UINT m, UINT_PTR id, DWORD t) {
    (void)w, (void)m, (void)t;
    const char* own = "https://kelm.localhost/index.html";
    const char* other = "https://elsewhere.example/";
    /* The step is advanced before its case runs. A case that has to wait takes it back by one, so
       the next tick enters the same case again. */
    switch (page_step++) {
        case 0:
            /* One asset of the page and one that should not exist, so both the found and the
               missing answer are logged. */
            request_asset("https://kelm.localhost/index.html");
            request_asset("https://kelm.localhost/assets/no-such-file.js");
            break;
        case 1: {
            /* The answer is only logged: the source stays the host's page even if the host let
               this one through. */
            navigation_starting("https://elsewhere.example/phish");
            Object* args = make(new_window_args_vtbl, "NewWindowRequestedEventArgs", NULL, NULL);
            /* The scheme is neither http nor https, which shows what the host does with a new
               window for another kind of address. */
            args->uri = co_string("ftp://files.example/report.pdf");
            invoke_event(on_new_window, webview, args);
            say("NewWindowRequested ftp://files.example/report.pdf handled: %s",
                args->flag ? "yes" : "no");
            break;
        }
        case 2:
            /* Two kinds from the host's own page, then the first kind from a foreign address: the
               log shows whether the decision depends on both the kind and the asking page. */
            ask_permission(own, 1);
            ask_permission(own, 2);
            ask_permission(other, 1);
            break;
        case 3:
            /* Everything up to here has been played, so the host has served its page but never
               hears "ready". */
            if (failing("page-silent")) {
                say("page never runs its first script");
                KillTimer(NULL, id);
                return;
            }
            /* Fails before "ready" is posted. With renderer-exits this is load 0 only, so a reload
               plays to the end. With renderer-exits-then-early load 0 passes here and fails
               further down, load 1 fails here, and load 2 would run whole. */
            if (failing("renderer-exits-always") || (failing("renderer-exits") && reloads == 0) ||
                (failing("renderer-exits-then-early") && reloads == 1)) {
                /* Killed before the failure is raised: a host that reloads from its handler starts
                   a new timer, and two timers would play the steps twice as fast and side by side. */
                KillTimer(NULL, id);
                fail_process(KIND_RENDER_PROCESS_EXITED);
                return;
            }
            /* The first sign of life the host gets from the page; "drawn" follows separately so
               that a page that starts but shows nothing can be told from a good one. */
            post_message(own, "{\"kind\":\"ready\"}");
            if (failing("page-undrawn")) {
                say("page ran its first script but draws no screen");
                KillTimer(NULL, id);
                return;
            }
            post_message(own, "{\"kind\":\"drawn\"}");
            /* Ids 1 and 3 come from the host's own page, and id 2 in between is the same command
               from a foreign address. The waits below count on two answers for these three
               messages, so id 2 is expected to go unanswered. */
            post_message(own,
                         "{\"kind\":\"invoke\",\"id\":1,\"cmd\":\"plugin:app|version\","
                         "\"args\":{}}");
            post_message(other,
                         "{\"kind\":\"invoke\",\"id\":2,\"cmd\":\"plugin:app|version\","
                         "\"args\":{}}");
            post_message(own,
                         "{\"kind\":\"invoke\",\"id\":3,\"cmd\":\"plugin:event|listen\","
                         "\"args\":{\"event\":\"standin-ping\",\"target\":{\"kind\":\"Any\"}}}");
            /* Failures once the page ran: a frame's renderer first, which leaves the page. */
            if ((failing("renderer-exits-twice") && reloads < 2) ||
                (failing("renderer-exits-then-early") && reloads == 0)) {
                /* As above, the timer has to be gone before the host can start another load. */
                KillTimer(NULL, id);
                if (reloads == 0)
                    fail_process(KIND_FRAME_RENDER_PROCESS_EXITED);
                /* With renderer-exits-twice, load 0 raises the frame failure and then the exit,
                   load 1 raises "unresponsive", and load 2 plays on. The count is read after the
                   frame failure, so a host that reloaded for that one gets the "unresponsive" kind
                   here. */
                fail_process(reloads == 0 ? KIND_RENDER_PROCESS_EXITED
                                          : KIND_RENDER_PROCESS_UNRESPONSIVE);
                return;
            }
            break;
        case 4:
            /* The listener must be registered before the emit. */
            if (answers_seen < 2 && page_waited++ < PAGE_WAIT_TICKS) {
                /* Stays at step 4 for the next tick. After 3000 waiting ticks of 20 ms, about 60
                   s, the play goes on even without the answers, so a silent host cannot hold it
                   for ever. */
                --page_step;
                break;
            }
            post_message(own,
                         "{\"kind\":\"invoke\",\"id\":4,\"cmd\":\"plugin:event|emit\","
                         "\"args\":{\"event\":\"standin-ping\",\"payload\":{\"n\":1}}}");
            break;
        case 5:
            /* The third answer is the one for the emit, and the event is the ping it sends to the
               listener. If step 4 used up its 3000 ticks, about as many are left here; if it did
               not wait, nearly 6000 are. */
            if ((answers_seen < 3 || events_seen < 1) && page_waited++ < 2 * PAGE_WAIT_TICKS) {
                --page_step;
                break;
            }
            if (staying()) {
                /* Both variables may be set together, and they count only while staying. The
                   answers to these commands are logged like any other, but nothing waits for them. */
                if (env_is("KELM_STANDIN_TASK", "1"))
                    post_message(own,
                                 "{\"kind\":\"invoke\",\"id\":6,\"cmd\":\"execute_task\","
                                 "\"args\":{\"task\":\"Write the day's notes\"}}");
                if (env_is("KELM_STANDIN_WAIT", "1"))
                    post_message(own,
                                 "{\"kind\":\"invoke\",\"id\":7,\"cmd\":\"wait_for_exact_pms\","
                                 "\"args\":{\"timeoutSecs\":86400}}");
                say("page stays open");
                /* The play ends without asking for the exit; the host's own loop keeps the program
                   running. */
                KillTimer(NULL, id);
                return;
            }
            /* The unusual code lets a test tell this requested exit from an ordinary end or a
               crash. */
            post_message(own,
                         "{\"kind\":\"invoke\",\"id\":5,\"cmd\":\"plugin:process|exit\","
                         "\"args\":{\"code\":5}}");
            break;
        /* Reached only if the host still pumps messages after the exit was asked for; the page
           then has nothing more to do. */
        default:
            KillTimer(NULL, id);
            return;
    }
}

/* ---- the export -------------------------------------------------------------------------- */

static void build_vtables(void) {
    /* A new kind of object needs its table in this list: one left out would have null slots, even
       for QueryInterface and Release. */
    Slot* all[] = {environment_vtbl,     controller_vtbl,      webview_vtbl,
                   settings_vtbl,        message_args_vtbl,    navigation_args_vtbl,
                   new_window_args_vtbl, permission_args_vtbl, resource_args_vtbl,
                   request_vtbl,         response_vtbl,        process_failed_args_vtbl};
    /* All tables are filled before any method is set, as filling replaces all 61 entries. */
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i)
        fill(all[i]);

    /* The numbers count from the start of the vtable. Slots 0 to 2 are the IUnknown methods, so an
       interface's own first method is slot 3. */
    environment_vtbl[3] = (Slot)env_create_controller;
    environment_vtbl[4] = (Slot)env_create_response;
    environment_vtbl[5] = (Slot)env_browser_version;

    controller_vtbl[4] = (Slot)ctl_put_visible;
    controller_vtbl[6] = (Slot)ctl_put_bounds;
    controller_vtbl[23] = (Slot)ctl_notify_moved;
    controller_vtbl[24] = (Slot)ctl_close;
    controller_vtbl[25] = (Slot)ctl_get_webview;
    /* This slot lies past the end of the first controller interface and belongs to the second,
       which extends it. That is why one table can serve both IIDs. */
    controller_vtbl[27] = (Slot)ctl_put_background;

    /* Only the methods the host is expected to use are set. The gaps, such as slot 6 between
       Navigate and the first event, log the call and answer E_NOTIMPL. */
    webview_vtbl[3] = (Slot)wv_get_settings;
    webview_vtbl[4] = (Slot)wv_get_source;
    webview_vtbl[5] = (Slot)wv_navigate;
    webview_vtbl[7] = (Slot)wv_add_navigation;
    webview_vtbl[23] = (Slot)wv_add_permission;
    webview_vtbl[25] = (Slot)wv_add_process_failed;
    webview_vtbl[27] = (Slot)wv_add_script;
    webview_vtbl[31] = (Slot)wv_reload;
    webview_vtbl[32] = (Slot)wv_post_json;
    webview_vtbl[34] = (Slot)wv_add_message;
    webview_vtbl[44] = (Slot)wv_add_new_window;
    webview_vtbl[55] = (Slot)wv_add_resource;
    webview_vtbl[57] = (Slot)wv_add_filter;

    /* The setters sit at every second slot, with the getters between them left as unexpected. */
    settings_vtbl[6] = (Slot)set_web_message;
    settings_vtbl[10] = (Slot)set_status_bar;
    settings_vtbl[12] = (Slot)set_dev_tools;
    settings_vtbl[14] = (Slot)set_context_menus;
    settings_vtbl[16] = (Slot)set_host_objects;
    settings_vtbl[18] = (Slot)set_zoom_control;

    /* The two text getters are neighbours, so a host that is off by one slot here still gets its
       text; the log line of the JSON getter gives it away. */
    message_args_vtbl[3] = (Slot)args_get_uri;
    message_args_vtbl[4] = (Slot)message_as_json;
    message_args_vtbl[5] = (Slot)message_as_string;

    /* Here the flag's getter comes before its setter. */
    navigation_args_vtbl[3] = (Slot)args_get_uri;
    navigation_args_vtbl[4] = (Slot)args_get_bool;
    navigation_args_vtbl[5] = (Slot)args_get_bool;
    navigation_args_vtbl[7] = (Slot)args_get_flag;
    navigation_args_vtbl[8] = (Slot)args_put_flag;

    /* Here the setter comes before the getter, the other way round from the navigation arguments.
       Swapping them would make the host write through a BOOL as if it were a pointer, or the
       reverse. */
    new_window_args_vtbl[3] = (Slot)args_get_uri;
    new_window_args_vtbl[6] = (Slot)args_put_flag;
    new_window_args_vtbl[7] = (Slot)args_get_flag;

    permission_args_vtbl[3] = (Slot)args_get_uri;
    permission_args_vtbl[4] = (Slot)permission_kind;
    permission_args_vtbl[5] = (Slot)args_get_bool;
    permission_args_vtbl[6] = (Slot)permission_get_state;
    permission_args_vtbl[7] = (Slot)permission_put_state;

    /* Slot 4, between the request and the setter of the response, stays unexpected. */
    resource_args_vtbl[3] = (Slot)resource_request;
    resource_args_vtbl[5] = (Slot)resource_put_response;

    /* The address is all that can be read from a request. The response table gets no methods of
       its own: the host only passes a response on, and any other call to it is logged. */
    request_vtbl[3] = (Slot)args_get_uri;

    process_failed_args_vtbl[3] = (Slot)process_failed_kind;
}

/* The entry the host calls in place of the real runtime's. It prepares the tables and objects,
   logs what it was given and returns at once; the environment follows from a timer. From there
   each step is driven by the host: controller, web view, handlers, script and Navigate. */
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type,
                                                PCWSTR user_data_folder,
                                                IUnknown* environment_options, IUnknown* handler) {
    /* Must come before the host gets any object, as calls go straight through these tables. */
    build_vtables();
    environment = make(environment_vtbl, "Environment", &IID_Environment, NULL);
    /* The only object with two IIDs; the second is what leads the host to the background colour. */
    controller = make(controller_vtbl, "Controller", &IID_Controller, &IID_Controller2);
    webview = make(webview_vtbl, "WebView", &IID_WebView, NULL);
    settings = make(settings_vtbl, "Settings", NULL, NULL);

    char folder[MAX_PATH * 2];
    narrow(user_data_folder, folder, sizeof folder);
    /* The UI thread must be single-threaded COM: a second STA initialisation answers S_FALSE,
     * an MTA thread answers RPC_E_CHANGED_MODE. */
    HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    /* The first lines of a run, so a log without them means that the host never reached this
       export. */
    say("export called: checkRunningInstance %d, runtimeType %d, options %s",
        check_running_instance, runtime_type, environment_options ? "given" : "none");
    say("user-data folder %s", folder);
    /* S_OK would mean that the thread had no COM yet and that this call has just set it up, which
       is logged as "no" as well. */
    say("caller's thread is single-threaded COM: %s", com == S_FALSE ? "yes" : "no");
    /* S_OK and S_FALSE both count as an initialisation that must be balanced. RPC_E_CHANGED_MODE
       does not, and undoing it would take away the caller's own. */
    if (SUCCEEDED(com))
        CoUninitialize();
    check_handler(handler, &IID_EnvironmentCompletedHandler, "environment");
    /* Held for give_environment, which runs after this export has returned. */
    handler->lpVtbl->AddRef(handler);
    environment_handler = handler;
    later(give_environment);
    return S_OK;
}
