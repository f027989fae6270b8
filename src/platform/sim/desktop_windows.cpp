// The simulated desktop's facade: window calls and SendInput.
#include "platform/sim/desktop_shared.hpp"

#include <algorithm>

namespace kelm::platform::sim {

// The z-order is copied under the lock and the callback runs after the lock is released, so a
// callback may take its time or call the desktop without holding up other threads. The result is 0
// both for an injected fault and for a callback that stops the walk.
Bool SimDesktop::enum_windows(const std::function<Bool(Hwnd)>& callback) {
    std::vector<Hwnd> order;
    {
        std::lock_guard lock(mutex_);
        pump();
        if (fault(Call::EnumWindows))
            return 0;
        order = z_;
    }
    for (Hwnd h : order) {
        // A window may have gone since the copy was made, perhaps through the callback itself, so
        // each handle is tested again just before it is handed out.
        if (!is_window(h))
            continue;
        if (!callback(h))
            return 0;
    }
    return 1;
}

Bool SimDesktop::is_window_visible(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    // An injected fault replaces the answer with its own value, or 0 when it carries none. It is
    // asked before the lookup, so it applies to unknown handles as well.
    if (auto f = fault(Call::IsWindowVisible, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    const Window* w = find(hwnd);
    return w && w->visible ? 1 : 0;
}

Bool SimDesktop::is_window_enabled(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::IsWindowEnabled, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    const Window* w = find(hwnd);
    return w && w->enabled ? 1 : 0;
}

// Only the show state counts, not visibility: a window minimized and then hidden still answers 1,
// because hiding leaves the state alone.
Bool SimDesktop::is_iconic(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::IsIconic, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    const Window* w = find(hwnd);
    return w && w->state == ShowState::Minimized ? 1 : 0;
}

int SimDesktop::get_window_text_w(Hwnd hwnd, char16_t* buffer, int max_count) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetWindowTextW, hwnd)) {
        // The buffer is ended at once when it has room, so a caller that ignores the result reads
        // an empty text and not its old contents.
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return static_cast<int>(f->value.value_or(0));
    }
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return 0;
    }
    return desktop_detail::copy_text(w->spec.title, buffer, max_count);
}

// Unlike get_window_text_w, neither failure path writes to the buffer, so a caller must not read
// it after a fault or an unknown handle.
int SimDesktop::get_class_name_w(Hwnd hwnd, char16_t* buffer, int max_count) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetClassNameW, hwnd))
        return static_cast<int>(f->value.value_or(0));
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    return desktop_detail::copy_text(w->spec.class_name, buffer, max_count);
}

// The rectangle is written on success only; after a 0 the caller's value is unchanged. A fault
// here just fails the call, and any value it carries is ignored.
Bool SimDesktop::get_client_rect(Hwnd hwnd, Rect& out) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetClientRect, hwnd))
        return 0;
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    out = client_rect_of(*w);
    return 1;
}

Bool SimDesktop::get_window_rect(Hwnd hwnd, Rect& out) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetWindowRect, hwnd))
        return 0;
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    out = current_rect(*w);
    return 1;
}

Dword SimDesktop::get_window_thread_process_id(Hwnd hwnd, Dword* process_id) {
    std::lock_guard lock(mutex_);
    pump();
    // A fault's value goes to the process id while the thread id is 0: a fault with value 7 stores
    // 7 and returns 0.
    if (auto f = fault(Call::GetWindowThreadProcessId, hwnd)) {
        if (process_id)
            *process_id = static_cast<Dword>(f->value.value_or(0));
        return 0;
    }
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        if (process_id)
            *process_id = 0;
        return 0;
    }
    if (process_id)
        *process_id = w->spec.process_id;
    return w->thread_id;
}

Hwnd SimDesktop::get_last_active_popup(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetLastActivePopup, hwnd))
        return static_cast<Hwnd>(f->value.value_or(0));
    const Window* w = find(hwnd);
    if (!w)
        return 0;
    // The recorded popup may have been destroyed since, so it is looked up again. Without a live
    // popup the window answers itself, so 0 comes from an unknown handle or a fault.
    if (w->last_active_popup != 0 && find(w->last_active_popup))
        return w->last_active_popup;
    return hwnd;
}

Hwnd SimDesktop::get_window(Hwnd hwnd, Uint command) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetWindow, hwnd))
        return static_cast<Hwnd>(f->value.value_or(0));
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    // Only the owner relation is modelled.
    return command == gw::Owner ? w->spec.owner : 0;
}

std::intptr_t SimDesktop::get_window_long_ptr_w(Hwnd hwnd, int index) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetWindowLongPtrW, hwnd))
        return static_cast<std::intptr_t>(f->value.value_or(0));
    const Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    return index == gwl::ExStyle ? w->spec.ex_style : 0;
}

// The result is the visibility before the call, not success: 0 comes back for a window that was
// hidden as well as for an unknown handle.
Bool SimDesktop::show_window(Hwnd hwnd, int command) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::ShowWindow, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    Window* w = find(hwnd);
    if (!w) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    const Bool was_visible = w->visible ? 1 : 0;
    switch (command) {
        case sw::Hide:
            w->visible = false;
            // A hidden window gives up the foreground, and no other window is chosen here, so
            // there may be no foreground window afterwards.
            if (foreground_ == hwnd)
                foreground_ = 0;
            break;
        case sw::ShowNormal:
        case sw::Restore:
            w->visible = true;
            w->state = ShowState::Normal;
            activate_unless_locked(hwnd);
            break;
        case sw::ShowMinimized:
        case sw::Minimize:
            w->visible = true;
            w->state = ShowState::Minimized;
            if (foreground_ == hwnd)
                foreground_ = 0;
            break;
        case sw::ShowMaximized:
            w->visible = true;
            w->state = ShowState::Maximized;
            activate_unless_locked(hwnd);
            break;
        // Changes visibility alone: a minimized window stays minimized and is not activated,
        // unlike with Restore.
        case sw::Show:
            w->visible = true;
            break;
        default:
            w->visible = true;
            break;
    }
    return was_visible;
}

Bool SimDesktop::bring_window_to_top(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::BringWindowToTop, hwnd))
        return 0;
    if (!find(hwnd)) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    raise(hwnd);
    return 1;
}

Bool SimDesktop::set_foreground_window(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::SetForegroundWindow, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    // An unknown handle and a locked foreground give the same 0, and no last error is set here to
    // tell them apart.
    if (!find(hwnd) || foreground_locked_)
        return 0;
    set_foreground(hwnd);
    return 1;
}

Hwnd SimDesktop::get_foreground_window() {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetForegroundWindow))
        return static_cast<Hwnd>(f->value.value_or(0));
    return foreground_;
}

int SimDesktop::get_system_metrics(int index) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetSystemMetrics))
        return static_cast<int>(f->value.value_or(0));
    switch (index) {
        case sm::CxScreen:
            return screen_w_;
        case sm::CyScreen:
            return screen_h_;
        default:
            return 0;
    }
}

// Lets that many send_input calls pass and holds the next one. After hold_input(2) two calls count
// the number down to 0 and the third waits.
void SimDesktop::hold_input(std::size_t after) {
    std::lock_guard lock(hold_->mutex);
    hold_->armed = true;
    hold_->remaining = after;
    hold_->changed.notify_all();
}

// Returns once a sender is really waiting at the gate. There is no timeout, so it needs another
// thread that will call send_input.
void SimDesktop::wait_input_held() const {
    std::unique_lock lock(hold_->mutex);
    hold_->changed.wait(lock, [&] { return hold_->holding; });
}

bool SimDesktop::input_held() const {
    std::lock_guard lock(hold_->mutex);
    return hold_->holding;
}

void SimDesktop::release_input() {
    std::lock_guard lock(hold_->mutex);
    hold_->armed = false;
    // Cleared here and not by the thread that wakes, so input_held is already false when this
    // returns.
    hold_->holding = false;
    hold_->changed.notify_all();
}

// Lets the held call go but keeps the gate armed for later ones. The new generation is what wakes
// the held thread, since armed stays true; step_input(0) therefore releases one call and holds the
// next.
void SimDesktop::step_input(std::size_t after) {
    std::lock_guard lock(hold_->mutex);
    hold_->armed = true;
    hold_->remaining = after;
    hold_->holding = false;
    ++hold_->generation;
    hold_->changed.notify_all();
}

void SimDesktop::observe_input(std::function<void(std::span<const Input>)> observer) {
    std::lock_guard lock(mutex_);
    // Kept behind a shared pointer so that send_input can take its own reference and run the
    // observer without the lock, even if another thread replaces it meanwhile. An empty function
    // is stored as null.
    input_observer_ = observer
                          ? std::make_shared<const std::function<void(std::span<const Input>)>>(
                                std::move(observer))
                          : nullptr;
}

Uint SimDesktop::send_input(std::span<const Input> inputs) {
    std::shared_ptr<const std::function<void(std::span<const Input>)>> observer;
    {
        std::lock_guard lock(mutex_);
        observer = input_observer_;
    }
    // The observer sees the whole span before the gate and before any fault, so it also sees
    // inputs that are later cut off.
    if (observer)
        (*observer)(inputs);
    {
        // The calling thread itself waits here, in real time, without the desktop's lock, so
        // that the test can act on the desktop meanwhile.
        std::unique_lock hold(hold_->mutex);
        if (hold_->armed) {
            if (hold_->remaining > 0) {
                --hold_->remaining;
            } else {
                // Remembered before waiting, so that a step taken meanwhile shows as a difference.
                const std::size_t generation = hold_->generation;
                hold_->holding = true;
                hold_->changed.notify_all();
                hold_->changed.wait(
                    hold, [&] { return !hold_->armed || hold_->generation != generation; });
            }
        }
    }
    std::lock_guard lock(mutex_);
    pump();
    std::size_t count = inputs.size();
    // A fault limits how many inputs take effect: of four inputs, a value of 1 processes the first
    // and returns 1, and no value processes none.
    if (auto f = fault(Call::SendInput))
        count = std::min<std::size_t>(count, static_cast<std::size_t>(f->value.value_or(0)));
    for (std::size_t i = 0; i < count; ++i)
        process_input(inputs[i]);
    return static_cast<Uint>(count);
}

}  // namespace kelm::platform::sim
