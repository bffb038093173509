// Where the island window takes the pointer: its input shape (the hit areas, or all or nothing),
// and the pointer's crossings told to the watchers.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "shell/gtk/island_window.h"
#include "shell/gtk/x_window_tree.h"

namespace brimvale::shell::gtk {

// Main thread: the pointer entering, moving over or leaving the window, on the toplevel's own
// window or the page's, is told to the watchers. A pointer warped onto it makes no raw pointer
// event, only these.
void GtkIslandWindow::watch_pointer() {
    gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (GtkWidget* w : {widget, GTK_WIDGET(view)}) {
        g_signal_connect(w, "event", G_CALLBACK(+[](GtkWidget* on, GdkEvent* event, gpointer data) -> gboolean {
                             auto* self = static_cast<GtkIslandWindow*>(data);
                             const auto type = event->type;
                             if (on == GTK_WIDGET(self->view)) self->place_on_page(event);
                             if (type == GDK_ENTER_NOTIFY || type == GDK_MOTION_NOTIFY || type == GDK_LEAVE_NOTIFY)
                                 self->m_event_listeners.notify();
                             // The keyboard the open panel asked for has come.
                             if (type == GDK_FOCUS_CHANGE && event->focus_change.in) self->m_keyboard_asked = false;
                             // A press the window itself was handed was on no other window, wherever
                             // it was beside the panel: the window manager focuses none for it (mutter
                             // keeps its focus on the dock), and the close gives the focus back.
                             const bool pressed_elsewhere = self->m_pressed_elsewhere;
                             if (type == GDK_BUTTON_PRESS && GDK_IS_X11_WINDOW(event->any.window))
                                 self->m_pressed_elsewhere = false;
                             // A compositor that sends the window every click inside it, input shape
                             // or not (while it still takes the whole box, say), gives it clicks beside
                             // the open panel: each is a click outside, which closes it. What is beside
                             // it the page says, from what it shows at that moment: the hit areas it
                             // last published lag behind a panel that is still growing, and a click in
                             // it taken for one outside would close it and have the click open it anew.
                             // Once the panel has started to close (the keyboard given back) a press is
                             // no longer the open panel's: told so, the page took a click on the pill
                             // during the closing motion for the panel's own, and it opened nothing.
                             if (type == GDK_BUTTON_PRESS && self->m_expanded && self->m_holds_keyboard &&
                                 self->input_follows_hit_areas &&
                                 (GDK_IS_X11_WINDOW(event->any.window) || self->m_box_unsettled))
                                 self->heard_press(on, event);
                             if (type == GDK_BUTTON_PRESS && GDK_IS_X11_WINDOW(event->any.window)) {
                                 self->ask_for_keyboard_again(event, pressed_elsewhere);
                                 self->heard_press_that_may_open(event);
                             }
                             return FALSE;
                         }),
                         this);
    }
    watch_outside_clicks(false);
}

// Main thread: a pointer event on the page's view of the cut window, placed on the page by where
// the X server saw it on the screen. The page's box stays where it is on the desktop while the
// window moves and grows around the island, and the view follows each move as it is heard, from
// where the window is by then. A press made before a move but handled after it (the window manager
// told of the new size first, the window already at its new place when asked) would be placed by
// GDK that move's distance off: a press on an opening panel's Clipboard tab reached Stats.
void GtkIslandWindow::place_on_page(GdkEvent* event) const {
    if (!m_cut || event->any.window != gtk_widget_get_window(GTK_WIDGET(view))) return;
    double *x = nullptr, *y = nullptr, root_x = 0, root_y = 0;
    switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            x = &event->button.x, y = &event->button.y, root_x = event->button.x_root, root_y = event->button.y_root;
            break;
        case GDK_MOTION_NOTIFY:
            x = &event->motion.x, y = &event->motion.y, root_x = event->motion.x_root, root_y = event->motion.y_root;
            break;
        case GDK_SCROLL:
            x = &event->scroll.x, y = &event->scroll.y, root_x = event->scroll.x_root, root_y = event->scroll.y_root;
            break;
        default: return;
    }
    const auto [box_x, box_y] = box_origin();
    *x = root_x - box_x;
    *y = root_y - box_y;
}

// Main thread, the panel open: a press on the window, heard on the page's view or on the toplevel
// around it. The page's own presses are counted as the page counts them: once each, and not those
// made while another button is held (no new press to the page).
void GtkIslandWindow::heard_press(GtkWidget* on, const GdkEvent* event) {
    GtkWidget* page = GTK_WIDGET(view);
    const bool on_page = gtk_get_event_widget(const_cast<GdkEvent*>(event)) == page;
    if (on != page && on_page) return;  // told already, as the page's view heard it
    constexpr guint kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                               GDK_BUTTON5_MASK;
    unsigned press = 0;
    if (on_page && (event->button.state & kButtons) == 0) press = ++m_presses_since_open;
    deliver_press_beside(event->button.x_root, event->button.y_root, press);
}

Result<void, std::string> GtkIslandWindow::set_ignore_cursor_events(bool ignore) {
    return m_hop->call([this, ignore]() -> Result<void, std::string> {
        ignore_cursor = ignore;
        apply_input_shape();
        return {};
    });
}

Result<void, std::string> GtkIslandWindow::set_input_region(const std::vector<platform::PixelRect>& rects) {
    if (!input_follows_hit_areas) return {};
    return m_hop->call([this, rects]() -> Result<void, std::string> {
        if (m_box_unsettled && rects != m_input_region) unsettle_box();
        m_input_region = rects;
        apply_input_shape();
        update_cut();
        return {};
    });
}

// Main thread: where the display server does the click-through, the window takes the pointer
// on the hit area alone (nothing until the page has published one).
void GtkIslandWindow::apply_input_region() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    cairo_region_t* region = cairo_region_create();
    // Cut to the island, the open panel's window takes every click inside it: the compositor hands
    // XWayland each click inside the window, which would give one outside the input shape to no
    // window at all, and the focus would stay. Beside the panel it closes it (deliver_press_beside).
    // So does a layer surface's until the box the page shows has settled (unsettle_box).
    if ((m_cut || m_box_unsettled) && m_expanded) {
        const cairo_rectangle_int_t own{0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
        cairo_region_union_rectangle(region, &own);
        gdk_window_input_shape_combine_region(gdk, region, 0, 0);
        cairo_region_destroy(region);
        if (m_box_unsettled) gdk_window_invalidate_rect(gdk, nullptr, FALSE);
        return;
    }
    for (const auto& r : m_input_region) {
        // Device pixels to logical ones, covering every device pixel of the rectangle.
        const int left = r.x / scale - (r.x % scale < 0 ? 1 : 0);
        const int top = r.y / scale - (r.y % scale < 0 ? 1 : 0);
        const std::int64_t right = (static_cast<std::int64_t>(r.x) + r.width + scale - 1) / scale;
        const std::int64_t bottom = (static_cast<std::int64_t>(r.y) + r.height + scale - 1) / scale;
        const cairo_rectangle_int_t logical{left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)};
        cairo_region_union_rectangle(region, &logical);
    }
    // Where the page's box is in the window, and no larger than the window.
    cairo_region_translate(region, m_view_offset.first, m_view_offset.second);
    if (m_cut) {
        const cairo_rectangle_int_t own{0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
        cairo_region_intersect_rectangle(region, &own);
    }
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
    // On Wayland the region is taken in with the surface's next frame: one is drawn now. The X
    // server takes it in at once.
    if (surface) gdk_window_invalidate_rect(gdk, nullptr, FALSE);
}

// Main thread, the panel open on a layer surface: its surface takes the whole box until the box the
// page publishes has settled (the wait starts again at each change), then the box alone.
void GtkIslandWindow::unsettle_box() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!surface || !input_follows_hit_areas || m_cut || !gdk || GDK_IS_X11_WINDOW(gdk)) return;
    m_box_unsettled = true;
    m_box_settle.reset(g_timeout_add(static_cast<guint>(kCutSettle.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkIslandWindow*>(data);
        self->m_box_settle.release();
        self->m_box_unsettled = false;
        self->apply_input_shape();
        return G_SOURCE_REMOVE;
    }, this));
}

// An empty input shape lets every click through to the windows beneath.
void GtkIslandWindow::apply_input_shape() {
    if (input_follows_hit_areas) return apply_input_region();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    if (ignore_cursor) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

// Main thread: where the window takes the pointer, device pixels from its top left.
std::vector<platform::PixelRect> GtkIslandWindow::hit_areas() const {
    if (input_follows_hit_areas) {
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        std::vector<platform::PixelRect> out = m_input_region;
        for (auto& r : out) {
            r.x += m_view_offset.first * scale;
            r.y += m_view_offset.second * scale;
        }
        return out;
    }
    if (ignore_cursor) return {};
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    return {{0, 0, static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_width(widget) * scale)),
             static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_height(widget) * scale))}};
}

// Main thread: the pointer is inside the window's box, at (win_x, win_y) from its top left.
bool GtkIslandWindow::pointer_in_box(int& win_x, int& win_y) const {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(x, GDK_WINDOW_XID(gdk), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return false;
    return win_x >= 0 && win_y >= 0 && win_x < gdk_window_get_width(gdk) * gtk_widget_get_scale_factor(widget) &&
           win_y < gdk_window_get_height(gdk) * gtk_widget_get_scale_factor(widget);
}

// Main thread: the pointer is over the part of the window that takes it.
bool GtkIslandWindow::pointer_on_island() const {
    int win_x = 0, win_y = 0;
    if (!pointer_in_box(win_x, win_y)) return false;
    if (!input_follows_hit_areas) return true;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    // Cut to the island, the window takes every press inside it while the panel is open, and the
    // page judges it (deliver_press_beside), but for where its bounding shape leaves it out (cut to
    // the outline): the X server gives a press there to no window of ours, and it is one outside.
    if (m_cut) {
        ::Window root = 0, top = 0;
        int root_x = 0, root_y = 0, at_x = 0, at_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(x, DefaultRootWindow(x), &root, &top, &root_x, &root_y, &at_x, &at_y, &mask)) return false;
        return top != None && x_window_inside(x, GDK_WINDOW_XID(gdk), top);
    }
    return in_hit_areas(win_x, win_y);
}

// Main thread: a point of the window (device pixels from its top left) lies in the hit areas the
// page last published.
bool GtkIslandWindow::in_hit_areas(int win_x, int win_y) const {
    // From the window's top left to the page's box's.
    win_x -= m_view_offset.first * gtk_widget_get_scale_factor(widget);
    win_y -= m_view_offset.second * gtk_widget_get_scale_factor(widget);
    return std::ranges::any_of(m_input_region, [&](const platform::PixelRect& r) {
        return win_x >= r.x && win_y >= r.y && win_x - r.x < static_cast<std::int64_t>(r.width) &&
               win_y - r.y < static_cast<std::int64_t>(r.height);
    });
}

}  // namespace brimvale::shell::gtk
