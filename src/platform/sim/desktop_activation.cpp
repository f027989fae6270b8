// The simulated desktop's activation: the foreground window, the z-order and the foreground lock.
#include "platform/sim/desktop_shared.hpp"

#include <algorithm>

namespace kelm::platform::sim {

// Keeps the window order in z_, front first, and the window in foreground_. Focus and activation
// calls take mutex_ and pass through set_foreground or activate_unless_locked, and both of these
// reorder z_ through raise. Those helpers and enabled_modal_popup take no lock themselves, so
// their caller must already hold mutex_.
void SimDesktop::raise(Hwnd hwnd) {
    auto it = std::find(z_.begin(), z_.end(), hwnd);
    if (it == z_.end())
        return;
    z_.erase(it);
    z_.insert(z_.begin(), hwnd);
    // Owned windows stay above their owner.
    std::vector<Hwnd> owned;
    for (Hwnd h : z_) {
        const Window* w = find(h);
        if (w && w->spec.owner == hwnd)
            owned.push_back(h);
    }
    // Walking backwards keeps the owned windows in their relative order, since each one goes to
    // the very front. With A raised and [A, P1, P2], P2 moves first, then P1, giving [P1, P2, A].
    for (auto o = owned.rbegin(); o != owned.rend(); ++o) {
        z_.erase(std::remove(z_.begin(), z_.end(), *o), z_.end());
        z_.insert(z_.begin(), *o);
    }
    keep_topmost_first();
}

// Runs last in raise, so a window just brought to the front still lands below the no_activate
// ones. The stable partition leaves the order inside both groups unchanged.
void SimDesktop::keep_topmost_first() {
    std::stable_partition(z_.begin(), z_.end(), [this](Hwnd h) {
        const Window* w = find(h);
        return w && w->spec.no_activate;
    });
}

void SimDesktop::set_foreground(Hwnd hwnd) {
    Window* w = find(hwnd);
    if (!w)
        return;
    foreground_ = hwnd;
    raise(hwnd);
    if (Window* owner = find(w->spec.owner)) {
        // Every owner up to the root owner remembers it: the system keeps the last active
        // popup of a whole chain of owned windows on its root owner.
        for (Window* o = owner; o; o = find(o->spec.owner))
            o->last_active_popup = hwnd;
    } else if (enabled_modal_popup(hwnd) == 0) {
        // An unowned window forgets its last popup only when no visible modal window names it as
        // owner; otherwise the remembered one stays.
        w->last_active_popup = 0;
    }
}

void SimDesktop::activate(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    set_foreground(hwnd);
}

void SimDesktop::activate_unless_locked(Hwnd hwnd) {
    if (!foreground_locked_) {
        set_foreground(hwnd);
        return;
    }
    raise(hwnd);
    // Raising the foreground window again puts it back in front: with F in the foreground, [F, B,
    // C] becomes [C, F, B] and then [F, C, B].
    if (foreground_ != 0 && foreground_ != hwnd && find(foreground_))
        raise(foreground_);
}

void SimDesktop::automation_set_focus(SimElement& element) {
    std::lock_guard lock(mutex_);
    Window* w = find(element.window());
    if (!w)
        return;
    if (element.parent() == nullptr)
        w->focus = w->root;
    else
        w->focus = element.parent()->shared_child(element);
    activate_unless_locked(w->hwnd);
}

void SimDesktop::set_focus(SimElement& element) {
    std::lock_guard lock(mutex_);
    Window* w = find(element.window());
    if (!w)
        return;
    if (element.parent() == nullptr) {
        w->focus = w->root;
    } else {
        w->focus = element.parent()->shared_child(element);
    }
    set_foreground(w->hwnd);
}

Hwnd SimDesktop::enabled_modal_popup(Hwnd owner) const {
    for (const auto& [h, w] : windows_) {
        if (w->spec.owner == owner && w->spec.modal && w->visible)
            return h;
    }
    return 0;
}

}  // namespace kelm::platform::sim
