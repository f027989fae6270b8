// The simulated desktop's drawing: each window's pixels and the composed screen.
#include "platform/sim/desktop_shared.hpp"

#include <algorithm>

namespace kelm::platform::sim {

// ox and oy say where the window's top left corner falls in the framebuffer. Drawing is done in
// window coordinates and shifted at the end.
void SimDesktop::paint_window(const Window& w, Framebuffer& fb, int ox, int oy) const {
    const Rect r = current_rect(w);
    const int width = desktop_detail::clamp32(std::int64_t{r.right} - r.left);
    const int height = desktop_detail::clamp32(std::int64_t{r.bottom} - r.top);
    // Everything the window draws stays inside its own rectangle.
    auto fill = [&](Rect local, Color c) {
        const Rect clipped{std::max(local.left, 0), std::max(local.top, 0),
                           std::min(local.right, width), std::min(local.bottom, height)};
        if (clipped.left >= clipped.right || clipped.top >= clipped.bottom)
            return;
        fb.fill_rect(Rect{desktop_detail::clamp32(std::int64_t{clipped.left} + ox),
                          desktop_detail::clamp32(std::int64_t{clipped.top} + oy),
                          desktop_detail::clamp32(std::int64_t{clipped.right} + ox),
                          desktop_detail::clamp32(std::int64_t{clipped.bottom} + oy)},
                     c);
    };
    fill(Rect{0, 0, width, height}, w.spec.background);
    // Given content replaces the title strip and all elements. It is cut to the window's size, and
    // the background shows where it is smaller.
    if (w.content) {
        fb.copy_from(*w.content, 0, 0, ox, oy, std::min(w.content->width(), width),
                     std::min(w.content->height(), height));
        return;
    }
    fill(Rect{0, 0, width, w.spec.frame.top}, Color{200, 205, 215});
    // Elements with a fill, parents under children.
    std::vector<const SimElement*> stack;
    // Pushed in reverse so that the first child is popped first. Later siblings then paint over
    // earlier ones, the order element_at relies on.
    for (auto it = w.root->children().rbegin(); it != w.root->children().rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        const SimElement* e = stack.back();
        stack.pop_back();
        // Skipping here also skips the children, since they are never pushed.
        if (e->offscreen)
            continue;
        if (e->fill)
            fill(e->bounds, *e->fill);
        // Marks lie over the element's own fill but under its children.
        for (const auto& [mark, colour] : e->marks)
            fill(mark, colour);
        for (auto it = e->children().rbegin(); it != e->children().rend(); ++it)
            stack.push_back(it->get());
    }
}

Framebuffer SimDesktop::render_client(const Window& w) const {
    const Rect client = client_rect_of(w);
    Framebuffer fb(client.right, client.bottom);
    // The negative offset puts the client corner at 0, 0: with a frame of 8 and 31, window pixel
    // 8, 31 becomes 0, 0. A minimized window gives an empty framebuffer.
    paint_window(w, fb, -w.spec.frame.left, -w.spec.frame.top);
    return fb;
}

void SimDesktop::compose_screen(Framebuffer& fb) const {
    // A buffer of the right size is reused; the full fill below wipes the previous picture.
    if (fb.width() != screen_w_ || fb.height() != screen_h_)
        fb = Framebuffer(screen_w_, screen_h_);
    fb.fill_rect(Rect{0, 0, screen_w_, screen_h_}, desktop_color_);
    // The front of z_ is the topmost window, so painting runs from the back.
    for (auto it = z_.rbegin(); it != z_.rend(); ++it) {
        const Window* w = find(*it);
        // The same test as in element_at; keep both in step, or clicks would land on windows that
        // are not drawn.
        if (!w || !w->visible || w->state == ShowState::Minimized)
            continue;
        const Rect r = current_rect(*w);
        paint_window(*w, fb, r.left, r.top);
    }
}

}  // namespace kelm::platform::sim
