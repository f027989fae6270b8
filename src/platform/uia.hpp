// UI Automation client objects as the facade hands them out: one small interface per COM
// interface we use, shared ownership standing in for reference counting. Every call answers an
// HRESULT; an out-object may be null even on success (that is how UI Automation reports a missing
// pattern or element), so callers check both.
#pragma once

#include <memory>
#include <string>

#include "platform/types.hpp"

namespace kelm::platform {

class UiaElement;

// IUIAutomationCondition.
class UiaCondition {
  public:
    virtual ~UiaCondition() = default;
};

// IUIAutomationInvokePattern.
class UiaInvokePattern {
  public:
    virtual ~UiaInvokePattern() = default;
    virtual Hresult invoke() = 0;
};

// IUIAutomationValuePattern.
class UiaValuePattern {
  public:
    virtual ~UiaValuePattern() = default;
    virtual Hresult set_value(const std::u16string& value) = 0;
    // get_CurrentValue.
    virtual Hresult get_current_value(std::u16string& out) = 0;
};

// IUIAutomationSelectionItemPattern.
class UiaSelectionItemPattern {
  public:
    virtual ~UiaSelectionItemPattern() = default;
    virtual Hresult select() = 0;
};

// IUIAutomationExpandCollapsePattern.
class UiaExpandCollapsePattern {
  public:
    virtual ~UiaExpandCollapsePattern() = default;
    virtual Hresult expand() = 0;
};

// The IUnknown that GetCurrentPattern returns; each query is one QueryInterface.
class UiaPatternObject {
  public:
    virtual ~UiaPatternObject() = default;
    virtual Hresult query_invoke(std::shared_ptr<UiaInvokePattern>& out) = 0;
    virtual Hresult query_value(std::shared_ptr<UiaValuePattern>& out) = 0;
    virtual Hresult query_selection_item(std::shared_ptr<UiaSelectionItemPattern>& out) = 0;
    virtual Hresult query_expand_collapse(std::shared_ptr<UiaExpandCollapsePattern>& out) = 0;
};

// IUIAutomationElement: the current-value property reads, FindFirst, SetFocus, patterns.
class UiaElement {
  public:
    virtual ~UiaElement() = default;
    virtual Hresult get_current_name(std::u16string& out) = 0;
    virtual Hresult get_current_automation_id(std::u16string& out) = 0;
    virtual Hresult get_current_class_name(std::u16string& out) = 0;
    virtual Hresult get_current_localized_control_type(std::u16string& out) = 0;
    virtual Hresult get_current_is_enabled(Bool& out) = 0;
    virtual Hresult get_current_is_offscreen(Bool& out) = 0;
    virtual Hresult get_current_bounding_rectangle(Rect& out) = 0;
    virtual Hresult get_current_process_id(int& out) = 0;
    virtual Hresult find_first(int scope, const std::shared_ptr<UiaCondition>& condition,
                               std::shared_ptr<UiaElement>& out) = 0;
    virtual Hresult set_focus() = 0;
    virtual Hresult get_current_pattern(int pattern_id, std::shared_ptr<UiaPatternObject>& out) = 0;
};

// IUIAutomationTreeWalker (the control view).
class UiaTreeWalker {
  public:
    virtual ~UiaTreeWalker() = default;
    virtual Hresult get_first_child_element(const std::shared_ptr<UiaElement>& element,
                                            std::shared_ptr<UiaElement>& out) = 0;
    virtual Hresult get_next_sibling_element(const std::shared_ptr<UiaElement>& element,
                                             std::shared_ptr<UiaElement>& out) = 0;
};

// IUIAutomation.
class UiaAutomation {
  public:
    virtual ~UiaAutomation() = default;
    virtual Hresult element_from_handle(Hwnd hwnd, std::shared_ptr<UiaElement>& out) = 0;
    virtual Hresult element_from_point(Point pt, std::shared_ptr<UiaElement>& out) = 0;
    // The element that has the keyboard focus.
    virtual Hresult get_focused_element(std::shared_ptr<UiaElement>& out) = 0;
    virtual Hresult get_control_view_walker(std::shared_ptr<UiaTreeWalker>& out) = 0;
    // Only string-valued property conditions are needed.
    virtual Hresult create_property_condition(int property_id, const std::u16string& value,
                                              std::shared_ptr<UiaCondition>& out) = 0;
    virtual Hresult create_and_condition(const std::shared_ptr<UiaCondition>& first,
                                         const std::shared_ptr<UiaCondition>& second,
                                         std::shared_ptr<UiaCondition>& out) = 0;
};

}  // namespace kelm::platform
