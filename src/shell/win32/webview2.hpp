// Our own declarations of the WebView2 interfaces the host uses, written from the project's
// table of the runtime's binary interface (IIDs and slot order); no SDK header is involved.
//
// Rules: every interface lists its methods in slot order from slot 3 (after IUnknown's three)
// up to the highest slot we call, none skipped; a method we never call is declared as a
// placeholder without parameters (same calling convention, never called). All methods are
// STDMETHODCALLTYPE and return HRESULT; LPWSTR out-parameters are freed with CoTaskMemFree.
// The "Handler" interfaces are implemented by us (handlers.hpp); the others by the runtime.
#pragma once

#include <windows.h>
// windows.h first.
#include <eventtoken.h>
#include <objidl.h>

#include "base/text/hex.hpp"

namespace kelm::shell::win32::wv2 {

// An IID from its registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", as the table gives it.
constexpr unsigned long hex_at(const char* s, int from, int digits) {
    // Each digit shifts what is gathered so far by one hex place, so "C9D8" runs 0xC, 0xC9, 0xC9D,
    // 0xC9D8. The longest group read is eight digits, which just fills the 32 bits that an
    // unsigned long has on Windows; a ninth would push the first digit out.
    unsigned long v = 0;
    for (int i = 0; i < digits; ++i)
        v = v * 16 + static_cast<unsigned>(base::text::hex_value(s[from + i]));
    return v;
}
// The array reference takes exactly 36 characters and the closing NUL, so a literal that lost or
// gained a character does not compile. Because the constants below are constexpr, the parsing
// happens at compile time and costs nothing at start-up.
constexpr GUID iid(const char (&s)[37]) {
    // The offsets step over the dashes at 8, 13, 18 and 23. The first three groups become whole
    // numbers, while the last two are read as eight single bytes in text order. For
    // "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D" that gives 0x4E8A3389, 0xC9D8, 0x4BD2 and then B6 B5
    // 12 4F EE 6C C1 4D. Reading the tail as larger numbers would swap its bytes on a
    // little-endian machine and the IID would no longer match.
    return GUID{
        hex_at(s, 0, 8),
        static_cast<unsigned short>(hex_at(s, 9, 4)),
        static_cast<unsigned short>(hex_at(s, 14, 4)),
        {static_cast<unsigned char>(hex_at(s, 19, 2)), static_cast<unsigned char>(hex_at(s, 21, 2)),
         static_cast<unsigned char>(hex_at(s, 24, 2)), static_cast<unsigned char>(hex_at(s, 26, 2)),
         static_cast<unsigned char>(hex_at(s, 28, 2)), static_cast<unsigned char>(hex_at(s, 30, 2)),
         static_cast<unsigned char>(hex_at(s, 32, 2)),
         static_cast<unsigned char>(hex_at(s, 34, 2))}};
}

// ---- the table: interface, IID (the highest slot we call is the last one declared below) ----
// clang-format off
inline constexpr GUID IID_EnvironmentCompletedHandler         = iid("4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D");
inline constexpr GUID IID_Environment                         = iid("B96D755E-0319-4E92-A296-23436F46A1FC");
inline constexpr GUID IID_ControllerCompletedHandler          = iid("6C4819F3-C9B7-4260-8127-C9F5BDE7F68C");
inline constexpr GUID IID_Controller                          = iid("4D00C0D1-9434-4EB6-8078-8697A560334F");
// A separate identity from IID_Controller, although the C++ type derives from Controller: the
// wider interface has to be asked for with QueryInterface and this IID, which fails on a runtime
// that does not offer it. A cast from Controller* would skip that check.
inline constexpr GUID IID_Controller2                         = iid("C979903E-D4CA-4228-92EB-47EE3FA96EAB");
inline constexpr GUID IID_WebView                             = iid("76ECEACB-0462-4D94-AC83-423A6793775E");
inline constexpr GUID IID_Settings                            = iid("E562E4F0-D7FA-43AC-8D71-C05150499F00");
inline constexpr GUID IID_WebMessageReceivedEventHandler      = iid("57213F19-00E6-49FA-8E07-898EA01ECBD2");
inline constexpr GUID IID_WebMessageReceivedEventArgs         = iid("0F99A40C-E962-4207-9E92-E3D542EFF849");
inline constexpr GUID IID_AddScriptCompletedHandler           = iid("B99369F3-9B11-47B5-BC6F-8E7895FCEA17");
inline constexpr GUID IID_NavigationStartingEventHandler      = iid("9ADBE429-F36D-432B-9DDC-F8881FBD76E3");
inline constexpr GUID IID_NavigationStartingEventArgs         = iid("5B495469-E119-438A-9B18-7604F25F2E49");
inline constexpr GUID IID_NewWindowRequestedEventHandler      = iid("D4C185FE-C81C-4989-97AF-2D3FA7AB5651");
inline constexpr GUID IID_NewWindowRequestedEventArgs         = iid("34ACB11C-FC37-4418-9132-F9C21D1EAFB9");
inline constexpr GUID IID_PermissionRequestedEventHandler     = iid("15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD");
inline constexpr GUID IID_PermissionRequestedEventArgs        = iid("973AE2EF-FF18-4894-8FB2-3C758F046810");
inline constexpr GUID IID_WebResourceRequestedEventHandler    = iid("AB00B74C-15F1-4646-80E8-E76341D25D71");
inline constexpr GUID IID_WebResourceRequestedEventArgs       = iid("453E667F-12C7-49D4-BE6D-DDBE7956F57A");
inline constexpr GUID IID_WebResourceRequest                  = iid("97055CD4-512C-4264-8B5F-E3F446CEA6A5");
inline constexpr GUID IID_WebResourceResponse                 = iid("AAFCC94F-FA27-48FD-97DF-830EF75AAEC9");
// Not in WEBVIEW2-FACTS.md: unchecked (docs/windows-checklist.md section 1).
inline constexpr GUID IID_ProcessFailedEventHandler           = iid("79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1");
// clang-format on

// Four bytes in this order; the runtime takes alpha 0 or 255 only.
struct Color {
    // The struct is passed by value through Controller2, so its four-byte size and the order of
    // its members are part of the binary interface. Brace initialisation follows the same order:
    // {255, 0, 0, 0} sets A to 255 and the other three to 0.
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};

// Passed as the context of AddWebResourceRequestedFilter, it matches requests of every resource
// kind, documents as well as scripts, styles and images, so that the address pattern alone
// decides.
inline constexpr int WEB_RESOURCE_CONTEXT_ALL = 0;

// The handler interfaces come first and mention these types only through pointers, for which a
// name is enough. The full definitions follow further down, and code that calls a method on one of
// them needs that definition.
struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct WebMessageReceivedEventArgs;
struct NavigationStartingEventArgs;
struct NewWindowRequestedEventArgs;
struct PermissionRequestedEventArgs;
struct WebResourceRequestedEventArgs;
struct WebResourceRequest;
struct WebResourceResponse;

// COM interfaces are released through Release, never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ---- handlers (ours) -------------------------------------------------------------------------

struct EnvironmentCompletedHandler : IUnknown {
    // IUnknown fills slots 0 to 2, so this is slot 3, at byte 24 of the table in a 64-bit process.
    // Creation can fail, so the result has to be looked at before the environment is used. By
    // COM's rules the pointer is lent for the duration of the call; keeping it takes an AddRef.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* environment) = 0;  // 3
};
struct ControllerCompletedHandler : IUnknown {
    // Like the environment, the controller is only lent here and may be missing when the result is
    // a failure. Without an AddRef before returning, nothing on our side keeps the new web view
    // alive.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;  // 3
};
struct AddScriptCompletedHandler : IUnknown {
    // The id names the registered script for a later removal. The string belongs to the caller, so
    // it must be copied if it is to outlive the call, and must not be freed here.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;  // 3
};
struct WebMessageReceivedEventHandler : IUnknown {
    // The sender and the arguments are borrowed for the call. Strings fetched from the arguments
    // are different: each is a fresh allocation that the handler has to free.
    virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender,
                                             WebMessageReceivedEventArgs* args) = 0;  // 3
};
struct NavigationStartingEventHandler : IUnknown {
    // The runtime reads the decision once this returns, so a navigation has to be cancelled from
    // within the call; work posted for later comes too late to stop it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender,
                                             NavigationStartingEventArgs* args) = 0;  // 3
};
struct NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender,
                                             NewWindowRequestedEventArgs* args) = 0;  // 3
};
struct PermissionRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender,
                                             PermissionRequestedEventArgs* args) = 0;  // 3
};
struct WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender,
                                             WebResourceRequestedEventArgs* args) = 0;  // 3
};
// Not in the table either (unchecked); only its first method is called.
struct ProcessFailedEventArgs : IUnknown {
    // The kind arrives as a plain int holding the runtime's enumeration value, so a switch over it
    // needs a default branch for kinds that newer runtimes may add.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;  // 3
};
struct ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender,
                                             ProcessFailedEventArgs* args) = 0;  // 3
};

// ---- the runtime's objects -------------------------------------------------------------------

struct Environment : IUnknown {
    // Returns before the controller exists; the outcome arrives through the handler on the same
    // thread, which must keep pumping messages meanwhile. A blocking wait here would never end. A
    // failure in the returned HRESULT means the request itself was not accepted.
    virtual HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* handler) = 0;  // 3
    // The headers are one string of raw "Name: value" lines parted by line breaks, not a list. The
    // response comes back with a reference that the caller owns and releases after handing it to
    // put_Response, which takes its own.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
        WebResourceResponse** response) = 0;                                          // 4
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;  // 5
};

struct Controller : IUnknown {
    // The declaration order alone decides which slot a call goes through, so the trailing numbers
    // are a check for the reader and not something the compiler sees. Inserting, dropping or
    // moving a line silently redirects the calls below it to other functions.
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;         // 3
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;          // 4
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;             // 5
    // The rectangle is passed by value and is relative to the parent window's client area, not to
    // the screen. The web view does not follow its parent's size by itself, so the bounds have to
    // be set again whenever the window is resized.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;              // 6
    // The real method takes a parameter that is left out here. To start using such a slot, write
    // its true parameter list on the same line; calling it as it stands would leave the runtime
    // reading an argument that was never passed.
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor() = 0;                     // 7
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor() = 0;                     // 8
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged() = 0;              // 9
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged() = 0;           // 10
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor() = 0;             // 11
    virtual HRESULT STDMETHODCALLTYPE MoveFocus() = 0;                          // 12
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested() = 0;             // 13
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested() = 0;          // 14
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus() = 0;                       // 15
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus() = 0;                    // 16
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus() = 0;                      // 17
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus() = 0;                   // 18
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed() = 0;          // 19
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed() = 0;       // 20
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;       // 21
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;        // 22
    // Wanted when the top-level window moves without changing size: the bounds stay the same, so
    // put_Bounds tells the runtime nothing, yet popups and accessibility positions depend on the
    // screen position.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
    // Shuts the web view down at once, whoever still holds references; later calls on it fail. It
    // does not replace Release, which is still owed for each reference held.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                              // 24
    // Hands out a reference that the caller must release. It also has to remain the last method
    // here: the 23 methods fill slots 3 to 25, and Controller2 continues at 26, so one method more
    // or less would shift the derived interface too.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** webview) = 0;  // 25
};

struct Controller2 : Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;  // 26
    // Takes the colour by value, as four bytes packed into one argument, not as a pointer. Set
    // before the first page is shown, it replaces the default background that would otherwise
    // appear while the page loads.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;   // 27
};

struct WebView : IUnknown {
    // The returned object is live and its changes act on the web view it came from, but they take
    // effect with the next navigation. Settings meant for the first page must therefore be made
    // before Navigate.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;  // 3
    // Gives the address of the current top-level document, in memory the caller frees. It changes
    // as the web view navigates, so an answer kept from earlier says nothing about the document
    // shown now.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;            // 4
    // Only starts the navigation; success means that the address was accepted, not that the page
    // loaded. Handlers, filters and start-up scripts that the first page depends on have to be in
    // place before this call.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;              // 5
    virtual HRESULT STDMETHODCALLTYPE NavigateToString() = 0;                 // 6
    // The runtime keeps its own reference to the handler, so the caller can release its one after
    // registering. The token identifies the registration for a removal, but the matching remove
    // method is a placeholder here. A handler that itself holds a counted reference to the web
    // view forms a cycle with it.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting() = 0;                // 8
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading() = 0;                       // 9
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading() = 0;                    // 10
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged() = 0;                        // 11
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged() = 0;                     // 12
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged() = 0;                       // 13
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged() = 0;                    // 14
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted() = 0;                  // 15
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted() = 0;               // 16
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting() = 0;              // 17
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting() = 0;           // 18
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted() = 0;             // 19
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted() = 0;          // 20
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening() = 0;                  // 21
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening() = 0;               // 22
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;  // 23
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested() = 0;                // 24
    // Reports the end of one of the runtime's processes. These run apart from ours, so such a
    // crash does not end the program, and this event is how the host learns of it.
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;  // 25
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed() = 0;                            // 26
    // The script runs in each document created afterwards, before the page's own scripts, and so
    // can set up what those rely on. Registration is asynchronous: a navigation begun before the
    // handler reports completion may create its document without the script.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, AddScriptCompletedHandler* handler) = 0;                     // 27
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated() = 0;  // 28
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript() = 0;                           // 29
    virtual HRESULT STDMETHODCALLTYPE CapturePreview() = 0;                          // 30
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                  // 31
    // The text must be valid JSON or the call fails, so a bare string needs its quotes: "ready"
    // with them is a message, ready without them is not. The page's listeners get the parsed value
    // as the event's data. Delivery is asynchronous, and success does not prove that a listener
    // was there.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;        // 32
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString() = 0;                  // 33
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;  // 34
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived() = 0;                // 35
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod() = 0;               // 36
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId() = 0;                     // 37
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack() = 0;                            // 38
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward() = 0;                         // 39
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;                                   // 40
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;                                // 41
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver() = 0;         // 42
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                     // 43
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;  // 44
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested() = 0;                // 45
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged() = 0;                 // 46
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged() = 0;              // 47
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle() = 0;                        // 48
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript() = 0;                    // 49
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript() = 0;               // 50
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;                       // 51
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged() = 0;     // 52
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged() = 0;  // 53
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement() = 0;            // 54
    // Registering the handler is not enough: the event is raised just for requests that match a
    // filter added through slot 57, so both calls are needed before the first navigation.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;  // 55
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested() = 0;                // 56
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    int context) = 0;  // 57
};

struct Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled() = 0;                            // 3
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled() = 0;                            // 4
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled() = 0;                        // 5
    // Governs the page's side of the bridge: when it is off, messages the page posts do not raise
    // the event registered through add_WebMessageReceived.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;            // 6
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled() = 0;             // 7
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled() = 0;             // 8
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled() = 0;                         // 9
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;             // 10
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled() = 0;                         // 11
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;             // 12
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled() = 0;              // 13
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed() = 0;                      // 15
    // Concerns native objects exposed to scripts through AddHostObjectToScript, which is separate
    // from web messages; turning it off leaves posted messages working.
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;          // 16
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled() = 0;                       // 17
    // Covers the user's zooming by keyboard and mouse wheel. The zoom factor that a program sets
    // through the controller is not affected.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;           // 18
};

struct WebMessageReceivedEventArgs : IUnknown {
    // Names the document that posted the message. The web view's own get_Source may already give
    // another address if a navigation came between, so a check of the sender has to use this one.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                 // 3
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;      // 4
    // Succeeds just for messages posted as strings; an object or a number makes it fail, and that
    // failure has to be handled before the text is used. Slot 4 gives the JSON form instead: for a
    // posted string ab it yields "ab" with the quotes, while this yields ab.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                // 3
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;     // 4
    // A server redirect raises the event again for the new address, with this flag set. The
    // address therefore has to be judged on each call, not just on the first one of a navigation.
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders() = 0;                // 6
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;            // 7
    // Has to be called before the handler returns. Cancelling leaves the current document in
    // place.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;             // 8
};

struct NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;       // 3
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow() = 0;            // 4
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow() = 0;            // 5
    // Left at FALSE, with no window supplied, the runtime opens a popup window of its own. TRUE
    // without a supplied window suppresses it, and the page's window.open gets null.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

struct PermissionRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;             // 3
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int* kind) = 0;    // 4
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;            // 6
    // Leaving the state at its default lets the runtime ask the user. A decision without a prompt
    // therefore has to be written explicitly, for refusals as much as for grants.
    virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;             // 7
};

struct WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(WebResourceRequest** request) = 0;    // 3
    virtual HRESULT STDMETHODCALLTYPE get_Response() = 0;                               // 4
    // A response set here answers the request in place of the network. If none is set, the request
    // goes on as an ordinary one, so a missing asset needs an explicit error response to be
    // answered locally.
    virtual HRESULT STDMETHODCALLTYPE put_Response(WebResourceResponse* response) = 0;  // 5
};

struct WebResourceRequest : IUnknown {
    // The address is the full one, with any query still attached, and has to be cut down before it
    // can serve as a path. The string is freed by the caller.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
};

// Made by the environment and handed back to the runtime; we call none of its methods.
struct WebResourceResponse : IUnknown {};

#pragma GCC diagnostic pop

// The runtime DLL's export that creates an environment.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type,
                                                     PCWSTR user_data_folder,
                                                     IUnknown* environment_options,
                                                     EnvironmentCompletedHandler* handler);
// A narrow string, because GetProcAddress takes export names as char even in a wide-character
// program. The address it returns has no type of its own and must be cast to CreateEnvironmentFn,
// so nothing but that declaration guards the parameters.
inline constexpr char CREATE_ENVIRONMENT_EXPORT[] = "CreateWebViewEnvironmentWithOptionsInternal";
// Goes into the runtime_type parameter of CreateEnvironmentFn and stands for the shared,
// self-updating runtime installed on the machine, as opposed to a fixed copy shipped with a
// program.
inline constexpr int RUNTIME_TYPE_EVERGREEN = 0;

}  // namespace kelm::shell::win32::wv2
