#include "platform/sim/desktop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "base/clock.hpp"
#include "base/text/utf.hpp"
#include "platform/command_line.hpp"
#include "platform/sim/automation.hpp"

namespace kelm::platform::sim {

namespace {

thread_local Dword t_last_error = 0;
thread_local std::optional<std::u16string> t_error_info;

constexpr Rect kIconicRect{-32000, -32000, -32000 + 160, -32000 + 28};

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool contains(const Rect& r, Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

std::u16string ascii_lower(std::u16string s) {
    for (auto& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return s;
}

// "C:\Apps\Calc.EXE" -> "calc".
std::u16string program_key(const std::u16string& path) {
    auto slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    name = ascii_lower(name);
    if (name.size() > 4 && name.ends_with(u".exe"))
        name.resize(name.size() - 4);
    return name;
}

std::u16string image_name_of(const std::u16string& path) {
    auto slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (!ascii_lower(name).ends_with(u".exe"))
        name += u".exe";
    return name;
}

std::u16string registry_key_form(std::u16string key) {
    if (ascii_lower(key.substr(0, 5)) == u"hklm\\")
        key = u"HKEY_LOCAL_MACHINE\\" + key.substr(5);
    else if (ascii_lower(key.substr(0, 5)) == u"hkcu\\")
        key = u"HKEY_CURRENT_USER\\" + key.substr(5);
    return key;
}

int copy_text(const std::u16string& text, char16_t* buffer, int max_count) {
    if (buffer == nullptr || max_count <= 0)
        return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), max_count - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

struct MessageEntry {
    std::uint32_t code;
    const char16_t* text;
};

// The system's texts for the codes the simulated desktop produces.
constexpr MessageEntry kMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {1400, u"Invalid window handle.\r\n"},
    {0x80004001u, u"Not implemented\r\n"},
    {0x80004002u, u"No such interface supported\r\n"},
    {0x80004003u, u"Invalid pointer\r\n"},
    {0x80004005u, u"Unspecified error\r\n"},
    {0x80010106u, u"Cannot change thread mode after it is set.\r\n"},
    {0x80040154u, u"Class not registered\r\n"},
    {0x800401F0u, u"CoInitialize has not been called.\r\n"},
};

}  // namespace

struct SimDesktop::Window {
    Hwnd hwnd = 0;
    WindowSpec spec;
    Rect normal_rect;
    ShowState state = ShowState::Normal;
    bool visible = true;
    std::shared_ptr<SimElement> root;
    std::weak_ptr<SimElement> focus;
    Hwnd last_active_popup = 0;
    std::optional<Framebuffer> content;
    Dword thread_id = 0;
};

struct SimDesktop::Dc {
    enum class Kind { Screen, Window, Memory };
    Kind kind = Kind::Screen;
    Hwnd hwnd = 0;
    Hgdiobj selected = 0;
    Hgdiobj stock = 0;
};

struct SimDesktop::Bitmap {
    Framebuffer pixels;
    bool stock = false;
    Hdc selected_into = 0;
};

struct SimDesktop::Process {
    std::u16string image;
    ProcessOptions options;
    bool alive = true;
};

void DesktopLock::lock() {
    mutex_.lock();
    if (depth_++ == 0)
        since_ = std::chrono::steady_clock::now();
}

bool DesktopLock::try_lock() {
    if (!mutex_.try_lock())
        return false;
    if (depth_++ == 0)
        since_ = std::chrono::steady_clock::now();
    return true;
}

void DesktopLock::unlock() {
    if (--depth_ == 0)
        held_ns_ += (std::chrono::steady_clock::now() - since_).count();
    mutex_.unlock();
}

std::chrono::nanoseconds DesktopLock::held() const {
    return std::chrono::nanoseconds(held_ns_.load());
}

SimDesktop::SimDesktop(int screen_width, int screen_height)
    : screen_w_(screen_width), screen_h_(screen_height) {
    desktop_element_ = std::make_shared<SimElement>(
        ElementSpec{.name = u"Desktop 1", .class_name = u"#32769", .control_type = u"pane"});
    programs_[u"reg"] = [this](const std::vector<std::u16string>& argv) { return run_reg(argv); };
    folders_[KnownFolder::RoamingAppData] = u"C:\\Users\\sim\\AppData\\Roaming";
    folders_[KnownFolder::LocalAppData] = u"C:\\Users\\sim\\AppData\\Local";
    folders_[KnownFolder::Downloads] = u"C:\\Users\\sim\\Downloads";
}

SimDesktop::~SimDesktop() {
    release_input();
    for (auto& [h, w] : windows_)
        w->root->detach();
}

// ---- scene ----

Dword SimDesktop::add_process(std::u16string image_name, ProcessOptions options) {
    std::lock_guard lock(mutex_);
    const Dword pid = next_pid_;
    next_pid_ += 4;
    processes_[pid] = std::make_unique<Process>(Process{std::move(image_name), options, true});
    return pid;
}

void SimDesktop::end_process(Dword process_id) {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(process_id);
    if (it == processes_.end())
        return;
    it->second->alive = false;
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
        w->root->name = title;
        w->spec.title = std::move(title);
    }
}

void SimDesktop::set_window_rect(Hwnd hwnd, Rect rect) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(hwnd)) {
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

void SimDesktop::register_program(std::u16string name, Program program) {
    std::lock_guard lock(mutex_);
    programs_[program_key(name)] = std::move(program);
}

void SimDesktop::set_registry_value(std::u16string key, std::u16string name, std::u16string value) {
    std::lock_guard lock(mutex_);
    registry_[{ascii_lower(registry_key_form(std::move(key))), ascii_lower(std::move(name))}] =
        std::move(value);
}

void SimDesktop::remove_registry_value(const std::u16string& key, const std::u16string& name) {
    std::lock_guard lock(mutex_);
    registry_.erase({ascii_lower(registry_key_form(key)), ascii_lower(name)});
}

void SimDesktop::set_known_folder(KnownFolder folder, std::u16string path) {
    std::lock_guard lock(mutex_);
    folders_[folder] = std::move(path);
}

std::vector<LaunchRecord> SimDesktop::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

std::vector<InputRecord> SimDesktop::input_log() const {
    std::lock_guard lock(mutex_);
    return {input_log_.begin(), input_log_.end()};
}

std::vector<Input> SimDesktop::raw_input_log() const {
    std::lock_guard lock(mutex_);
    return {raw_input_log_.begin(), raw_input_log_.end()};
}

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

void SimDesktop::schedule(std::chrono::nanoseconds when, std::function<void(SimDesktop&)> action) {
    std::lock_guard lock(mutex_);
    scheduled_.push_back(Scheduled{when, std::move(action)});
}

void SimDesktop::pump() {
    std::lock_guard lock(mutex_);
    if (pumping_ || scheduled_.empty())
        return;
    pumping_ = true;
    const auto now = base::clock().now();
    while (true) {
        auto it = std::min_element(scheduled_.begin(), scheduled_.end(),
                                   [](const auto& a, const auto& b) { return a.when < b.when; });
        if (it == scheduled_.end() || it->when > now)
            break;
        auto action = std::move(it->action);
        scheduled_.erase(it);
        action(*this);
    }
    pumping_ = false;
}

std::optional<Fault> SimDesktop::fault(Call call, Hwnd window, const SimElement* element) {
    auto f = faults_.fire(call, window, element);
    if (f) {
        t_last_error = f->code;
        if (f->description)
            t_error_info = *f->description;
    }
    return f;
}

// ---- geometry ----

SimDesktop::Window* SimDesktop::find(Hwnd hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

const SimDesktop::Window* SimDesktop::find(Hwnd hwnd) const {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

Rect SimDesktop::current_rect(const Window& w) const {
    switch (w.state) {
        case ShowState::Minimized:
            return kIconicRect;
        case ShowState::Maximized:
            // The invisible resize borders stick out of the screen by 8 pixels.
            return Rect{-8, -8, clamp32(std::int64_t{screen_w_} + 8),
                        clamp32(std::int64_t{screen_h_} + 8)};
        case ShowState::Normal:
            break;
    }
    return w.normal_rect;
}

Rect SimDesktop::client_rect_of(const Window& w) const {
    if (w.state == ShowState::Minimized)
        return Rect{};
    const Rect r = current_rect(w);
    const std::int64_t width =
        std::int64_t{r.right} - r.left - w.spec.frame.left - w.spec.frame.right;
    const std::int64_t height =
        std::int64_t{r.bottom} - r.top - w.spec.frame.top - w.spec.frame.bottom;
    return Rect{0, 0, clamp32(std::max<std::int64_t>(width, 0)),
                clamp32(std::max<std::int64_t>(height, 0))};
}

Point SimDesktop::client_origin(const Window& w) const {
    const Rect r = current_rect(w);
    return Point{clamp32(std::int64_t{r.left} + w.spec.frame.left),
                 clamp32(std::int64_t{r.top} + w.spec.frame.top)};
}

Rect SimDesktop::screen_bounds(const SimElement& e) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(e.window());
    if (!w)
        return e.bounds;
    const Rect r = current_rect(*w);
    if (e.parent() == nullptr)
        return r;
    return Rect{clamp32(std::int64_t{r.left} + e.bounds.left),
                clamp32(std::int64_t{r.top} + e.bounds.top),
                clamp32(std::int64_t{r.left} + e.bounds.right),
                clamp32(std::int64_t{r.top} + e.bounds.bottom)};
}

bool SimDesktop::effectively_offscreen(const SimElement& e) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(e.window());
    if (w && (!w->visible || w->state == ShowState::Minimized))
        return true;
    for (const SimElement* p = &e; p != nullptr; p = p->parent()) {
        if (p->offscreen)
            return true;
    }
    return false;
}

int SimDesktop::process_of(const SimElement& e) const {
    std::lock_guard lock(mutex_);
    if (e.process_id)
        return *e.process_id;
    const Window* w = find(e.window());
    return w ? static_cast<int>(w->spec.process_id) : 0;
}

std::shared_ptr<SimElement> SimDesktop::element_at(Point screen, Hwnd* window) const {
    std::lock_guard lock(mutex_);
    for (Hwnd h : z_) {
        const Window* w = find(h);
        if (!w || !w->visible || w->state == ShowState::Minimized)
            continue;
        if (!contains(current_rect(*w), screen))
            continue;
        if (window)
            *window = h;
        std::shared_ptr<SimElement> hit = w->root;
        // Later children are drawn over earlier ones, so they are hit first.
        while (true) {
            std::shared_ptr<SimElement> next;
            const auto& kids = hit->children();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                if ((*it)->offscreen)
                    continue;
                if (contains(screen_bounds(**it), screen)) {
                    next = *it;
                    break;
                }
            }
            if (!next)
                break;
            hit = next;
        }
        return hit;
    }
    if (window)
        *window = 0;
    return nullptr;
}

// ---- activation ----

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
    for (auto o = owned.rbegin(); o != owned.rend(); ++o) {
        z_.erase(std::remove(z_.begin(), z_.end(), *o), z_.end());
        z_.insert(z_.begin(), *o);
    }
    keep_topmost_first();
}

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

// ---- input ----

Point SimDesktop::pointer_from_absolute(std::int32_t dx, std::int32_t dy) const {
    // The normalised 0..65535 range spans the primary screen; the pointer stays on the screen.
    auto map = [](std::int32_t v, int size) {
        if (size <= 0)
            return 0;
        const std::int64_t px = (std::int64_t{v} * size + 32767) / 65535;
        return static_cast<int>(std::clamp<std::int64_t>(px, 0, size - 1));
    };
    return Point{map(dx, screen_w_), map(dy, screen_h_)};
}

void SimDesktop::deliver_mouse(MouseEvent ev) {
    Hwnd hwnd = 0;
    auto target = element_at(ev.screen, &hwnd);
    if (!target)
        return;
    if (ev.kind == MouseEvent::Kind::Down) {
        if (Hwnd popup = enabled_modal_popup(hwnd)) {
            set_foreground(popup);
            return;
        }
        const Window* hit = find(hwnd);
        if (!hit || !hit->spec.no_activate) {
            set_foreground(hwnd);
            if (target->enabled && target->focusable) {
                if (Window* w = find(hwnd))
                    w->focus = target;
            }
        }
    }
    if (enabled_modal_popup(hwnd))
        return;
    for (SimElement* e = target.get(); e != nullptr; e = e->parent()) {
        if (!e->enabled)
            return;
        if (e->on_mouse) {
            auto handler = e->on_mouse;
            handler(ev);
            return;
        }
    }
}

void SimDesktop::deliver_key(const KeyEvent& ev) {
    Window* w = find(foreground_);
    if (!w) {
        key_deliveries_.push_back({0, {}, {}, ev});
        return;
    }
    auto target = w->focus.lock();
    if (!target || target->window() != w->hwnd)
        target = w->root;
    for (SimElement* e = target.get(); e != nullptr; e = e->parent()) {
        if (!e->enabled)
            break;
        if (e->on_key) {
            key_deliveries_.push_back({w->hwnd, w->spec.title, e->automation_id, ev});
            auto handler = e->on_key;
            handler(ev);
            return;
        }
    }
    key_deliveries_.push_back({0, {}, {}, ev});
}

void SimDesktop::process_input(const Input& in) {
    raw_input_log_.push_back(in);
    if (in.type == input_type::Keyboard) {
        InputRecord rec;
        rec.kind = InputRecord::Kind::Key;
        rec.key_up = (in.ki.flags & key_flag::KeyUp) != 0;
        KeyEvent ev;
        ev.up = rec.key_up;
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
    if (f & mouse_flag::Move) {
        if (f & mouse_flag::Absolute) {
            pointer_ = pointer_from_absolute(in.mi.dx, in.mi.dy);
        } else {
            pointer_.x = std::clamp<int>(clamp32(std::int64_t{pointer_.x} + in.mi.dx), 0,
                                         std::max(screen_w_ - 1, 0));
            pointer_.y = std::clamp<int>(clamp32(std::int64_t{pointer_.y} + in.mi.dy), 0,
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
        events.push_back(MouseEvent{MouseEvent::Kind::Wheel, Button::Middle, pointer_, *rec.wheel});
    } else if (f & mouse_flag::HWheel) {
        // mouseData carries one delta; with both flags the vertical wheel takes it.
        rec.hwheel = static_cast<std::int32_t>(in.mi.mouse_data);
        events.push_back(
            MouseEvent{MouseEvent::Kind::HWheel, Button::Middle, pointer_, *rec.hwheel});
    }
    input_log_.push_back(rec);
    for (const auto& ev : events)
        deliver_mouse(ev);
}

// ---- rendering ----

void SimDesktop::paint_window(const Window& w, Framebuffer& fb, int ox, int oy) const {
    const Rect r = current_rect(w);
    const int width = clamp32(std::int64_t{r.right} - r.left);
    const int height = clamp32(std::int64_t{r.bottom} - r.top);
    // Everything the window draws stays inside its own rectangle.
    auto fill = [&](Rect local, Color c) {
        const Rect clipped{std::max(local.left, 0), std::max(local.top, 0),
                           std::min(local.right, width), std::min(local.bottom, height)};
        if (clipped.left >= clipped.right || clipped.top >= clipped.bottom)
            return;
        fb.fill_rect(
            Rect{clamp32(std::int64_t{clipped.left} + ox), clamp32(std::int64_t{clipped.top} + oy),
                 clamp32(std::int64_t{clipped.right} + ox),
                 clamp32(std::int64_t{clipped.bottom} + oy)},
            c);
    };
    fill(Rect{0, 0, width, height}, w.spec.background);
    if (w.content) {
        fb.copy_from(*w.content, 0, 0, ox, oy, std::min(w.content->width(), width),
                     std::min(w.content->height(), height));
        return;
    }
    fill(Rect{0, 0, width, w.spec.frame.top}, Color{200, 205, 215});
    // Elements with a fill, parents under children.
    std::vector<const SimElement*> stack;
    for (auto it = w.root->children().rbegin(); it != w.root->children().rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        const SimElement* e = stack.back();
        stack.pop_back();
        if (e->offscreen)
            continue;
        if (e->fill)
            fill(e->bounds, *e->fill);
        for (const auto& [mark, colour] : e->marks)
            fill(mark, colour);
        for (auto it = e->children().rbegin(); it != e->children().rend(); ++it)
            stack.push_back(it->get());
    }
}

Framebuffer SimDesktop::render_client(const Window& w) const {
    const Rect client = client_rect_of(w);
    Framebuffer fb(client.right, client.bottom);
    paint_window(w, fb, -w.spec.frame.left, -w.spec.frame.top);
    return fb;
}

void SimDesktop::compose_screen(Framebuffer& fb) const {
    if (fb.width() != screen_w_ || fb.height() != screen_h_)
        fb = Framebuffer(screen_w_, screen_h_);
    fb.fill_rect(Rect{0, 0, screen_w_, screen_h_}, desktop_color_);
    for (auto it = z_.rbegin(); it != z_.rend(); ++it) {
        const Window* w = find(*it);
        if (!w || !w->visible || w->state == ShowState::Minimized)
            continue;
        const Rect r = current_rect(*w);
        paint_window(*w, fb, r.left, r.top);
    }
}

// ---- facade: errors ----

Dword SimDesktop::get_last_error() {
    return t_last_error;
}

void SimDesktop::set_last_error(Dword code) {
    t_last_error = code;
}

std::u16string SimDesktop::format_message(Dword code) {
    for (const auto& m : kMessages) {
        if (m.code == code)
            return m.text;
    }
    // HRESULT_FROM_WIN32 codes carry the Win32 text.
    if ((code & 0xFFFF0000u) == 0x80070000u)
        return format_message(code & 0xFFFFu);
    return {};
}

std::optional<std::u16string> SimDesktop::get_error_info_description() {
    auto d = std::move(t_error_info);
    t_error_info.reset();
    return d;
}

// ---- facade: windows ----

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
    if (auto f = fault(Call::IsWindowVisible, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    const Window* w = find(hwnd);
    return w && w->visible ? 1 : 0;
}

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
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return static_cast<int>(f->value.value_or(0));
    }
    const Window* w = find(hwnd);
    if (!w) {
        t_last_error = win_error::InvalidWindowHandle;
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return 0;
    }
    return copy_text(w->spec.title, buffer, max_count);
}

int SimDesktop::get_class_name_w(Hwnd hwnd, char16_t* buffer, int max_count) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetClassNameW, hwnd))
        return static_cast<int>(f->value.value_or(0));
    const Window* w = find(hwnd);
    if (!w) {
        t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    return copy_text(w->spec.class_name, buffer, max_count);
}

Bool SimDesktop::get_client_rect(Hwnd hwnd, Rect& out) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetClientRect, hwnd))
        return 0;
    const Window* w = find(hwnd);
    if (!w) {
        t_last_error = win_error::InvalidWindowHandle;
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
        t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    out = current_rect(*w);
    return 1;
}

Dword SimDesktop::get_window_thread_process_id(Hwnd hwnd, Dword* process_id) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetWindowThreadProcessId, hwnd)) {
        if (process_id)
            *process_id = static_cast<Dword>(f->value.value_or(0));
        return 0;
    }
    const Window* w = find(hwnd);
    if (!w) {
        t_last_error = win_error::InvalidWindowHandle;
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
    if (w->last_active_popup != 0 && find(w->last_active_popup))
        return w->last_active_popup;
    return hwnd;
}

Bool SimDesktop::show_window(Hwnd hwnd, int command) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::ShowWindow, hwnd))
        return static_cast<Bool>(f->value.value_or(0));
    Window* w = find(hwnd);
    if (!w) {
        t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    const Bool was_visible = w->visible ? 1 : 0;
    switch (command) {
        case sw::Hide:
            w->visible = false;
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
        t_last_error = win_error::InvalidWindowHandle;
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

void SimDesktop::hold_input(std::size_t after) {
    std::lock_guard lock(hold_->mutex);
    hold_->armed = true;
    hold_->remaining = after;
    hold_->changed.notify_all();
}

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
    hold_->holding = false;
    hold_->changed.notify_all();
}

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
    if (auto f = fault(Call::SendInput))
        count = std::min<std::size_t>(count, static_cast<std::size_t>(f->value.value_or(0)));
    for (std::size_t i = 0; i < count; ++i)
        process_input(inputs[i]);
    return static_cast<Uint>(count);
}

// ---- facade: GDI ----

Hdc SimDesktop::get_dc(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetDC, hwnd))
        return 0;
    if (hwnd != 0 && !find(hwnd)) {
        t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    const Hdc h = next_handle_;
    next_handle_ += 0x10;
    dcs_[h] = std::make_unique<Dc>(Dc{hwnd == 0 ? Dc::Kind::Screen : Dc::Kind::Window, hwnd, 0, 0});
    return h;
}

int SimDesktop::release_dc(Hwnd hwnd, Hdc hdc) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::ReleaseDC, hwnd))
        return 0;
    auto it = dcs_.find(hdc);
    if (it == dcs_.end() || it->second->kind == Dc::Kind::Memory || it->second->hwnd != hwnd)
        return 0;
    dcs_.erase(it);
    return 1;
}

Hdc SimDesktop::create_compatible_dc(Hdc hdc) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CreateCompatibleDC))
        return 0;
    if (hdc != 0 && !dcs_.count(hdc)) {
        t_last_error = win_error::InvalidHandle;
        return 0;
    }
    const Hgdiobj stock = next_handle_;
    next_handle_ += 0x10;
    bitmaps_[stock] = std::make_unique<Bitmap>(Bitmap{Framebuffer(1, 1), true, 0});
    const Hdc h = next_handle_;
    next_handle_ += 0x10;
    bitmaps_[stock]->selected_into = h;
    dcs_[h] = std::make_unique<Dc>(Dc{Dc::Kind::Memory, 0, stock, stock});
    return h;
}

Hbitmap SimDesktop::create_compatible_bitmap(Hdc hdc, int width, int height) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CreateCompatibleBitmap))
        return 0;
    if (!dcs_.count(hdc)) {
        t_last_error = win_error::InvalidHandle;
        return 0;
    }
    if (width <= 0 || height <= 0) {
        t_last_error = win_error::InvalidParameter;
        return 0;
    }
    if (std::int64_t{width} * height > (std::int64_t{1} << 26)) {
        t_last_error = win_error::NotEnoughMemory;
        return 0;
    }
    const Hbitmap h = next_handle_;
    next_handle_ += 0x10;
    Framebuffer pixels;
    if (spare_pixels_.width() == width && spare_pixels_.height() == height) {
        pixels = std::move(spare_pixels_);
        std::fill(pixels.bytes().begin(), pixels.bytes().end(), std::uint8_t{0});
    } else {
        pixels = Framebuffer(width, height);
    }
    bitmaps_[h] = std::make_unique<Bitmap>(Bitmap{std::move(pixels), false, 0});
    return h;
}

Hgdiobj SimDesktop::select_object(Hdc hdc, Hgdiobj object) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::SelectObject))
        return 0;
    auto dc = dcs_.find(hdc);
    auto bm = bitmaps_.find(object);
    if (dc == dcs_.end() || bm == bitmaps_.end() || dc->second->kind != Dc::Kind::Memory)
        return 0;
    if (bm->second->selected_into != 0 && bm->second->selected_into != hdc)
        return 0;
    const Hgdiobj previous = dc->second->selected;
    if (auto prev = bitmaps_.find(previous); prev != bitmaps_.end())
        prev->second->selected_into = 0;
    bm->second->selected_into = hdc;
    dc->second->selected = object;
    return previous;
}

Bool SimDesktop::bit_blt(Hdc dest, int x, int y, int width, int height, Hdc source, int src_x,
                         int src_y, Dword) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::BitBlt))
        return 0;
    auto d = dcs_.find(dest);
    auto s = dcs_.find(source);
    if (d == dcs_.end() || s == dcs_.end()) {
        t_last_error = win_error::InvalidHandle;
        return 0;
    }
    auto target = bitmaps_.find(d->second->selected);
    if (target == bitmaps_.end())
        return 0;
    // The composed screen is kept between copies so that a capture costs no fresh pages.
    Framebuffer& from = blit_source_;
    switch (s->second->kind) {
        case Dc::Kind::Screen:
            compose_screen(from);
            break;
        case Dc::Kind::Window: {
            const Window* w = find(s->second->hwnd);
            if (!w) {
                t_last_error = win_error::InvalidWindowHandle;
                return 0;
            }
            from = render_client(*w);
            break;
        }
        case Dc::Kind::Memory: {
            auto src_bm = bitmaps_.find(s->second->selected);
            if (src_bm == bitmaps_.end())
                return 0;
            from = src_bm->second->pixels;
            break;
        }
    }
    target->second->pixels.copy_from(from, src_x, src_y, x, y, width, height);
    return 1;
}

int SimDesktop::get_di_bits(Hdc hdc, Hbitmap bitmap, Uint start, Uint lines, void* bits,
                            BitmapInfoHeader& info, Uint) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetDIBits))
        return 0;
    auto bm = bitmaps_.find(bitmap);
    if (!dcs_.count(hdc) || bm == bitmaps_.end()) {
        t_last_error = win_error::InvalidHandle;
        return 0;
    }
    if (info.size != sizeof(BitmapInfoHeader)) {
        t_last_error = win_error::InvalidParameter;
        return 0;
    }
    const Framebuffer& px = bm->second->pixels;
    if (bits == nullptr) {
        info.width = px.width();
        info.height = px.height();
        info.planes = 1;
        info.bit_count = 32;
        info.compression = BiRgb;
        return px.height();
    }
    if (info.bit_count != 32 || info.compression != BiRgb || info.width <= 0) {
        t_last_error = win_error::InvalidParameter;
        return 0;
    }
    const bool top_down = info.height < 0;
    const std::int64_t dib_h = std::abs(std::int64_t{info.height});
    const std::size_t stride = static_cast<std::size_t>(info.width) * 4;
    const int columns = std::min(info.width, px.width());
    auto* out = static_cast<std::uint8_t*>(bits);
    int copied = 0;
    for (Uint i = 0; i < lines; ++i) {
        const std::int64_t scan = std::int64_t{start} + i;
        if (scan >= dib_h)
            break;
        const std::int64_t row = top_down ? scan : dib_h - 1 - scan;
        if (row >= px.height())
            continue;
        std::memcpy(out + i * stride,
                    px.bytes().data() + static_cast<std::size_t>(row) * px.width() * 4,
                    static_cast<std::size_t>(columns) * 4);
        ++copied;
    }
    return copied;
}

Bool SimDesktop::delete_object(Hgdiobj object) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::DeleteObject))
        return 0;
    auto bm = bitmaps_.find(object);
    if (bm == bitmaps_.end())
        return 0;
    if (bm->second->stock)
        return 1;
    if (bm->second->selected_into != 0)
        return 0;
    spare_pixels_ = std::move(bm->second->pixels);
    bitmaps_.erase(bm);
    return 1;
}

Bool SimDesktop::delete_dc(Hdc hdc) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::DeleteDC))
        return 0;
    auto dc = dcs_.find(hdc);
    if (dc == dcs_.end() || dc->second->kind != Dc::Kind::Memory)
        return 0;
    if (auto sel = bitmaps_.find(dc->second->selected); sel != bitmaps_.end())
        sel->second->selected_into = 0;
    bitmaps_.erase(dc->second->stock);
    dcs_.erase(dc);
    return 1;
}

// ---- facade: processes ----

Handle SimDesktop::open_process(Dword, Bool, Dword process_id) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::OpenProcess))
        return 0;
    auto it = processes_.find(process_id);
    if (it == processes_.end() || !it->second->alive) {
        t_last_error = win_error::InvalidParameter;
        return 0;
    }
    if (!it->second->options.openable) {
        t_last_error = win_error::AccessDenied;
        return 0;
    }
    const Handle h = next_handle_;
    next_handle_ += 0x10;
    process_handles_[h] = process_id;
    return h;
}

Dword SimDesktop::k32_get_module_base_name_w(Handle process, char16_t* buffer, Dword size) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::K32GetModuleBaseNameW))
        return static_cast<Dword>(f->value.value_or(0));
    auto h = process_handles_.find(process);
    if (h == process_handles_.end()) {
        t_last_error = win_error::InvalidHandle;
        return 0;
    }
    auto p = processes_.find(h->second);
    if (p == processes_.end() || !p->second->options.name_readable) {
        t_last_error = win_error::AccessDenied;
        return 0;
    }
    return static_cast<Dword>(copy_text(p->second->image, buffer, static_cast<int>(size)));
}

Bool SimDesktop::close_handle(Handle handle) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CloseHandle))
        return 0;
    if (!process_handles_.erase(handle)) {
        t_last_error = win_error::InvalidHandle;
        return 0;
    }
    return 1;
}

Uint SimDesktop::get_system_directory_w(char16_t* buffer, Uint size) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::GetSystemDirectoryW))
        return static_cast<Uint>(f->value.value_or(0));
    if (buffer == nullptr || size <= system_directory_.size())
        return static_cast<Uint>(system_directory_.size() + 1);
    return static_cast<Uint>(copy_text(system_directory_, buffer, static_cast<int>(size)));
}

Dword SimDesktop::reg_get_string(RegistryRoot root, const std::u16string& key,
                                 const std::u16string& value, std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.clear();
    if (auto f = fault(Call::RegGetValueW))
        return f->code;
    const std::u16string hive =
        root == RegistryRoot::LocalMachine ? u"HKEY_LOCAL_MACHINE\\" : u"HKEY_CURRENT_USER\\";
    auto it = registry_.find({ascii_lower(hive + key), ascii_lower(value)});
    if (it == registry_.end())
        return win_error::FileNotFound;
    out = it->second;
    return win_error::Success;
}

Dword SimDesktop::search_path_w(const std::u16string& file, const std::u16string& extension,
                                std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.clear();
    if (fault(Call::SearchPathW))
        return 0;
    if (file.empty() || !find_program(file)) {
        t_last_error = win_error::FileNotFound;
        return 0;
    }
    const auto slash = file.find_last_of(u"\\/");
    const std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
    out = slash == std::u16string::npos ? system_directory_ + u"\\" + file : file;
    if (name.find(u'.') == std::u16string::npos)
        out += extension;
    return static_cast<Dword>(out.size());
}

void SimDesktop::set_drive_type(char16_t letter, Uint type) {
    std::lock_guard lock(mutex_);
    drive_types_[ascii_lower(std::u16string(1, letter)).front()] = type;
}

Uint SimDesktop::get_drive_type_w(const std::u16string& root) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetDriveTypeW))
        return drive_type::Unknown;
    if (root.size() < 2 || root[1] != u':')
        return drive_type::NoRootDir;
    auto it = drive_types_.find(ascii_lower(root.substr(0, 1)).front());
    return it == drive_types_.end() ? drive_type::NoRootDir : it->second;
}

std::optional<Program> SimDesktop::find_program(const std::u16string& path) const {
    auto it = programs_.find(program_key(path));
    if (it == programs_.end())
        return std::nullopt;
    return it->second;
}

std::u16string SimDesktop::program_of(const ProcessStart& start) const {
    if (start.application_name)
        return *start.application_name;
    auto argv = split_command_line(start.command_line);
    return argv.empty() ? std::u16string{} : argv.front();
}

Bool SimDesktop::create_process_w(const ProcessStart& start, ProcessInformation& out) {
    std::lock_guard lock(mutex_);
    pump();
    LaunchRecord rec{LaunchRecord::Via::CreateProcess,
                     start.application_name,
                     start.command_line,
                     {},
                     {},
                     0,
                     start.creation_flags,
                     false};
    if (fault(Call::CreateProcessW)) {
        launches_.push_back(rec);
        return 0;
    }
    const std::u16string program = program_of(start);
    auto found = find_program(program);
    if (!found) {
        launches_.push_back(rec);
        t_last_error = win_error::FileNotFound;
        return 0;
    }
    rec.started = true;
    launches_.push_back(rec);
    out.process_id = start_process(image_name_of(program));
    out.thread_id = out.process_id + 1;
    out.process = next_handle_;
    next_handle_ += 0x10;
    out.thread = next_handle_;
    next_handle_ += 0x10;
    process_handles_[out.process] = out.process_id;
    process_handles_[out.thread] = out.process_id;
    (*found)(split_command_line(start.command_line));
    return 1;
}

Bool SimDesktop::create_process_captured(const ProcessStart& start, std::string& standard_output,
                                         Dword& exit_code) {
    std::lock_guard lock(mutex_);
    pump();
    LaunchRecord rec{LaunchRecord::Via::CreateProcessCaptured,
                     start.application_name,
                     start.command_line,
                     {},
                     {},
                     0,
                     start.creation_flags,
                     false};
    if (fault(Call::CreateProcessCaptured)) {
        launches_.push_back(rec);
        return 0;
    }
    auto found = find_program(program_of(start));
    if (!found) {
        launches_.push_back(rec);
        t_last_error = win_error::FileNotFound;
        return 0;
    }
    rec.started = true;
    launches_.push_back(rec);
    ProgramResult result = (*found)(split_command_line(start.command_line));
    standard_output = std::move(result.standard_output);
    exit_code = result.exit_code;
    return 1;
}

std::intptr_t SimDesktop::shell_execute_w(Hwnd, const std::u16string& verb,
                                          const std::u16string& file,
                                          const std::u16string& parameters, int show) {
    std::lock_guard lock(mutex_);
    pump();
    LaunchRecord rec{
        LaunchRecord::Via::ShellExecute, std::nullopt, file, parameters, verb, show, 0, false};
    if (auto f = fault(Call::ShellExecuteW)) {
        launches_.push_back(rec);
        return static_cast<std::intptr_t>(f->value.value_or(2));
    }
    auto found = find_program(file);
    if (!found) {
        launches_.push_back(rec);
        return 2;  // SE_ERR_FNF
    }
    rec.started = true;
    launches_.push_back(rec);
    start_process(image_name_of(file));
    auto argv = split_command_line(u"x " + parameters);
    argv.front() = file;
    (*found)(argv);
    return 42;
}

Hresult SimDesktop::sh_get_known_folder_path(KnownFolder folder, std::u16string& out) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::SHGetKnownFolderPath))
        return make_hresult(f->code);
    auto it = folders_.find(folder);
    if (it == folders_.end())
        return hresult_from_win32(win_error::FileNotFound);
    out = it->second;
    return hr::Ok;
}

namespace {

constexpr std::string_view PROTECTED_TAG = "sim-dpapi:";

// The simulated user's scrambling: a byte stream from a fixed seed, so blobs survive a restart.
std::vector<std::uint8_t> scrambled(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    std::uint32_t state = 0x6b656c6du;
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(b ^ (state >> 24));
    }
    return out;
}

}  // namespace

Bool SimDesktop::crypt_protect_data(std::span<const std::uint8_t> data, const std::u16string&,
                                    Dword, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    if (fault(Call::CryptProtectData))
        return 0;
    out.assign(PROTECTED_TAG.begin(), PROTECTED_TAG.end());
    auto body = scrambled(data);
    out.insert(out.end(), body.begin(), body.end());
    return 1;
}

Bool SimDesktop::crypt_unprotect_data(std::span<const std::uint8_t> blob, Dword,
                                      std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    if (fault(Call::CryptUnprotectData))
        return 0;
    if (blob.size() < PROTECTED_TAG.size() ||
        !std::equal(PROTECTED_TAG.begin(), PROTECTED_TAG.end(), blob.begin())) {
        t_last_error = win_error::InvalidData;
        return 0;
    }
    out = scrambled(blob.subspan(PROTECTED_TAG.size()));
    return 1;
}

ProgramResult SimDesktop::run_reg(const std::vector<std::u16string>& argv) const {
    // reg query <key> /v <name>
    if (argv.size() != 5 || ascii_lower(argv[1]) != u"query" || ascii_lower(argv[3]) != u"/v")
        return ProgramResult{"", 1};
    const std::u16string key = registry_key_form(argv[2]);
    auto it = registry_.find({ascii_lower(key), ascii_lower(argv[4])});
    if (it == registry_.end())
        return ProgramResult{"", 1};
    std::u16string text =
        u"\r\n" + key + u"\r\n    " + argv[4] + u"    REG_SZ    " + it->second + u"\r\n\r\n";
    return ProgramResult{base::text::utf16_to_utf8(text), 0};
}

// ---- facade: COM ----

Hresult SimDesktop::co_initialize_ex(Dword coinit) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::CoInitializeEx))
        return make_hresult(f->code);
    const int mode = static_cast<int>(coinit & CoinitApartmentThreaded);
    auto [it, fresh] = com_threads_.emplace(std::this_thread::get_id(), mode);
    if (fresh)
        return hr::Ok;
    return it->second == mode ? hr::False : hr::ChangedMode;
}

Hresult SimDesktop::co_create_ui_automation(std::shared_ptr<UiaAutomation>& out) {
    std::lock_guard lock(mutex_);
    pump();
    out.reset();
    if (auto f = fault(Call::CoCreateInstance))
        return make_hresult(f->code);
    if (!com_threads_.count(std::this_thread::get_id()))
        return hr::NotInitialized;
    out = make_automation(*this);
    return hr::Ok;
}

}  // namespace kelm::platform::sim
