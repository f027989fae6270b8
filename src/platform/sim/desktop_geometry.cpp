// The simulated desktop's geometry: window rectangles, client areas and what lies under a point.
#include "platform/sim/desktop_shared.hpp"

#include <algorithm>

namespace kelm::platform::sim {

namespace {

// A fixed 160 by 28 rectangle far off screen, which current_rect gives for a minimized window
// whatever its normal_rect says.
constexpr Rect kIconicRect{-32000, -32000, -32000 + 160, -32000 + 28};

// The right and bottom edges are excluded, so two rectangles that share an edge never both claim a
// point, and an empty one contains nothing.
bool contains(const Rect& r, Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

// The pointer is borrowed from windows_ and lasts only as long as the entry does. An unknown
// handle gives null. No lock is taken here; callers such as screen_bounds take mutex_ first.
SimDesktop::Window* SimDesktop::find(Hwnd hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

const SimDesktop::Window* SimDesktop::find(Hwnd hwnd) const {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Derived from the state on each call. On a 1920 by 1080 screen a maximized window is -8, -8,
// 1928, 1088, so 1936 by 1096; normal_rect is not touched.
Rect SimDesktop::current_rect(const Window& w) const {
    switch (w.state) {
        case ShowState::Minimized:
            return kIconicRect;
        case ShowState::Maximized:
            // The invisible resize borders stick out of the screen by 8 pixels.
            return Rect{-8, -8, desktop_detail::clamp32(std::int64_t{screen_w_} + 8),
                        desktop_detail::clamp32(std::int64_t{screen_h_} + 8)};
        case ShowState::Normal:
            break;
    }
    return w.normal_rect;
}

// The size is the window less its frame, with the origin at 0, 0. A frame larger than the window
// gives zero, not a negative size.
Rect SimDesktop::client_rect_of(const Window& w) const {
    if (w.state == ShowState::Minimized)
        return Rect{};
    const Rect r = current_rect(w);
    const std::int64_t width =
        std::int64_t{r.right} - r.left - w.spec.frame.left - w.spec.frame.right;
    const std::int64_t height =
        std::int64_t{r.bottom} - r.top - w.spec.frame.top - w.spec.frame.bottom;
    return Rect{0, 0, desktop_detail::clamp32(std::max<std::int64_t>(width, 0)),
                desktop_detail::clamp32(std::max<std::int64_t>(height, 0))};
}

Point SimDesktop::client_origin(const Window& w) const {
    const Rect r = current_rect(w);
    return Point{desktop_detail::clamp32(std::int64_t{r.left} + w.spec.frame.left),
                 desktop_detail::clamp32(std::int64_t{r.top} + w.spec.frame.top)};
}

// Element bounds count from the window's top left corner, not from the parent, so one addition is
// enough. With the window at 100, 50, an element at 10, 40 lands at 110, 90.
Rect SimDesktop::screen_bounds(const SimElement& e) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(e.window());
    if (!w)
        return e.bounds;
    const Rect r = current_rect(*w);
    // The root stands for the whole window, so its own bounds are ignored.
    if (e.parent() == nullptr)
        return r;
    return Rect{desktop_detail::clamp32(std::int64_t{r.left} + e.bounds.left),
                desktop_detail::clamp32(std::int64_t{r.top} + e.bounds.top),
                desktop_detail::clamp32(std::int64_t{r.left} + e.bounds.right),
                desktop_detail::clamp32(std::int64_t{r.top} + e.bounds.bottom)};
}

bool SimDesktop::effectively_offscreen(const SimElement& e) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(e.window());
    if (w && (!w->visible || w->state == ShowState::Minimized))
        return true;
    // The walk starts at the element itself; one flagged ancestor hides its whole subtree.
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

// Walks z_ from the topmost window down and stops at the first that holds the point.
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
                // screen_bounds locks mutex_ again while it is held here, so the mutex has to be
                // recursive.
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

}  // namespace kelm::platform::sim
