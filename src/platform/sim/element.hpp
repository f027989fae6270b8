// One UI Automation element of a simulated window. Elements form a tree under the window's root;
// bounds are kept relative to the window's outer top-left corner so that moving, maximising or
// restoring the window moves its elements along. A pattern is present when its handler is set.
// Input that the desktop routes to an element arrives through on_mouse and on_key (keys bubble up
// to the nearest ancestor that has a handler).
//
// Elements are read and changed under the desktop's lock: handlers run inside it, and tests
// change elements only while no other thread is using the desktop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/framebuffer.hpp"
#include "platform/types.hpp"

namespace kelm::platform::sim {

enum class Button { Left, Right, Middle };

struct MouseEvent {
    enum class Kind { Down, Up, Wheel, HWheel };
    Kind kind = Kind::Down;
    Button button = Button::Left;
    Point screen;
    int wheel = 0;
};

struct KeyEvent {
    std::uint16_t vk = 0;  // 0 for a Unicode unit
    char16_t unit = 0;     // the UTF-16 unit of a Unicode event
    bool unicode = false;
    bool up = false;
};

struct ElementSpec {
    std::u16string name;
    std::u16string automation_id;
    std::u16string class_name;
    std::u16string control_type = u"pane";
    Rect bounds;  // relative to the window's outer top-left
    bool enabled = true;
    bool offscreen = false;
    std::optional<Color> fill;
};

class SimElement {
  public:
    explicit SimElement(ElementSpec spec);
    ~SimElement();
    SimElement(const SimElement&) = delete;
    SimElement& operator=(const SimElement&) = delete;

    std::u16string name;
    std::u16string automation_id;
    std::u16string class_name;
    std::u16string control_type;
    Rect bounds;
    bool enabled = true;
    bool offscreen = false;
    std::optional<Color> fill;
    // Drawn over the fill, in the window's coordinates as `bounds`: what the element shows that
    // is no element of its own (the readings in a chart's cells).
    std::vector<std::pair<Rect, Color>> marks;
    // The IsEnabled read of this element answers this failure.
    std::optional<Hresult> enabled_read_fault;
    // Reported instead of the window's process id when set.
    std::optional<int> process_id;
    // Runs, under the desktop's lock, when a UI Automation client reads the element's name or a
    // search tests it: a program that reacts to being looked at. It leaves the element's own
    // window's tree as it is (a search may be walking it).
    std::function<void()> on_looked_at;

    // Patterns.
    std::function<Hresult()> invoke;
    std::function<Hresult()> select;
    std::function<Hresult()> expand;
    bool has_value_pattern = false;
    std::u16string value;
    std::function<void(const std::u16string&)> on_value_set;

    // Routed input.
    std::function<void(const MouseEvent&)> on_mouse;
    std::function<void(const KeyEvent&)> on_key;
    bool focusable = true;

    SimElement& add(ElementSpec spec);
    void remove_child(const SimElement& child);
    void clear_children();

    const std::vector<std::shared_ptr<SimElement>>& children() const { return children_; }
    SimElement* parent() const { return parent_; }
    // The window whose tree holds this element; 0 once it was removed or the window destroyed.
    Hwnd window() const;
    bool attached() const { return window() != 0; }
    std::shared_ptr<SimElement> shared_child(const SimElement& child) const;

    // First element of the subtree (pre-order, self included) with this automation id / name.
    SimElement* find_by_automation_id(const std::u16string& id);
    SimElement* find_by_name(const std::u16string& name);

  private:
    friend class SimDesktop;
    void detach();

    std::vector<std::shared_ptr<SimElement>> children_;
    SimElement* parent_ = nullptr;
    Hwnd root_window_ = 0;  // set on a window's root only
    bool detached_ = false;
};

}  // namespace kelm::platform::sim
