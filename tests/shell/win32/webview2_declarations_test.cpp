// Our WebView2 declarations against the interface table: each method we call sits in the slot
// the table gives it (a missing or extra method before it would move it), and each IID is the
// table's text.
#include "shell/win32/webview2.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "shell/win32/handlers.hpp"

namespace kelm::shell::win32::wv2 {
namespace {

// The vtable slot of a virtual member function, from the Itanium ABI form of a pointer to
// member (offset into the vtable plus one) that g++ uses on every target.
template <typename M>
std::size_t slot_of(M member) {
    // The two words of such a pointer. For a virtual function, ptr carries the vtable offset and
    // adj the shift applied to the object pointer; only ptr is read here.
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    // An ABI that stores a pointer to member in another size stops the build here, before the copy
    // below could read past the member.
    static_assert(sizeof(M) == sizeof(Representation));
    Representation r;
    // No cast turns a pointer to member into an integer, so its bytes are copied over instead.
    std::memcpy(&r, &member, sizeof r);
    // A vtable offset is a multiple of the pointer size, so adding one makes it odd, while the
    // aligned address of a plain function is even. The check reports and goes on: the slot
    // returned after a failure means nothing.
    EXPECT_EQ(r.ptr % 2, 1u) << "not a virtual function";
    // With 8-byte pointers the fourth entry lies at offset 24 and is held as 25: (25 - 1) / 8
    // gives slot 3. With 4-byte pointers the same entry is held as 13, and (13 - 1) / 4 gives 3
    // again.
    return static_cast<std::size_t>((r.ptr - 1) / sizeof(void*));
}

// Slots count from zero, and the three methods of IUnknown take 0 to 2, so an interface's own
// first method sits in slot 3. A derived interface goes on after its base: the Controller2 method
// expected in slot 27 lies past slot 25 of Controller. The calls go through these positions and
// not through names, so a shifted declaration would still compile and then call a different
// method.
TEST(WebView2Declarations, EveryCalledMethodSitsInItsSlot) {
    struct Case {
        const char* name;
        // Measured from our declaration by slot_of.
        std::size_t slot;
        // Written by hand from the interface table, never computed from the declaration, or the
        // test would compare the declaration with itself.
        std::size_t expected;
    } cases[] = {
        {"Environment.CreateCoreWebView2Controller",
         slot_of(&Environment::CreateCoreWebView2Controller), 3},
        {"Environment.CreateWebResourceResponse", slot_of(&Environment::CreateWebResourceResponse),
         4},
        {"Environment.get_BrowserVersionString", slot_of(&Environment::get_BrowserVersionString),
         5},
        {"Controller.put_IsVisible", slot_of(&Controller::put_IsVisible), 4},
        {"Controller.put_Bounds", slot_of(&Controller::put_Bounds), 6},
        {"Controller.NotifyParentWindowPositionChanged",
         slot_of(&Controller::NotifyParentWindowPositionChanged), 23},
        {"Controller.Close", slot_of(&Controller::Close), 24},
        {"Controller.get_CoreWebView2", slot_of(&Controller::get_CoreWebView2), 25},
        {"Controller2.put_DefaultBackgroundColor",
         slot_of(&Controller2::put_DefaultBackgroundColor), 27},
        {"WebView.get_Settings", slot_of(&WebView::get_Settings), 3},
        {"WebView.get_Source", slot_of(&WebView::get_Source), 4},
        {"WebView.Navigate", slot_of(&WebView::Navigate), 5},
        {"WebView.add_NavigationStarting", slot_of(&WebView::add_NavigationStarting), 7},
        {"WebView.add_PermissionRequested", slot_of(&WebView::add_PermissionRequested), 23},
        {"WebView.add_ProcessFailed", slot_of(&WebView::add_ProcessFailed), 25},
        {"WebView.AddScriptToExecuteOnDocumentCreated",
         slot_of(&WebView::AddScriptToExecuteOnDocumentCreated), 27},
        {"WebView.Reload", slot_of(&WebView::Reload), 31},
        {"WebView.PostWebMessageAsJson", slot_of(&WebView::PostWebMessageAsJson), 32},
        {"WebView.add_WebMessageReceived", slot_of(&WebView::add_WebMessageReceived), 34},
        {"WebView.add_NewWindowRequested", slot_of(&WebView::add_NewWindowRequested), 44},
        {"WebView.add_WebResourceRequested", slot_of(&WebView::add_WebResourceRequested), 55},
        {"WebView.AddWebResourceRequestedFilter", slot_of(&WebView::AddWebResourceRequestedFilter),
         57},
        {"Settings.put_IsWebMessageEnabled", slot_of(&Settings::put_IsWebMessageEnabled), 6},
        {"Settings.put_IsStatusBarEnabled", slot_of(&Settings::put_IsStatusBarEnabled), 10},
        {"Settings.put_AreDevToolsEnabled", slot_of(&Settings::put_AreDevToolsEnabled), 12},
        {"Settings.put_AreHostObjectsAllowed", slot_of(&Settings::put_AreHostObjectsAllowed), 16},
        {"WebMessageReceivedEventArgs.get_Source",
         slot_of(&WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageReceivedEventArgs.TryGetWebMessageAsString",
         slot_of(&WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
        {"NavigationStartingEventArgs.get_Uri", slot_of(&NavigationStartingEventArgs::get_Uri), 3},
        {"NavigationStartingEventArgs.put_Cancel",
         slot_of(&NavigationStartingEventArgs::put_Cancel), 8},
        {"NewWindowRequestedEventArgs.get_Uri", slot_of(&NewWindowRequestedEventArgs::get_Uri), 3},
        {"NewWindowRequestedEventArgs.put_Handled",
         slot_of(&NewWindowRequestedEventArgs::put_Handled), 6},
        {"PermissionRequestedEventArgs.get_Uri", slot_of(&PermissionRequestedEventArgs::get_Uri),
         3},
        {"PermissionRequestedEventArgs.get_PermissionKind",
         slot_of(&PermissionRequestedEventArgs::get_PermissionKind), 4},
        {"PermissionRequestedEventArgs.put_State",
         slot_of(&PermissionRequestedEventArgs::put_State), 7},
        {"WebResourceRequestedEventArgs.get_Request",
         slot_of(&WebResourceRequestedEventArgs::get_Request), 3},
        {"WebResourceRequestedEventArgs.put_Response",
         slot_of(&WebResourceRequestedEventArgs::put_Response), 5},
        {"WebResourceRequest.get_Uri", slot_of(&WebResourceRequest::get_Uri), 3},
        {"EnvironmentCompletedHandler.Invoke", slot_of(&EnvironmentCompletedHandler::Invoke), 3},
        {"ControllerCompletedHandler.Invoke", slot_of(&ControllerCompletedHandler::Invoke), 3},
        {"AddScriptCompletedHandler.Invoke", slot_of(&AddScriptCompletedHandler::Invoke), 3},
        {"WebMessageReceivedEventHandler.Invoke", slot_of(&WebMessageReceivedEventHandler::Invoke),
         3},
        {"NavigationStartingEventHandler.Invoke", slot_of(&NavigationStartingEventHandler::Invoke),
         3},
        {"NewWindowRequestedEventHandler.Invoke", slot_of(&NewWindowRequestedEventHandler::Invoke),
         3},
        {"PermissionRequestedEventHandler.Invoke",
         slot_of(&PermissionRequestedEventHandler::Invoke), 3},
        {"WebResourceRequestedEventHandler.Invoke",
         slot_of(&WebResourceRequestedEventHandler::Invoke), 3},
    };
    // The check does not stop at the first mismatch. One method too many moves those after it in
    // the same interface, so the first name reported for an interface tells where to start
    // looking.
    for (const auto& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.name;
}

// Turns a GUID into its braced text in upper case, so that a mismatch prints as two readable
// strings. Narrowing each character loses nothing, since the text holds only hex digits, hyphens
// and braces.
std::string text_of(const GUID& g) {
    wchar_t buffer[64];
    // The count returned includes the closing null: a GUID's text has 38 characters, so n is 39,
    // well within the 64. A buffer too small would give 0.
    const int n = StringFromGUID2(g, buffer, 64);
    std::string out;
    // Stops before the closing null: with n at 39 the indexes 0 to 37 are copied. With n at 0
    // nothing is copied, and the empty result fails the comparison.
    for (int i = 0; i + 1 < n; ++i)
        out.push_back(static_cast<char>(buffer[i]));
    return out;
}

// The comparison is of exact text, so an entry must keep the braces and the upper-case digits. The
// list also holds interfaces for which the slot test has no entry, such as WebResourceResponse and
// ProcessFailedEventHandler.
TEST(WebView2Declarations, IidsAreTheTablesTexts) {
    struct Case {
        const GUID& iid;
        const char* text;
    } cases[] = {
        {IID_EnvironmentCompletedHandler, "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
        {IID_Environment, "{B96D755E-0319-4E92-A296-23436F46A1FC}"},
        {IID_ControllerCompletedHandler, "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
        {IID_Controller, "{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
        {IID_Controller2, "{C979903E-D4CA-4228-92EB-47EE3FA96EAB}"},
        {IID_WebView, "{76ECEACB-0462-4D94-AC83-423A6793775E}"},
        {IID_Settings, "{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
        {IID_WebMessageReceivedEventHandler, "{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
        {IID_WebMessageReceivedEventArgs, "{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
        {IID_AddScriptCompletedHandler, "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
        {IID_NavigationStartingEventHandler, "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
        {IID_NavigationStartingEventArgs, "{5B495469-E119-438A-9B18-7604F25F2E49}"},
        {IID_NewWindowRequestedEventHandler, "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
        {IID_NewWindowRequestedEventArgs, "{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
        {IID_PermissionRequestedEventHandler, "{15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD}"},
        {IID_PermissionRequestedEventArgs, "{973AE2EF-FF18-4894-8FB2-3C758F046810}"},
        {IID_WebResourceRequestedEventHandler, "{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
        {IID_WebResourceRequestedEventArgs, "{453E667F-12C7-49D4-BE6D-DDBE7956F57A}"},
        {IID_WebResourceRequest, "{97055CD4-512C-4264-8B5F-E3F446CEA6A5}"},
        {IID_WebResourceResponse, "{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}"},
        {IID_ProcessFailedEventHandler, "{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(c.iid), c.text);
}

// Our handlers answer their own interface and IUnknown, nothing else, and count references.
TEST(WebView2Declarations, HandlersAnswerTheirOwnIid) {
    // The handler's callback holds this by reference, so it has to outlive the handler.
    int calls = 0;
    // The handler starts with one reference, ours. The two queries that succeed below add one
    // each, which makes the three that the releases at the end give back.
    auto* h = new NavigationStarting([&](NavigationStartingEventArgs*) { ++calls; });
    void* out = nullptr;
    EXPECT_EQ(h->QueryInterface(IID_NavigationStartingEventHandler, &out), S_OK);
    // The caller will use the untyped result as this interface, so it must be the address of that
    // very base, which the cast works out.
    EXPECT_EQ(out, static_cast<NavigationStartingEventHandler*>(h));
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &out), S_OK);
    // At this point out still holds the pointer from the query before, so the null seen next
    // proves that a refusal clears it.
    EXPECT_EQ(h->QueryInterface(IID_NewWindowRequestedEventHandler, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(calls, 0);  // no arguments, nothing to decide
    // Release returns what is left: 3 - 1 = 2. A reference kept by the refused query or by Invoke
    // would make this number larger.
    EXPECT_EQ(h->Release(), 2u);
    EXPECT_EQ(h->Release(), 1u);
    // The last reference is gone, so h must not be used after this line.
    EXPECT_EQ(h->Release(), 0u);
}

}  // namespace
}  // namespace kelm::shell::win32::wv2
