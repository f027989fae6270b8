// The simulated desktop's synthetic input: the pointer, the buttons and keys down, and where each
// event goes.
#include "platform/sim/desktop_shared.hpp"

#include <algorithm>

namespace kelm::platform::sim {

// Rounds to the nearest pixel. At a width of 1920, 32768 maps to 960, while 65535 maps to 1920 and
// is clamped to 1919.
Point SimDesktop::pointer_from_absolute(std::int32_t dx, std::int32_t dy) const {
    // The normalised 0..65535 range spans the primary screen; the pointer stays on the screen.
    auto map = [](std::int32_t v, int size) {
        // Without this, clamp would get an upper bound below its lower one, which is undefined.
        if (size <= 0)
            return 0;
        const std::int64_t px = (std::int64_t{v} * size + 32767) / 65535;
        return static_cast<int>(std::clamp<std::int64_t>(px, 0, size - 1));
    };
    return Point{map(dx, screen_w_), map(dy, screen_h_)};
}

// Finds the element under the event's point, lets a press move the foreground and focus, then
// offers the event to that element and its ancestors until one has a handler.
void SimDesktop::deliver_mouse(MouseEvent ev) {
    Hwnd hwnd = 0;
    auto target = element_at(ev.screen, &hwnd);
    if (!target)
        return;
    if (ev.kind == MouseEvent::Kind::Down) {
        // A press on a window held by a modal popup only brings the popup forward; the press
        // itself is dropped.
        if (Hwnd popup = enabled_modal_popup(hwnd)) {
            set_foreground(popup);
            return;
        }
        const Window* hit = find(hwnd);
        // A no_activate window leaves foreground and focus as they were, yet its elements still
        // get the press.
        if (!hit || !hit->spec.no_activate) {
            set_foreground(hwnd);
            if (target->enabled && target->focusable) {
                if (Window* w = find(hwnd))
                    w->focus = target;
            }
        }
    }
    // Releases and wheel turns reach this test too: a blocked window gets none of them, and here
    // the popup is not raised.
    if (enabled_modal_popup(hwnd))
        return;
    for (SimElement* e = target.get(); e != nullptr; e = e->parent()) {
        // A disabled element swallows the event, so its ancestors do not see it either.
        if (!e->enabled)
            return;
        if (e->on_mouse) {
            // A copy is called, so a handler that replaces or clears on_mouse does not destroy the
            // function that is running.
            auto handler = e->on_mouse;
            handler(ev);
            return;
        }
    }
}

// Each call adds exactly one entry to key_deliveries_; a zero window in it means that no handler
// took the key.
void SimDesktop::deliver_key(const KeyEvent& ev) {
    Window* w = find(foreground_);
    if (!w) {
        key_deliveries_.push_back({0, {}, {}, ev});
        return;
    }
    auto target = w->focus.lock();
    // Focus is a weak reference. If the element is gone or now belongs to another window, the key
    // starts at the root.
    if (!target || target->window() != w->hwnd)
        target = w->root;
    for (SimElement* e = target.get(); e != nullptr; e = e->parent()) {
        if (!e->enabled)
            break;
        if (e->on_key) {
            // Logged before the handler runs, so deliveries the handler causes come later in the
            // list.
            key_deliveries_.push_back({w->hwnd, w->spec.title, e->automation_id, ev});
            auto handler = e->on_key;
            handler(ev);
            return;
        }
    }
    key_deliveries_.push_back({0, {}, {}, ev});
}

// Updates the pointer and the sets of what is down, logs one record, and only then delivers. Input
// that is not of the keyboard type is read as mouse input.
void SimDesktop::process_input(const Input& in) {
    raw_input_log_.push_back(in);
    if (in.type == input_type::Keyboard) {
        InputRecord rec;
        rec.kind = InputRecord::Kind::Key;
        rec.key_up = (in.ki.flags & key_flag::KeyUp) != 0;
        KeyEvent ev;
        ev.up = rec.key_up;
        // Unicode input carries a UTF-16 unit in the scan field. Units are tracked apart from
        // virtual keys, so releasing unit 0x41 does not release key 0x41.
        if (in.ki.flags & key_flag::Unicode) {
            rec.unit = static_cast<char16_t>(in.ki.scan);
            ev.unicode = true;
            ev.unit = static_cast<char16_t>(in.ki.scan);
            if (rec.key_up)
                units_down_.erase(ev.unit);
            else
                units_down_.insert(ev.unit);
        } else {
            rec.vk = in.ki.vk;
            ev.vk = in.ki.vk;
            if (rec.key_up)
                keys_down_.erase(in.ki.vk);
            else
                keys_down_.insert(in.ki.vk);
        }
        input_log_.push_back(rec);
        deliver_key(ev);
        return;
    }
    const Dword f = in.mi.flags;
    // The move comes first, so buttons and wheel in the same input act at the new position. A move
    // alone is logged but delivers no event.
    if (f & mouse_flag::Move) {
        if (f & mouse_flag::Absolute) {
            pointer_ = pointer_from_absolute(in.mi.dx, in.mi.dy);
        } else {
            pointer_.x =
                std::clamp<int>(desktop_detail::clamp32(std::int64_t{pointer_.x} + in.mi.dx), 0,
                                std::max(screen_w_ - 1, 0));
            pointer_.y =
                std::clamp<int>(desktop_detail::clamp32(std::int64_t{pointer_.y} + in.mi.dy), 0,
                                std::max(screen_h_ - 1, 0));
        }
    }
    InputRecord rec;
    rec.kind = InputRecord::Kind::Mouse;
    rec.pointer = pointer_;
    struct ButtonFlag {
        Dword flag;
        Button button;
        bool down;
    };
    // Table order is delivery order: with LeftDown and LeftUp both set, the press goes out before
    // the release.
    static constexpr ButtonFlag kButtons[] = {
        {mouse_flag::LeftDown, Button::Left, true},
        {mouse_flag::LeftUp, Button::Left, false},
        {mouse_flag::RightDown, Button::Right, true},
        {mouse_flag::RightUp, Button::Right, false},
        {mouse_flag::MiddleDown, Button::Middle, true},
        {mouse_flag::MiddleUp, Button::Middle, false},
    };
    std::vector<MouseEvent> events;
    for (const auto& b : kButtons) {
        if (!(f & b.flag))
            continue;
        // The record holds only the first button found. LeftDown with RightDown logs Left, but
        // both buttons enter buttons_down_ and both events are sent.
        if (!rec.button) {
            rec.button = b.button;
            (b.down ? rec.down : rec.up) = true;
        }
        if (b.down)
            buttons_down_.insert(b.button);
        else
            buttons_down_.erase(b.button);
        events.push_back(MouseEvent{b.down ? MouseEvent::Kind::Down : MouseEvent::Kind::Up,
                                    b.button, pointer_, 0});
    }
    if (f & mouse_flag::Wheel) {
        rec.wheel = static_cast<std::int32_t>(in.mi.mouse_data);
        // Wheel events carry Button::Middle merely to fill the field; receivers must go by the
        // kind.
        events.push_back(MouseEvent{MouseEvent::Kind::Wheel, Button::Middle, pointer_, *rec.wheel});
    } else if (f & mouse_flag::HWheel) {
        // mouseData carries one delta; with both flags the vertical wheel takes it.
        rec.hwheel = static_cast<std::int32_t>(in.mi.mouse_data);
        events.push_back(
            MouseEvent{MouseEvent::Kind::HWheel, Button::Middle, pointer_, *rec.hwheel});
    }
    input_log_.push_back(rec);
    // Handlers see the state after the whole input. For a press and release in one input, the
    // press handler already finds the button up.
    for (const auto& ev : events)
        deliver_mouse(ev);
}

}  // namespace kelm::platform::sim
