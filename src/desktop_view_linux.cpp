#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/log/logger.hpp"
#include "capture/screenshot.hpp"
#include "desktop_view.hpp"
#include "platform/sim/demo.hpp"
#include "platform/sim/exact/exact_app.hpp"

namespace kelm {

namespace {

constexpr const char* LOG_TARGET = "kelm_lib::desktop_view";
// Often enough to watch a chart go in, rarely enough to cost little.
constexpr guint REDRAW_MS = 250;
// The main window's role, which the host gives each window from its label.
constexpr const char* MAIN_ROLE = "main";
constexpr int MAX_WIDTH = 960;
// Below this the bars of a reading are too small to make out: the view goes over the program.
constexpr int MIN_WIDTH = 480;
constexpr int GAP = 8;
// Clear of the progress overlay, which stands in the screen's top right corner.
constexpr int TOP = 16 + 96 + GAP;

struct View {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GdkPixbuf* screen = nullptr;  // the last capture, full size
    guint timer = 0;
    bool capture_failed = false;
    bool placed = false;
    bool beside = false;      // the screen has room for it beside the main window
    bool kept_above = false;  // over the main window while a chart is typed (no room beside)
    int x = 0, y = 0;         // where it stands when shown
};

GtkWindow* main_window() {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !found; l = l->next) {
        const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
        if (role && std::string_view(role) == MAIN_ROLE &&
            gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    }
    g_list_free(tops);
    return found;
}

// Once the main window is on screen (not before, so that the view never flashes up where it
// does not stay): the view beside it where the screen has room for both (the main window moved
// to the left edge when it stands in the way), shown from then on. Without that room it would
// cover the main window's controls: it is only placed over them, to be shown while a chart is
// typed.
void place(View& view) {
    GtkWindow* main = main_window();
    if (!main)
        return;
    GdkWindow* main_gdk = gtk_widget_get_window(GTK_WIDGET(main));
    GdkRectangle frame{}, area{};
    gdk_window_get_frame_extents(main_gdk, &frame);
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_window_get_display(main_gdk), main_gdk), &area);
    // The host holds the main window off the screen until its page has painted.
    if (frame.x + frame.width <= area.x || frame.y + frame.height <= area.y)
        return;
    const double aspect =
        view.screen ? double(gdk_pixbuf_get_height(view.screen)) / gdk_pixbuf_get_width(view.screen)
                    : 9.0 / 16;
    const int right_room = area.x + area.width - (frame.x + frame.width) - 2 * GAP;
    const int left_room = frame.x - area.x - 2 * GAP;
    const int all_room = area.width - frame.width - 2 * GAP;
    int width = std::min(MAX_WIDTH, std::max(right_room, left_room));
    int x = right_room >= left_room ? frame.x + frame.width + GAP : frame.x - GAP - width;
    if (width < MIN_WIDTH && all_room >= MIN_WIDTH) {
        gtk_window_move(main, area.x, frame.y);
        width = std::min(MAX_WIDTH, all_room);
        x = area.x + frame.width + GAP;
    }
    view.beside = width >= MIN_WIDTH;
    if (!view.beside) {
        width = std::min(MAX_WIDTH, area.width / 2);
        x = area.x + area.width - width - GAP;
    }
    gtk_window_set_default_size(GTK_WINDOW(view.window), width, static_cast<int>(width * aspect));
    view.x = x;
    view.y = area.y + TOP;
    gtk_window_move(GTK_WINDOW(view.window), view.x, view.y);
    if (view.beside)
        gtk_widget_show_all(view.window);
    view.placed = true;
}

// Without room beside the main window, the view is shown over it while EXACT's chart dialog is
// open, whatever window the run brings forward meanwhile, and taken away when it closes: the
// user's next clicks are on the main window.
void keep_over_during_fill(View& view) {
    const auto* exact = platform::sim::demo_exact();
    const bool filling = exact && exact->perio_dialog() != 0;
    if (view.beside || filling == view.kept_above)
        return;
    view.kept_above = filling;
    gtk_window_set_keep_above(GTK_WINDOW(view.window), filling);
    if (filling) {
        gtk_window_move(GTK_WINDOW(view.window), view.x, view.y);
        gtk_widget_show_all(view.window);
        gdk_window_raise(gtk_widget_get_window(view.window));
    } else {
        gtk_widget_hide(view.window);
    }
}

void free_pixels(guchar* pixels, gpointer) {
    delete[] pixels;
}

// The screen as a screenshot of the program sees it, through the same capture.
gboolean redraw(gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->placed) {
        place(*view);
        // Nothing is shown before the main window: a capture then would only take the main
        // thread from the program's start.
        if (!view->placed)
            return G_SOURCE_CONTINUE;
    } else {
        keep_over_during_fill(*view);
    }
    // A view not on screen is not drawn: its capture would cost the main thread for nothing.
    if (!gtk_widget_get_visible(view->window))
        return G_SOURCE_CONTINUE;
    auto shot = capture::screenshot::capture_screen();
    if (!shot.ok()) {
        if (!view->capture_failed)
            base::log::warn(LOG_TARGET, "The simulated desktop's screen could not be read: {}",
                            shot.error().to_string());
        view->capture_failed = true;
        return G_SOURCE_CONTINUE;
    }
    view->capture_failed = false;
    // An unchanged screen is not scaled and drawn again: that would cost the program's main
    // thread, which takes the user's input, several times a second for nothing.
    if (view->screen && gdk_pixbuf_get_width(view->screen) == static_cast<int>(shot->width) &&
        gdk_pixbuf_get_height(view->screen) == static_cast<int>(shot->height) &&
        std::equal(shot->pixels.begin(), shot->pixels.end(), gdk_pixbuf_get_pixels(view->screen)))
        return G_SOURCE_CONTINUE;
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
    // It shows what the run does; the keyboard stays with the program's window.
    gtk_window_set_focus_on_map(GTK_WINDOW(view->window), FALSE);
    view->area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(view->window), view->area);
    g_signal_connect(view->area, "draw", G_CALLBACK(draw), view);
    g_signal_connect(view->window, "destroy", G_CALLBACK(destroyed), view);
    redraw(view);
    view->timer = g_timeout_add(REDRAW_MS, redraw, view);
}

}  // namespace kelm
