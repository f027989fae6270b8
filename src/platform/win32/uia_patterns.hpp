// The three UI Automation client pattern interfaces that Wine 8's headers only forward-declare:
// Invoke, SelectionItem and ExpandCollapse, with ExpandCollapseState. Method order and IIDs as
// the interfaces are published; each block stands aside when the system headers declare the
// interface themselves. Include after <uiautomation.h> (see com.hpp).
#pragma once

#include <uiautomation.h>

// COM interfaces are released, never deleted: they have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#ifndef __IUIAutomationInvokePattern_INTERFACE_DEFINED__
#define __IUIAutomationInvokePattern_INTERFACE_DEFINED__
DEFINE_GUID(IID_IUIAutomationInvokePattern, 0xfb377fbe, 0x8ea6, 0x46d5, 0x9c, 0x73, 0x64, 0x99,
            0x64, 0x2d, 0x30, 0x59);
MIDL_INTERFACE("fb377fbe-8ea6-46d5-9c73-6499642d3059")
IUIAutomationInvokePattern : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
__CRT_UUID_DECL(IUIAutomationInvokePattern, 0xfb377fbe, 0x8ea6, 0x46d5, 0x9c, 0x73, 0x64, 0x99,
                0x64, 0x2d, 0x30, 0x59)
#endif

#ifndef __IUIAutomationSelectionItemPattern_INTERFACE_DEFINED__
#define __IUIAutomationSelectionItemPattern_INTERFACE_DEFINED__
DEFINE_GUID(IID_IUIAutomationSelectionItemPattern, 0xa8efa66a, 0x0fda, 0x421a, 0x91, 0x94, 0x38,
            0x02, 0x1f, 0x35, 0x78, 0xea);
MIDL_INTERFACE("a8efa66a-0fda-421a-9194-38021f3578ea")
IUIAutomationSelectionItemPattern : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE Select() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsSelected(BOOL * retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentSelectionContainer(IUIAutomationElement *
                                                                    *retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CachedIsSelected(BOOL * retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CachedSelectionContainer(IUIAutomationElement *
                                                                   *retVal) = 0;
};
__CRT_UUID_DECL(IUIAutomationSelectionItemPattern, 0xa8efa66a, 0x0fda, 0x421a, 0x91, 0x94, 0x38,
                0x02, 0x1f, 0x35, 0x78, 0xea)
#endif

#ifndef __IUIAutomationExpandCollapsePattern_INTERFACE_DEFINED__
#define __IUIAutomationExpandCollapsePattern_INTERFACE_DEFINED__
// Headers that declare the pattern also declare its state type, so both stand aside together.
enum ExpandCollapseState {
    ExpandCollapseState_Collapsed = 0,
    ExpandCollapseState_Expanded = 1,
    ExpandCollapseState_PartiallyExpanded = 2,
    ExpandCollapseState_LeafNode = 3,
};
DEFINE_GUID(IID_IUIAutomationExpandCollapsePattern, 0x619be086, 0x1f4e, 0x4ee4, 0xba, 0xfa, 0x21,
            0x01, 0x28, 0x73, 0x87, 0x30);
MIDL_INTERFACE("619be086-1f4e-4ee4-bafa-210128738730")
IUIAutomationExpandCollapsePattern : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE Expand() = 0;
    virtual HRESULT STDMETHODCALLTYPE Collapse() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentExpandCollapseState(ExpandCollapseState *
                                                                     retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CachedExpandCollapseState(ExpandCollapseState *
                                                                    retVal) = 0;
};
__CRT_UUID_DECL(IUIAutomationExpandCollapsePattern, 0x619be086, 0x1f4e, 0x4ee4, 0xba, 0xfa, 0x21,
                0x01, 0x28, 0x73, 0x87, 0x30)
#endif

#pragma GCC diagnostic pop
