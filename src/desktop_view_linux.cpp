#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "base/log/logger.hpp"
#include "capture/screenshot.hpp"
#include "desktop_view.hpp"
#include "platform/sim/demo.hpp"

namespace kelm {

namespace {

constexpr const char* LOG_TARGET = "kelm_lib::desktop_view";
// Often enough to watch a chart go in, rarely enough to cost little.
constexpr guint REDRAW_MS = 250;

struct View {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GdkPixbuf* screen = nullptr;  // the last capture, full size
    guint timer = 0;
    bool capture_failed = false;
};

void free_pixels(guchar* pixels, gpointer) {
    delete[] pixels;
}

// The screen as a screenshot of the program sees it, through the same capture.
gboolean redraw(gpointer data) {
    auto* view = static_cast<View*>(data);
    auto shot = capture::screenshot::capture_screen();
    if (!shot.ok()) {
        if (!view->capture_failed)
            base::log::warn(LOG_TARGET, "The simulated desktop's screen could not be read: {}",
                            shot.error().to_string());
        view->capture_failed = true;
        return G_SOURCE_CONTINUE;
    }
    view->capture_failed = false;
    auto* pixels = new guchar[shot->pixels.size()];
    std::copy(shot->pixels.begin(), shot->pixels.end(), pixels);
    if (view->screen)
        g_object_unref(view->screen);
    view->screen = gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(shot->width),
        static_cast<int>(shot->height), static_cast<int>(shot->width) * 4, free_pixels, nullptr);
    gtk_widget_queue_draw(view->area);
    return G_SOURCE_CONTINUE;
}

// The whole screen, scaled to fit the window, its shape kept.
gboolean draw(GtkWidget* area, cairo_t* cr, gpointer data) {
    auto* view = static_cast<View*>(data);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    cairo_paint(cr);
    if (!view->screen)
        return TRUE;
    const double w = gtk_widget_get_allocated_width(area);
    const double h = gtk_widget_get_allocated_height(area);
    const double sw = gdk_pixbuf_get_width(view->screen);
    const double sh = gdk_pixbuf_get_height(view->screen);
    const double scale = std::min(w / sw, h / sh);
    cairo_translate(cr, (w - sw * scale) / 2, (h - sh * scale) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, view->screen, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

void destroyed(GtkWidget*, gpointer data) {
    std::unique_ptr<View> view(static_cast<View*>(data));
    if (view->timer)
        g_source_remove(view->timer);
    if (view->screen)
        g_object_unref(view->screen);
}

}  // namespace

void show_desktop_view() {
    if (!platform::sim::demo_desktop())
        return;
    auto* view = new View;
    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(view->window), DESKTOP_VIEW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(view->window), 960, 540);
    // Beside the program's window rather than over it, where the window manager lets it.
    gtk_window_move(GTK_WINDOW(view->window), 0, 0);
    view->area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(view->window), view->area);
    g_signal_connect(view->area, "draw", G_CALLBACK(draw), view);
    g_signal_connect(view->window, "destroy", G_CALLBACK(destroyed), view);
    redraw(view);
    view->timer = g_timeout_add(REDRAW_MS, redraw, view);
    gtk_widget_show_all(view->window);
}

}  // namespace kelm
