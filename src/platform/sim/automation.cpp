/*
 * Answers UI Automation calls from the simulated desktop's element tree. SimAutomation hands out
 * elements, conditions and a walker; an element hands out a pattern object, which in turn yields
 * the one pattern it was made for. The wrappers keep no copy of what they report: reads go to the
 * shared SimElement under the desktop's mutex, so a change there shows in the next call. Element
 * calls pump the desktop first, then let a fault set for the call answer, then check that the
 * element is still there, and only then do their work.
 */
#include "platform/sim/automation.hpp"

#include <mutex>

#include "platform/sim/desktop.hpp"

namespace kelm::platform::sim {

namespace {

// A test built by SimAutomation and run by find_first. An And node uses first and second, a
// Property node uses property and value; the comparison is exact, case included.
struct SimCondition final : UiaCondition {
    enum class Kind { Property, And };
    Kind kind = Kind::Property;
    int property = 0;
    std::u16string value;
    std::shared_ptr<SimCondition> first;
    std::shared_ptr<SimCondition> second;

    bool matches(const SimElement& e) const {
        // Neither side is checked for null, because create_and_condition refuses to build a node
        // without both. The second test is skipped when the first fails.
        if (kind == Kind::And)
            return first->matches(e) && second->matches(e);
        switch (property) {
            case uia_property::Name:
                return e.name == value;
            case uia_property::AutomationId:
                return e.automation_id == value;
            case uia_property::ClassName:
                return e.class_name == value;
            case uia_property::LocalizedControlType:
                return e.control_type == value;
            default:
                return false;
        }
    }
};

// Runs the element's hook, if it has one, while the calling method holds the desktop's lock.
void look_at(const SimElement& e) {
    if (e.on_looked_at)
        e.on_looked_at();
}

bool tested(const SimElement& e, const SimCondition& cond) {
    // The hook runs before the comparison and whether or not the element matches, so a change it
    // makes to the element counts in this very test.
    look_at(e);
    return cond.matches(e);
}

// A fault answers its code; a code of 0 means success with nothing in hand.
Hresult fault_code(const Fault& f) {
    return make_hresult(f.code);
}

class SimUiaElement;

std::shared_ptr<UiaElement> wrap(SimDesktop& d, std::shared_ptr<SimElement> e);

// One handle on an element. It shares ownership of the SimElement, so the object outlives its
// removal from the tree and later calls can answer ElementNotAvailable; the desktop is held by
// reference and has to outlive the handle.
class SimUiaElement final : public UiaElement {
  public:
    SimUiaElement(SimDesktop& desktop, std::shared_ptr<SimElement> element)
        : desktop_(desktop), element_(std::move(element)) {}

    const std::shared_ptr<SimElement>& element() const { return element_; }
    // The desktop element is let through by identity, without asking attached(). Other elements
    // count as gone once they are detached.
    bool alive() const { return element_ == desktop_.desktop_element() || element_->attached(); }

    Hresult get_current_name(std::u16string& out) override {
        return read_text(Call::GetCurrentName, out, [](const SimElement& e) {
            // Among the text reads, only the name runs the looked-at hook.
            look_at(e);
            return e.name;
        });
    }
    Hresult get_current_automation_id(std::u16string& out) override {
        return read_text(Call::GetCurrentAutomationId, out,
                         [](const SimElement& e) { return e.automation_id; });
    }
    Hresult get_current_class_name(std::u16string& out) override {
        return read_text(Call::GetCurrentClassName, out,
                         [](const SimElement& e) { return e.class_name; });
    }
    Hresult get_current_localized_control_type(std::u16string& out) override {
        return read_text(Call::GetCurrentLocalizedControlType, out,
                         [](const SimElement& e) { return e.control_type; });
    }
    Hresult get_current_is_enabled(Bool& out) override {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(Call::GetCurrentIsEnabled); hr != hr::Ok)
            return hr;
        // A fault for this one property, kept on the element itself and checked after the general
        // ones.
        if (element_->enabled_read_fault)
            return *element_->enabled_read_fault;
        out = element_->enabled ? 1 : 0;
        return hr::Ok;
    }
    Hresult get_current_is_offscreen(Bool& out) override {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(Call::GetCurrentIsOffscreen); hr != hr::Ok)
            return hr;
        out = desktop_.effectively_offscreen(*element_) ? 1 : 0;
        return hr::Ok;
    }
    Hresult get_current_bounding_rectangle(Rect& out) override {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(Call::GetCurrentBoundingRectangle); hr != hr::Ok)
            return hr;
        out = desktop_.screen_bounds(*element_);
        return hr::Ok;
    }
    Hresult get_current_process_id(int& out) override {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(Call::GetCurrentProcessId); hr != hr::Ok)
            return hr;
        out = desktop_.process_of(*element_);
        return hr::Ok;
    }

    Hresult find_first(int scope, const std::shared_ptr<UiaCondition>& condition,
                       std::shared_ptr<UiaElement>& out) override {
        std::lock_guard lock(desktop_.mutex());
        // Cleared first, because a search without a match also answers Ok: the caller can tell
        // only by the empty pointer.
        out.reset();
        desktop_.pump();
        // fault_code is used directly here, so a fault with code 0 gives Ok and an empty result,
        // the same as no match.
        if (auto f = desktop_.fault(Call::FindFirst, element_->window(), element_.get()))
            return fault_code(*f);
        if (!alive())
            return hr::ElementNotAvailable;
        auto cond = std::dynamic_pointer_cast<SimCondition>(condition);
        if (!cond)
            return hr::InvalidArg;
        if ((scope & tree_scope::Element) && tested(*element_, *cond)) {
            out = wrap(desktop_, element_);
            return hr::Ok;
        }
        if (scope & (tree_scope::Children | tree_scope::Descendants)) {
            // Descendants goes all the way down and wins when both bits are set; Children alone
            // stops after one level.
            if (auto hit = search(*element_, *cond, (scope & tree_scope::Descendants) != 0))
                out = wrap(desktop_, hit);
        }
        return hr::Ok;
    }

    Hresult set_focus() override {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(Call::SetFocus); hr != hr::Ok)
            return hr;
        if (!element_->enabled)
            return hr::ElementNotEnabled;
        desktop_.automation_set_focus(*element_);
        return hr::Ok;
    }

    Hresult get_current_pattern(int pattern_id, std::shared_ptr<UiaPatternObject>& out) override;

  private:
    // Shared path of the text reads. get runs under the lock and its result is stored before the
    // lock is released; on failure out keeps what it had.
    template <typename F>
    Hresult read_text(Call call, std::u16string& out, F&& get) {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(call); hr != hr::Ok)
            return hr;
        out = get(*element_);
        return hr::Ok;
    }

    // Fault and liveness checks every element call starts with.
    Hresult begin(Call call) {
        desktop_.pump();
        // The calls that use this check return no object that could be left empty, so a fault with
        // code 0 becomes Fail: Ok would pass off an unwritten value as read.
        if (auto f = desktop_.fault(call, element_->window(), element_.get()))
            return f->code == 0 ? hr::Fail : fault_code(*f);
        if (!alive())
            return hr::ElementNotAvailable;
        return hr::Ok;
    }

    // Goes depth-first, parent before children: with A holding A1 and B next to A, the order is A,
    // A1, B. The starting element is not tested. The order also decides which hooks run, since
    // nothing after the match is looked at.
    std::shared_ptr<SimElement> search(const SimElement& from, const SimCondition& cond,
                                       bool deep) {
        for (const auto& c : from.children()) {
            if (tested(*c, cond))
                return c;
            if (deep) {
                if (auto hit = search(*c, cond, true))
                    return hit;
            }
        }
        return nullptr;
    }

    SimDesktop& desktop_;
    std::shared_ptr<SimElement> element_;
};

std::shared_ptr<UiaElement> wrap(SimDesktop& d, std::shared_ptr<SimElement> e) {
    return std::make_shared<SimUiaElement>(d, std::move(e));
}

// The pattern interfaces, each calling into the element's handler.
class SimPattern final : public UiaInvokePattern,
                         public UiaValuePattern,
                         public UiaSelectionItemPattern,
                         public UiaExpandCollapsePattern {
  public:
    // A single object serves all four interfaces; SimPatternObject decides which of them a caller
    // can reach.
    SimPattern(SimDesktop& desktop, std::shared_ptr<SimElement> element)
        : desktop_(desktop), element_(std::move(element)) {}

    Hresult invoke() override {
        return call(Call::Invoke, [](SimElement& e) { return e.invoke; });
    }
    Hresult select() override {
        return call(Call::Select, [](SimElement& e) { return e.select; });
    }
    Hresult expand() override {
        return call(Call::Expand, [](SimElement& e) { return e.expand; });
    }
    Hresult set_value(const std::u16string& value) override {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(Call::SetValue); hr != hr::Ok)
            return hr;
        if (!element_->has_value_pattern)
            return hr::ElementNotAvailable;
        // Stored before the handler runs, so the handler finds the new text in the element.
        element_->value = value;
        if (element_->on_value_set) {
            // A copy is called, so the handler may replace or clear on_value_set while it runs.
            auto handler = element_->on_value_set;
            handler(value);
        }
        return hr::Ok;
    }
    // A disabled edit still shows its text.
    Hresult get_current_value(std::u16string& out) override {
        std::lock_guard lock(desktop_.mutex());
        // What follows are the checks of begin without the enabled one. Emptying out before them
        // means a failed read leaves no old text behind.
        out.clear();
        desktop_.pump();
        if (auto f = desktop_.fault(Call::GetCurrentValue, element_->window(), element_.get()))
            return f->code == 0 ? hr::Fail : fault_code(*f);
        if (!element_->attached() || !element_->has_value_pattern)
            return hr::ElementNotAvailable;
        out = element_->value;
        return hr::Ok;
    }

  private:
    // Common path of invoke, select and expand. get copies the handler out of the element, so the
    // handler may be replaced from within its own call. It runs with the desktop's lock held, and
    // its result is handed on unchanged. An element without the handler answers
    // ElementNotAvailable.
    template <typename Get>
    Hresult call(Call which, Get&& get) {
        std::lock_guard lock(desktop_.mutex());
        if (Hresult hr = begin(which); hr != hr::Ok)
            return hr;
        std::function<Hresult()> handler = get(*element_);
        if (!handler)
            return hr::ElementNotAvailable;
        return handler();
    }

    // Like the element's begin, plus the enabled check: being gone is reported before being
    // disabled.
    Hresult begin(Call call) {
        desktop_.pump();
        if (auto f = desktop_.fault(call, element_->window(), element_.get()))
            return f->code == 0 ? hr::Fail : fault_code(*f);
        if (!element_->attached())
            return hr::ElementNotAvailable;
        if (!element_->enabled)
            return hr::ElementNotEnabled;
        return hr::Ok;
    }

    SimDesktop& desktop_;
    std::shared_ptr<SimElement> element_;
};

// The stage between asking for a pattern and using it, as QueryInterface is in COM. It remembers
// the id it was made for.
class SimPatternObject final : public UiaPatternObject {
  public:
    SimPatternObject(SimDesktop& desktop, std::shared_ptr<SimElement> element, int pattern)
        : desktop_(desktop),
          pattern_id_(pattern),
          pattern_(std::make_shared<SimPattern>(desktop, std::move(element))) {}

    Hresult query_invoke(std::shared_ptr<UiaInvokePattern>& out) override {
        return query(uia_pattern::Invoke, out);
    }
    Hresult query_value(std::shared_ptr<UiaValuePattern>& out) override {
        return query(uia_pattern::Value, out);
    }
    Hresult query_selection_item(std::shared_ptr<UiaSelectionItemPattern>& out) override {
        return query(uia_pattern::SelectionItem, out);
    }
    Hresult query_expand_collapse(std::shared_ptr<UiaExpandCollapsePattern>& out) override {
        return query(uia_pattern::ExpandCollapse, out);
    }

  private:
    template <typename T>
    Hresult query(int wanted, std::shared_ptr<T>& out) {
        out.reset();
        if (auto f = desktop_.fault(Call::QueryInterface))
            return fault_code(*f);
        // Checked by id, because pattern_ implements all four interfaces and would convert to an
        // unrequested one without complaint.
        if (wanted != pattern_id_)
            return hr::NoInterface;
        out = pattern_;
        return hr::Ok;
    }

    SimDesktop& desktop_;
    int pattern_id_;
    std::shared_ptr<SimPattern> pattern_;
};

// Stands after SimPatternObject because it constructs one. A pattern the element lacks is no
// error: the answer is Ok with out empty.
Hresult SimUiaElement::get_current_pattern(int pattern_id, std::shared_ptr<UiaPatternObject>& out) {
    std::lock_guard lock(desktop_.mutex());
    out.reset();
    desktop_.pump();
    if (auto f = desktop_.fault(Call::GetCurrentPattern, element_->window(), element_.get()))
        return fault_code(*f);
    if (!alive())
        return hr::ElementNotAvailable;
    bool present = false;
    switch (pattern_id) {
        case uia_pattern::Invoke:
            // The handler's presence is what makes this pattern available. It is tested again when
            // the pattern is used, as the handler may be gone by then.
            present = static_cast<bool>(element_->invoke);
            break;
        case uia_pattern::Value:
            present = element_->has_value_pattern;
            break;
        case uia_pattern::SelectionItem:
            present = static_cast<bool>(element_->select);
            break;
        case uia_pattern::ExpandCollapse:
            present = static_cast<bool>(element_->expand);
            break;
        default:
            break;
    }
    if (present)
        out = std::make_shared<SimPatternObject>(desktop_, element_, pattern_id);
    return hr::Ok;
}

// Steps through the tree one element at a time and keeps no position of its own. Below the desktop
// element come the visible windows in z-order; inside a window the children lists apply.
class SimWalker final : public UiaTreeWalker {
  public:
    explicit SimWalker(SimDesktop& desktop) : desktop_(desktop) {}

    Hresult get_first_child_element(const std::shared_ptr<UiaElement>& element,
                                    std::shared_ptr<UiaElement>& out) override {
        std::lock_guard lock(desktop_.mutex());
        out.reset();
        desktop_.pump();
        auto el = std::dynamic_pointer_cast<SimUiaElement>(element);
        if (!el)
            return hr::InvalidArg;
        const auto& e = el->element();
        if (auto f = desktop_.fault(Call::GetFirstChildElement, e->window(), e.get()))
            return fault_code(*f);
        if (!el->alive())
            return hr::ElementNotAvailable;
        if (e == desktop_.desktop_element()) {
            auto roots = window_roots();
            if (!roots.empty())
                out = wrap(desktop_, roots.front());
            return hr::Ok;
        }
        if (!e->children().empty())
            out = wrap(desktop_, e->children().front());
        return hr::Ok;
    }

    Hresult get_next_sibling_element(const std::shared_ptr<UiaElement>& element,
                                     std::shared_ptr<UiaElement>& out) override {
        std::lock_guard lock(desktop_.mutex());
        out.reset();
        desktop_.pump();
        auto el = std::dynamic_pointer_cast<SimUiaElement>(element);
        if (!el)
            return hr::InvalidArg;
        const auto& e = el->element();
        if (auto f = desktop_.fault(Call::GetNextSiblingElement, e->window(), e.get()))
            return fault_code(*f);
        if (!el->alive())
            return hr::ElementNotAvailable;
        if (e == desktop_.desktop_element())
            return hr::Ok;
        const std::vector<std::shared_ptr<SimElement>>* siblings = nullptr;
        // Declared outside the branch, because siblings may point to it until the loop ends.
        std::vector<std::shared_ptr<SimElement>> roots;
        if (e->parent() == nullptr) {
            roots = window_roots();
            siblings = &roots;
        } else {
            siblings = &e->parent()->children();
        }
        // With A, B, C and e = B, i is 1 and C is wrapped; for C, 2 + 1 < 3 fails and out stays
        // empty. An element missing from the list, such as the root of a window that has been
        // hidden, also ends the walk with Ok.
        for (std::size_t i = 0; i < siblings->size(); ++i) {
            if ((*siblings)[i] == e) {
                if (i + 1 < siblings->size())
                    out = wrap(desktop_, (*siblings)[i + 1]);
                break;
            }
        }
        return hr::Ok;
    }

  private:
    // Built afresh for each call, so a window raised or hidden between two steps changes what the
    // walk meets next.
    std::vector<std::shared_ptr<SimElement>> window_roots() {
        std::vector<std::shared_ptr<SimElement>> roots;
        for (Hwnd h : desktop_.z_order()) {
            if (desktop_.visible(h))
                roots.push_back(desktop_.root_shared(h));
        }
        return roots;
    }

    SimDesktop& desktop_;
};

class SimAutomation final : public UiaAutomation {
  public:
    explicit SimAutomation(SimDesktop& desktop) : desktop_(desktop) {}

    Hresult element_from_handle(Hwnd hwnd, std::shared_ptr<UiaElement>& out) override {
        std::lock_guard lock(desktop_.mutex());
        out.reset();
        desktop_.pump();
        if (auto f = desktop_.fault(Call::ElementFromHandle, hwnd))
            return fault_code(*f);
        // A handle without a root is an error, whereas the point and focus lookups fall back to
        // the desktop element.
        auto root = desktop_.root_shared(hwnd);
        if (!root)
            return hr::InvalidArg;
        out = wrap(desktop_, root);
        return hr::Ok;
    }

    Hresult element_from_point(Point pt, std::shared_ptr<UiaElement>& out) override {
        std::lock_guard lock(desktop_.mutex());
        out.reset();
        desktop_.pump();
        if (auto f = desktop_.fault(Call::ElementFromPoint))
            return fault_code(*f);
        auto hit = desktop_.element_at(pt);
        out = wrap(desktop_, hit ? hit : desktop_.desktop_element());
        return hr::Ok;
    }

    Hresult get_focused_element(std::shared_ptr<UiaElement>& out) override {
        std::lock_guard lock(desktop_.mutex());
        out.reset();
        desktop_.pump();
        if (auto f = desktop_.fault(Call::GetFocusedElement))
            return fault_code(*f);
        auto focused = desktop_.focused_element_ref();
        out = wrap(desktop_, focused ? focused : desktop_.desktop_element());
        return hr::Ok;
    }

    Hresult get_control_view_walker(std::shared_ptr<UiaTreeWalker>& out) override {
        out.reset();
        if (auto f = desktop_.fault(Call::GetControlViewWalker))
            return fault_code(*f);
        out = std::make_shared<SimWalker>(desktop_);
        return hr::Ok;
    }

    Hresult create_property_condition(int property_id, const std::u16string& value,
                                      std::shared_ptr<UiaCondition>& out) override {
        out.reset();
        if (auto f = desktop_.fault(Call::CreatePropertyCondition))
            return fault_code(*f);
        // An unsupported id is refused at creation; matches would only answer false for it, and a
        // search would seem to find nothing. The list has to stay in step with the switch in
        // SimCondition::matches.
        switch (property_id) {
            case uia_property::Name:
            case uia_property::AutomationId:
            case uia_property::ClassName:
            case uia_property::LocalizedControlType:
                break;
            default:
                return hr::InvalidArg;
        }
        auto c = std::make_shared<SimCondition>();
        c->property = property_id;
        c->value = value;
        out = c;
        return hr::Ok;
    }

    Hresult create_and_condition(const std::shared_ptr<UiaCondition>& first,
                                 const std::shared_ptr<UiaCondition>& second,
                                 std::shared_ptr<UiaCondition>& out) override {
        out.reset();
        if (auto f = desktop_.fault(Call::CreateAndCondition))
            return fault_code(*f);
        auto a = std::dynamic_pointer_cast<SimCondition>(first);
        auto b = std::dynamic_pointer_cast<SimCondition>(second);
        if (!a || !b)
            return hr::Pointer;
        auto c = std::make_shared<SimCondition>();
        c->kind = SimCondition::Kind::And;
        c->first = a;
        c->second = b;
        out = c;
        return hr::Ok;
    }

  private:
    SimDesktop& desktop_;
};

}  // namespace

// The result keeps a plain reference, as do the elements, walkers and patterns that come from it,
// so desktop has to outlive them all.
std::shared_ptr<UiaAutomation> make_automation(SimDesktop& desktop) {
    return std::make_shared<SimAutomation>(desktop);
}

}  // namespace kelm::platform::sim
