/*
 * Puts the UI Automation facade on top of COM by wrapping interface pointers in shared objects.
 * Control starts at wrap_automation; the object it returns hands out elements, conditions and the
 * tree walker, and an element hands out patterns in two steps, first an untyped pattern object and
 * then a typed query on it. Facade objects passed back as arguments are unwrapped to reach their
 * COM pointer. Object results are cleared before the COM call and set from whatever it returned,
 * while the HRESULT goes out unchanged, so callers must look at both.
 */
#include "platform/win32/automation.hpp"

#include <utility>

namespace kelm::platform::win32 {

namespace {

// The pointer from get() is borrowed: it stays valid only while this wrapper lives.
class ComCondition final : public UiaCondition {
  public:
    explicit ComCondition(ComPtr<IUIAutomationCondition> c) : com_(std::move(c)) {}
    IUIAutomationCondition* get() const { return com_.Get(); }

  private:
    ComPtr<IUIAutomationCondition> com_;
};

// Null stays null instead of becoming a wrapper around nothing, so callers can test the shared_ptr
// alone.
std::shared_ptr<UiaCondition> wrap(ComPtr<IUIAutomationCondition> c) {
    if (!c)
        return nullptr;
    return std::make_shared<ComCondition>(std::move(c));
}

// A condition made by another backend has no COM object behind it.
IUIAutomationCondition* unwrap(const std::shared_ptr<UiaCondition>& c) {
    // dynamic_cast of a null pointer gives null, so an absent condition and one of a foreign class
    // look the same to the callers, which answer both with E_INVALIDARG.
    auto* com = dynamic_cast<ComCondition*>(c.get());
    return com ? com->get() : nullptr;
}

// Built only by query(), which passes a non-null pointer, so com_ is used without a check. The
// same holds for the three pattern classes after it.
class ComInvokePattern final : public UiaInvokePattern {
  public:
    explicit ComInvokePattern(ComPtr<IUIAutomationInvokePattern> p) : com_(std::move(p)) {}
    Hresult invoke() override { return com_->Invoke(); }

  private:
    ComPtr<IUIAutomationInvokePattern> com_;
};

class ComValuePattern final : public UiaValuePattern {
  public:
    explicit ComValuePattern(ComPtr<IUIAutomationValuePattern> p) : com_(std::move(p)) {}
    Hresult set_value(const std::u16string& value) override {
        // The length is passed explicitly, so a NUL inside the value does not cut it short: three
        // characters with a NUL in the middle give a BSTR of length 3.
        BSTR b = SysAllocStringLen(wide(value), static_cast<UINT>(value.size()));
        // The allocator reports failure by null alone, with no HRESULT to pass on, so one is
        // supplied here.
        if (!b)
            return E_OUTOFMEMORY;
        // The string is an input argument and remains ours, so the result is kept until the string
        // has been freed on both outcomes.
        const HRESULT hr = com_->SetValue(b);
        SysFreeString(b);
        return hr;
    }
    Hresult get_current_value(std::u16string& out) override {
        // Starts null so that a call failing without writing to it still leaves take_bstr a
        // defined pointer.
        BSTR b = nullptr;
        const HRESULT hr = com_->get_CurrentValue(&b);
        out = take_bstr(b);
        return hr;
    }

  private:
    ComPtr<IUIAutomationValuePattern> com_;
};

class ComSelectionItemPattern final : public UiaSelectionItemPattern {
  public:
    explicit ComSelectionItemPattern(ComPtr<IUIAutomationSelectionItemPattern> p)
        : com_(std::move(p)) {}
    Hresult select() override { return com_->Select(); }

  private:
    ComPtr<IUIAutomationSelectionItemPattern> com_;
};

class ComExpandCollapsePattern final : public UiaExpandCollapsePattern {
  public:
    explicit ComExpandCollapsePattern(ComPtr<IUIAutomationExpandCollapsePattern> p)
        : com_(std::move(p)) {}
    Hresult expand() override { return com_->Expand(); }

  private:
    ComPtr<IUIAutomationExpandCollapsePattern> com_;
};

// One QueryInterface; the out-object is null whenever the query handed nothing back.
template <class Interface, class Wrapper, class Facade>
Hresult query(IUnknown* unknown, const IID& iid, std::shared_ptr<Facade>& out) {
    // Cleared first so that a failed query cannot leave the caller holding the object of an
    // earlier one.
    out.reset();
    ComPtr<Interface> p;
    // QueryInterface adds a reference for the pointer it writes; p owns that reference and hands
    // it on to the wrapper. `unknown` must not be null.
    const HRESULT hr = unknown->QueryInterface(iid, reinterpret_cast<void**>(p.GetAddressOf()));
    if (p)
        out = std::make_shared<Wrapper>(std::move(p));
    return hr;
}

// Keeps the untyped pointer and asks it for a typed interface on demand. An interface the object
// lacks gives E_NOINTERFACE and a null `out`, so one pattern object may be queried for several
// kinds.
class ComPatternObject final : public UiaPatternObject {
  public:
    explicit ComPatternObject(ComPtr<IUnknown> p) : com_(std::move(p)) {}
    Hresult query_invoke(std::shared_ptr<UiaInvokePattern>& out) override {
        // The template argument and the IID must name the same interface. The pointer travels
        // through void**, so a mismatch would compile and then call through the wrong vtable.
        return query<IUIAutomationInvokePattern, ComInvokePattern>(
            com_.Get(), IID_IUIAutomationInvokePattern, out);
    }
    Hresult query_value(std::shared_ptr<UiaValuePattern>& out) override {
        return query<IUIAutomationValuePattern, ComValuePattern>(
            com_.Get(), IID_IUIAutomationValuePattern, out);
    }
    Hresult query_selection_item(std::shared_ptr<UiaSelectionItemPattern>& out) override {
        return query<IUIAutomationSelectionItemPattern, ComSelectionItemPattern>(
            com_.Get(), IID_IUIAutomationSelectionItemPattern, out);
    }
    Hresult query_expand_collapse(std::shared_ptr<UiaExpandCollapsePattern>& out) override {
        return query<IUIAutomationExpandCollapsePattern, ComExpandCollapsePattern>(
            com_.Get(), IID_IUIAutomationExpandCollapsePattern, out);
    }

  private:
    ComPtr<IUnknown> com_;
};

// Declared ahead because ComElement::find_first uses wrap, whose body in turn needs the complete
// class.
class ComElement;
std::shared_ptr<UiaElement> wrap(ComPtr<IUIAutomationElement> e);
IUIAutomationElement* unwrap(const std::shared_ptr<UiaElement>& e);

// A BSTR property read: the text is whatever the call handed back, also on failure.
template <class Getter>
Hresult read_text(Getter getter, std::u16string& out) {
    BSTR b = nullptr;
    const HRESULT hr = getter(&b);
    out = take_bstr(b);
    return hr;
}

// The getters ask COM anew each time and nothing is cached here, so two reads can differ when the
// target window changes in between.
class ComElement final : public UiaElement {
  public:
    explicit ComElement(ComPtr<IUIAutomationElement> e) : com_(std::move(e)) {}
    IUIAutomationElement* get() const { return com_.Get(); }

    Hresult get_current_name(std::u16string& out) override {
        // The lambda captures by reference, which is fine because read_text runs it before
        // returning.
        return read_text([&](BSTR* b) { return com_->get_CurrentName(b); }, out);
    }
    Hresult get_current_automation_id(std::u16string& out) override {
        return read_text([&](BSTR* b) { return com_->get_CurrentAutomationId(b); }, out);
    }
    Hresult get_current_class_name(std::u16string& out) override {
        return read_text([&](BSTR* b) { return com_->get_CurrentClassName(b); }, out);
    }
    Hresult get_current_localized_control_type(std::u16string& out) override {
        return read_text([&](BSTR* b) { return com_->get_CurrentLocalizedControlType(b); }, out);
    }
    Hresult get_current_is_enabled(Bool& out) override {
        // Preset so that a call which fails without writing reports false; the value means
        // something only with a success result.
        BOOL v = FALSE;
        const HRESULT hr = com_->get_CurrentIsEnabled(&v);
        out = v;
        return hr;
    }
    Hresult get_current_is_offscreen(Bool& out) override {
        BOOL v = FALSE;
        const HRESULT hr = com_->get_CurrentIsOffscreen(&v);
        out = v;
        return hr;
    }
    Hresult get_current_bounding_rectangle(Rect& out) override {
        RECT r{};
        const HRESULT hr = com_->get_CurrentBoundingRectangle(&r);
        // These are edges, not a size: left 10 and right 110 mean a width of 100. A call that
        // fails without writing leaves all four at zero.
        out = Rect{r.left, r.top, r.right, r.bottom};
        return hr;
    }
    Hresult get_current_process_id(int& out) override {
        int v = 0;
        const HRESULT hr = com_->get_CurrentProcessId(&v);
        out = v;
        return hr;
    }
    Hresult find_first(int scope, const std::shared_ptr<UiaCondition>& condition,
                       std::shared_ptr<UiaElement>& out) override {
        out.reset();
        IUIAutomationCondition* c = unwrap(condition);
        // Refused before COM is reached; `out` is already null by then.
        if (!c)
            return E_INVALIDARG;
        ComPtr<IUIAutomationElement> found;
        // FindFirst answers success with a null element when nothing matches, so "not found" shows
        // as a good HRESULT and a null `out`.
        const HRESULT hr = com_->FindFirst(static_cast<TreeScope>(scope), c, found.GetAddressOf());
        out = wrap(std::move(found));
        return hr;
    }
    Hresult set_focus() override { return com_->SetFocus(); }
    Hresult get_current_pattern(int pattern_id, std::shared_ptr<UiaPatternObject>& out) override {
        out.reset();
        ComPtr<IUnknown> p;
        const HRESULT hr = com_->GetCurrentPattern(pattern_id, p.GetAddressOf());
        // Tests the pointer rather than hr, because an element that does not support the pattern
        // can answer success with null.
        if (p)
            out = std::make_shared<ComPatternObject>(std::move(p));
        return hr;
    }

  private:
    ComPtr<IUIAutomationElement> com_;
};

// Placed after ComElement, since make_shared needs the complete type.
std::shared_ptr<UiaElement> wrap(ComPtr<IUIAutomationElement> e) {
    if (!e)
        return nullptr;
    return std::make_shared<ComElement>(std::move(e));
}

IUIAutomationElement* unwrap(const std::shared_ptr<UiaElement>& e) {
    auto* com = dynamic_cast<ComElement*>(e.get());
    return com ? com->get() : nullptr;
}

// Both moves share step() and differ only in the COM method they pass to it.
class ComTreeWalker final : public UiaTreeWalker {
  public:
    explicit ComTreeWalker(ComPtr<IUIAutomationTreeWalker> w) : com_(std::move(w)) {}

    Hresult get_first_child_element(const std::shared_ptr<UiaElement>& element,
                                    std::shared_ptr<UiaElement>& out) override {
        return step(element, out, &IUIAutomationTreeWalker::GetFirstChildElement);
    }
    Hresult get_next_sibling_element(const std::shared_ptr<UiaElement>& element,
                                     std::shared_ptr<UiaElement>& out) override {
        return step(element, out, &IUIAutomationTreeWalker::GetNextSiblingElement);
    }

  private:
    using Step = HRESULT (STDMETHODCALLTYPE IUIAutomationTreeWalker::*)(IUIAutomationElement*,
                                                                        IUIAutomationElement**);
    // `element` and `out` must be different variables: `out` is cleared before `element` is
    // unwrapped, so passing one variable for both ends in E_INVALIDARG.
    Hresult step(const std::shared_ptr<UiaElement>& element, std::shared_ptr<UiaElement>& out,
                 Step call) {
        out.reset();
        IUIAutomationElement* e = unwrap(element);
        if (!e)
            return E_INVALIDARG;
        ComPtr<IUIAutomationElement> next;
        // Calling through a pointer to a virtual method still dispatches to the object's own
        // implementation. Success with a null `next` means there is no further child or sibling,
        // which is how a walk ends.
        const HRESULT hr = (com_.Get()->*call)(e, next.GetAddressOf());
        out = wrap(std::move(next));
        return hr;
    }

    ComPtr<IUIAutomationTreeWalker> com_;
};

// The source of the other wrappers. What it hands out owns its own COM reference and keeps no
// pointer back, so it may outlive this object.
class ComAutomation final : public UiaAutomation {
  public:
    explicit ComAutomation(ComPtr<IUIAutomation> a) : com_(std::move(a)) {}

    Hresult element_from_handle(Hwnd hwnd, std::shared_ptr<UiaElement>& out) override {
        out.reset();
        ComPtr<IUIAutomationElement> e;
        // The facade's window handle is cast back to the handle type COM expects; its value does
        // not change.
        const HRESULT hr =
            com_->ElementFromHandle(reinterpret_cast<UIA_HWND>(hwnd), e.GetAddressOf());
        out = wrap(std::move(e));
        return hr;
    }
    Hresult element_from_point(Point pt, std::shared_ptr<UiaElement>& out) override {
        out.reset();
        ComPtr<IUIAutomationElement> e;
        const HRESULT hr = com_->ElementFromPoint(POINT{pt.x, pt.y}, e.GetAddressOf());
        out = wrap(std::move(e));
        return hr;
    }
    Hresult get_focused_element(std::shared_ptr<UiaElement>& out) override {
        out.reset();
        ComPtr<IUIAutomationElement> e;
        const HRESULT hr = com_->GetFocusedElement(e.GetAddressOf());
        out = wrap(std::move(e));
        return hr;
    }
    Hresult get_control_view_walker(std::shared_ptr<UiaTreeWalker>& out) override {
        out.reset();
        ComPtr<IUIAutomationTreeWalker> w;
        const HRESULT hr = com_->get_ControlViewWalker(w.GetAddressOf());
        if (w)
            out = std::make_shared<ComTreeWalker>(std::move(w));
        return hr;
    }
    Hresult create_property_condition(int property_id, const std::u16string& value,
                                      std::shared_ptr<UiaCondition>& out) override {
        out.reset();
        VARIANT v;
        VariantInit(&v);
        // The type tag must match the member that is filled: VariantClear goes by it to free the
        // string. Conditions made here therefore compare against text, not numbers or booleans.
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(wide(value), static_cast<UINT>(value.size()));
        // Returning without VariantClear leaks nothing, because the string was never allocated.
        if (!v.bstrVal)
            return E_OUTOFMEMORY;
        ComPtr<IUIAutomationCondition> c;
        const HRESULT hr = com_->CreatePropertyCondition(property_id, v, c.GetAddressOf());
        // Frees the BSTR through the variant, so a separate SysFreeString would free it twice.
        VariantClear(&v);
        out = wrap(std::move(c));
        return hr;
    }
    Hresult create_and_condition(const std::shared_ptr<UiaCondition>& first,
                                 const std::shared_ptr<UiaCondition>& second,
                                 std::shared_ptr<UiaCondition>& out) override {
        // As in ComTreeWalker::step, `out` must not be the same variable as `first` or `second`,
        // which are read after this reset.
        out.reset();
        IUIAutomationCondition* a = unwrap(first);
        IUIAutomationCondition* b = unwrap(second);
        if (!a || !b)
            return E_INVALIDARG;
        ComPtr<IUIAutomationCondition> c;
        const HRESULT hr = com_->CreateAndCondition(a, b, c.GetAddressOf());
        out = wrap(std::move(c));
        return hr;
    }

  private:
    ComPtr<IUIAutomation> com_;
};

}  // namespace

std::shared_ptr<UiaAutomation> wrap_automation(IUIAutomation* automation) {
    if (!automation)
        return nullptr;
    // The new ComPtr adds a reference, so the caller still has to release its own.
    return std::make_shared<ComAutomation>(ComPtr<IUIAutomation>(automation));
}

}  // namespace kelm::platform::win32
