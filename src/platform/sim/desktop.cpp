/*
 * Keeps the scene of the simulated desktop: scene calls change the maps of windows and processes,
 * and the query calls answer from the same state. The public calls here take the recursive lock,
 * so one may call another while holding it, as ending a process destroys its windows. A window's
 * life touches several structures at once: the window map, the z-order, the foreground and its
 * element tree, which creation and destruction keep in step. Timed actions wait in a list until a
 * pump finds them due by the installed clock. Injected faults leave their error code where later
 * error queries can read it.
 */
#include "platform/sim/desktop.hpp"

#include <algorithm>
#include <chrono>

#include "base/clock.hpp"
#include "base/text/utf.hpp"
#include "platform/sim/desktop_shared.hpp"

namespace kelm::platform::sim {

namespace {

// Read by a signal handler on the same thread, hence volatile: the count must be in memory
// whenever the thread can be interrupted inside the lock.
thread_local volatile int timed_holds = 0;

}  // namespace

bool inside_timed_desktop() {
    return timed_holds > 0;
}

// Runs just after the mutex is taken, so depth_ and marked_ need no protection of their own. Only
// the outermost lock decides on the mark: if timing is switched on at depth 1, the nested lock to
// depth 2 adds none, and the thread stays unmarked until it has left completely.
void DesktopLock::entered() {
    if (depth_++ == 0 && timing_.load(std::memory_order_relaxed)) {
        marked_ = true;
        // A count and not a flag, since one thread can be inside the locks of two desktops at
        // once. Written out because ++ on a volatile is deprecated in C++20.
        timed_holds = timed_holds + 1;
    }
}

void DesktopLock::lock() {
    mutex_.lock();
    entered();
}

bool DesktopLock::try_lock() {
    if (!mutex_.try_lock())
        return false;
    // A failed try must not get here: it would change the depth that belongs to the owning thread.
    entered();
    return true;
}

void DesktopLock::unlock() {
    // Tests marked_ and not the timing switch, so a mark set at entry is taken back even if timing
    // was turned off meanwhile. All of this comes before the mutex is released, as the next owner
    // may change both fields at once.
    if (--depth_ == 0 && marked_) {
        marked_ = false;
        timed_holds = timed_holds - 1;
    }
    mutex_.unlock();
}

SimDesktop::SimDesktop(int screen_width, int screen_height)
    : screen_w_(screen_width), screen_h_(screen_height) {
    desktop_element_ = std::make_shared<SimElement>(
        ElementSpec{.name = u"Desktop 1", .class_name = u"#32769", .control_type = u"pane"});
    // The name is entered directly in its key form, lower case without ".exe". The lambda keeps
    // this desktop's address, so it must not be called after the desktop is gone.
    programs_[u"reg"] = [this](const std::vector<std::u16string>& argv) { return run_reg(argv); };
    folders_[KnownFolder::RoamingAppData] = u"C:\\Users\\sim\\AppData\\Roaming";
    folders_[KnownFolder::LocalAppData] = u"C:\\Users\\sim\\AppData\\Local";
    folders_[KnownFolder::Downloads] = u"C:\\Users\\sim\\Downloads";
    folders_[KnownFolder::PublicDownloads] = u"C:\\Users\\Public\\Downloads";
    folders_[KnownFolder::InternetCache] =
        u"C:\\Users\\sim\\AppData\\Local\\Microsoft\\Windows\\INetCache";
    folders_[KnownFolder::Windows] = u"C:\\Windows";
    links_[u"c:\\documents and settings"] = u"C:\\Users";
    // The 8.3 names the user's folder, Downloads and Temp have on this machine's disk.
    short_names_[u"c:\\users\\sim~1"] = u"sim";
    short_names_[u"c:\\users\\sim\\downlo~1"] = u"Downloads";
    short_names_[u"c:\\users\\sim\\appdata\\local\\temp~1"] = u"Temp";
}

SimDesktop::~SimDesktop() {
    // Comes first, so that a thread blocked in a held SendInput call is let go before the members
    // it waits on are destroyed.
    release_input();
    for (auto& [h, w] : windows_)
        w->root->detach();
}

// ---- scene ----

Dword SimDesktop::add_process(std::u16string image_name, ProcessOptions options) {
    std::lock_guard lock(mutex_);
    const Dword pid = next_pid_;
    // Steps of 4 leave room for the thread id, which is the process id plus one: process 1000 has
    // thread 1001, and the next process is 1004.
    next_pid_ += 4;
    processes_[pid] = std::make_unique<Process>(Process{std::move(image_name), options, true});
    return pid;
}

// The process entry stays in the map, only marked as not alive. An unknown id does nothing.
void SimDesktop::end_process(Dword process_id) {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(process_id);
    if (it == processes_.end())
        return;
    it->second->alive = false;
    // Handles are gathered first because destroy_window erases from the map being walked. A handle
    // may already be gone when its turn comes, destroyed along with its owner; destroy_window then
    // returns at once.
    std::vector<Hwnd> owned;
    for (auto& [h, w] : windows_) {
        if (w->spec.process_id == process_id)
            owned.push_back(h);
    }
    for (Hwnd h : owned)
        destroy_window(h);
}

Dword SimDesktop::start_process(std::u16string image) {
    return add_process(std::move(image));
}

Hwnd SimDesktop::create_window(WindowSpec spec) {
    std::lock_guard lock(mutex_);
    // Must be settled before the thread id is derived from it below.
    if (spec.process_id == 0)
        spec.process_id = add_process(u"app.exe");
    auto w = std::make_unique<Window>();
    w->hwnd = next_handle_;
    next_handle_ += 0x10;
    w->normal_rect = spec.rect;
    w->visible = spec.visible;
    w->thread_id = spec.process_id + 1;
    w->root = std::make_shared<SimElement>(ElementSpec{
        .name = spec.title, .class_name = spec.class_name, .control_type = spec.root_control_type});
    w->root->root_window_ = w->hwnd;
    w->spec = std::move(spec);
    const Hwnd h = w->hwnd;
    windows_[h] = std::move(w);
    // A new window goes to the front, then gives way to those that stay on top. This order is set
    // before activation, so a hidden or no_activate window has its place in the z-order too.
    z_.insert(z_.begin(), h);
    keep_topmost_first();
    if (windows_[h]->visible && !windows_[h]->spec.no_activate)
        activate_unless_locked(h);
    return h;
}

void SimDesktop::destroy_window(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end())
        return;
    // Owned windows go with their owner.
    std::vector<Hwnd> owned;
    for (auto& [h, w] : windows_) {
        if (w->spec.owner == hwnd)
            owned.push_back(h);
    }
    for (Hwnd h : owned)
        destroy_window(h);
    it = windows_.find(hwnd);
    const Hwnd owner = it->second->spec.owner;
    it->second->root->detach();
    windows_.erase(it);
    z_.erase(std::remove(z_.begin(), z_.end(), hwnd), z_.end());
    for (auto& [h, w] : windows_)
        if (w->last_active_popup == hwnd)
            w->last_active_popup = 0;
    // The window has already left the map and the z-order, so it cannot be chosen again. The owner
    // is taken if visible, even when minimized, while the search through the z-order skips
    // minimized windows. With no candidate the foreground stays 0.
    if (foreground_ == hwnd) {
        foreground_ = 0;
        // Activation passes to the owner, else to the next visible window.
        if (auto* o = find(owner); o && o->visible) {
            set_foreground(owner);
        } else {
            for (Hwnd h : z_) {
                auto* w = find(h);
                if (w && w->visible && w->state != ShowState::Minimized) {
                    set_foreground(h);
                    break;
                }
            }
        }
    }
}

bool SimDesktop::is_window(Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    return find(hwnd) != nullptr;
}

// The handle must name an existing window, as there is no null answer. The reference does not keep
// the element alive; root_shared does, and answers null for an unknown handle.
SimElement& SimDesktop::root(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    return *find(hwnd)->root;
}

std::shared_ptr<SimElement> SimDesktop::root_shared(Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(hwnd);
    return w ? w->root : nullptr;
}

void SimDesktop::set_title(Hwnd hwnd, std::u16string title) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(hwnd)) {
        // The title is held twice, in the root element and in the window's spec, and both must
        // change together. The copy comes before the move, which empties the argument.
        w->root->name = title;
        w->spec.title = std::move(title);
    }
}

void SimDesktop::set_window_rect(Hwnd hwnd, Rect rect) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(hwnd)) {
        // Changes the restored rectangle. A maximized window returns to normal, while a minimized
        // one stays minimized and has the new rectangle for later.
        w->normal_rect = rect;
        if (w->state == ShowState::Maximized)
            w->state = ShowState::Normal;
    }
}

void SimDesktop::set_content(Hwnd hwnd, Framebuffer pixels) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(hwnd))
        w->content = std::move(pixels);
}

// An unknown handle answers Normal, just like a restored window; is_window tells them apart.
ShowState SimDesktop::show_state(Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(hwnd);
    return w ? w->state : ShowState::Normal;
}

bool SimDesktop::visible(Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(hwnd);
    return w && w->visible;
}

void SimDesktop::set_enabled(Hwnd hwnd, bool enabled) {
    std::lock_guard lock(mutex_);
    if (Window* w = find(hwnd))
        w->enabled = enabled;
}

bool SimDesktop::enabled(Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(hwnd);
    return w && w->enabled;
}

Hwnd SimDesktop::foreground() const {
    std::lock_guard lock(mutex_);
    return foreground_;
}

void SimDesktop::set_foreground_lock(bool locked) {
    std::lock_guard lock(mutex_);
    foreground_locked_ = locked;
}

SimElement* SimDesktop::focused_element() const {
    std::lock_guard lock(mutex_);
    const Window* w = find(foreground_);
    if (!w)
        return nullptr;
    auto f = w->focus.lock();
    // The remembered element counts only while it still belongs to the foreground window. The
    // local reference ends on return, so the plain pointer is valid only as long as something else
    // holds the element; focused_element_ref hands out a reference that keeps it.
    return f && f->window() == foreground_ ? f.get() : nullptr;
}

std::shared_ptr<SimElement> SimDesktop::focused_element_ref() const {
    std::lock_guard lock(mutex_);
    const Window* w = find(foreground_);
    if (!w)
        return nullptr;
    auto f = w->focus.lock();
    if (f && f->window() == foreground_)
        return f;
    return nullptr;
}

void SimDesktop::set_screen_size(int width, int height) {
    std::lock_guard lock(mutex_);
    screen_w_ = width;
    screen_h_ = height;
}

void SimDesktop::set_desktop_color(Color color) {
    std::lock_guard lock(mutex_);
    desktop_color_ = color;
}

std::vector<Hwnd> SimDesktop::z_order() const {
    std::lock_guard lock(mutex_);
    return z_;
}

// A name with the same key replaces the earlier program, the built-in "reg" included.
void SimDesktop::register_program(std::u16string name, Program program) {
    std::lock_guard lock(mutex_);
    programs_[desktop_detail::program_key(name)] = std::move(program);
}

void SimDesktop::set_registry_value(std::u16string key, std::u16string name, std::u16string value) {
    std::lock_guard lock(mutex_);
    // Key and name are normalised in the same way here and on removal, so a value set in one
    // letter case can be removed in another.
    registry_[{desktop_detail::ascii_lower(desktop_detail::registry_key_form(std::move(key))),
               desktop_detail::ascii_lower(std::move(name))}] = std::move(value);
}

void SimDesktop::remove_registry_value(const std::u16string& key, const std::u16string& name) {
    std::lock_guard lock(mutex_);
    registry_.erase({desktop_detail::ascii_lower(desktop_detail::registry_key_form(key)),
                     desktop_detail::ascii_lower(name)});
}

void SimDesktop::set_known_folder(KnownFolder folder, std::u16string path) {
    std::lock_guard lock(mutex_);
    folders_[folder] = std::move(path);
}

std::vector<LaunchRecord> SimDesktop::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

void SimDesktop::open_address(std::string address) {
    std::lock_guard lock(mutex_);
    opened_addresses_.push_back(std::move(address));
}

std::vector<std::string> SimDesktop::opened_addresses() const {
    std::lock_guard lock(mutex_);
    return opened_addresses_;
}

std::vector<InputRecord> SimDesktop::input_log() const {
    std::lock_guard lock(mutex_);
    return {input_log_.begin(), input_log_.end()};
}

std::vector<Input> SimDesktop::raw_input_log() const {
    std::lock_guard lock(mutex_);
    return {raw_input_log_.begin(), raw_input_log_.end()};
}

// Only the logs are emptied. Keys, units and buttons still held down stay recorded as down.
void SimDesktop::clear_input_log() {
    std::lock_guard lock(mutex_);
    input_log_.clear();
    raw_input_log_.clear();
    key_deliveries_.clear();
}

std::vector<KeyDelivery> SimDesktop::key_deliveries() const {
    std::lock_guard lock(mutex_);
    return {key_deliveries_.begin(), key_deliveries_.end()};
}

std::string SimDesktop::typed_text() const {
    std::lock_guard lock(mutex_);
    // Units are joined before decoding because a character outside the basic plane arrives as two
    // key events: D83D and DE00 make one character together, but neither decodes alone. Releases
    // are skipped, or each unit would count twice.
    std::u16string units;
    for (const auto& r : input_log_) {
        if (r.kind == InputRecord::Kind::Key && r.unit && !r.key_up)
            units += *r.unit;
    }
    return base::text::utf16_to_utf8(units);
}

std::set<std::uint16_t> SimDesktop::keys_down() const {
    std::lock_guard lock(mutex_);
    return keys_down_;
}

std::set<char16_t> SimDesktop::units_down() const {
    std::lock_guard lock(mutex_);
    return units_down_;
}

std::set<Button> SimDesktop::buttons_down() const {
    std::lock_guard lock(mutex_);
    return buttons_down_;
}

GdiCounts SimDesktop::live_handles() const {
    std::lock_guard lock(mutex_);
    GdiCounts c;
    for (const auto& [h, dc] : dcs_) {
        if (dc->kind == Dc::Kind::Memory)
            ++c.memory_dcs;
        else
            ++c.screen_and_window_dcs;
    }
    for (const auto& [h, b] : bitmaps_) {
        if (!b->stock)
            ++c.bitmaps;
    }
    c.process_handles = static_cast<int>(process_handles_.size());
    return c;
}

// Even an action already due is only stored here and waits for the next pump.
void SimDesktop::schedule(std::chrono::nanoseconds when, std::function<void(SimDesktop&)> action) {
    std::lock_guard lock(mutex_);
    scheduled_.push_back(Scheduled{when, std::move(action)});
}

void SimDesktop::pump() {
    std::lock_guard lock(mutex_);
    // An action may call back into the desktop and so into pump on the same thread, which the
    // recursive lock lets through. The flag stops that inner call from starting further actions.
    if (pumping_ || scheduled_.empty())
        return;
    pumping_ = true;
    // Read once, so one pump has a fixed limit. With actions at 5, 3 and 9 and the time 6, it runs
    // 3, then 5, and leaves 9. Equal times run in the order they were scheduled.
    const auto now = base::clock().now();
    while (true) {
        auto it = std::min_element(scheduled_.begin(), scheduled_.end(),
                                   [](const auto& a, const auto& b) { return a.when < b.when; });
        if (it == scheduled_.end() || it->when > now)
            break;
        // Taken out of the list before it runs: the action may schedule others, which can move the
        // vector's storage, and one that throws is not run again.
        auto action = std::move(it->action);
        scheduled_.erase(it);
        try {
            action(*this);
        } catch (...) {
            // An action that throws stands for a call that throws: the next ones still run.
            pumping_ = false;
            throw;
        }
    }
    pumping_ = false;
}

std::optional<Fault> SimDesktop::fault(Call call, Hwnd window, const SimElement* element) {
    auto f = faults_.fire(call, window, element);
    if (f) {
        desktop_detail::t_last_error = f->code;
        // A fault without a description leaves the earlier error text in place.
        if (f->description)
            desktop_detail::t_error_info = *f->description;
    }
    return f;
}

}  // namespace kelm::platform::sim
