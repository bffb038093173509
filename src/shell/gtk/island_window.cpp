#include "shell/gtk/island_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "platform/linux/x11_window_manager.h"

namespace brimvale::shell::gtk {

namespace {

DisplayInfo display_info(GdkMonitor* m) {
    int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    auto rect = [s](const GdkRectangle& r) {
        return platform::PixelRect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                                   static_cast<std::uint32_t>(r.height * s)};
    };
    const char* model = gdk_monitor_get_model(m);
    return DisplayInfo{model ? model : "", rect(g), rect(w), static_cast<double>(s)};
}

// Main thread: the window's visible part, in device pixels.
void set_bounding_rectangles(GdkWindow* gdk, std::vector<XRectangle> rects) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    XShapeCombineRectangles(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
}

// Main thread: the X server's input focus is this window or inside it.
bool holds_x_focus(GdkWindow* gdk) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    const ::Window own = GDK_WINDOW_XID(gdk);
    const ::Window root = DefaultRootWindow(x);
    for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 16; ++depth) {
        if (focus == own) return true;
        ::Window r = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, focus, &r, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

}  // namespace

GtkIslandWindow::~GtkIslandWindow() {
    if (m_watching_clicks) gdk_window_remove_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
    // The pointer feed holds the surface, which goes with this object.
    if (view) {
        stop_surface_pointer(GTK_WIDGET(view));
        g_signal_handlers_disconnect_by_data(view, this);
    }
    if (widget) {
        g_signal_handlers_disconnect_by_data(widget, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(widget), this);
    }
}

Result<ScreenPoint, std::string> GtkIslandWindow::outer_position() const {
    return m_hop->call([this]() -> Result<ScreenPoint, std::string> {
        int scale = gtk_widget_get_scale_factor(widget);
        if (auto origin = surface ? surface->origin() : std::nullopt)
            return ScreenPoint{origin->first * scale, origin->second * scale};
        if (m_cut) {
            const auto [x, y] = box_origin();
            return ScreenPoint{x * scale, y * scale};
        }
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gdk) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gdk, &r);
            return ScreenPoint{r.x * scale, r.y * scale};
        }
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        return ScreenPoint{x * scale, y * scale};
    });
}

// Read from the geometry the window's events keep, so the click-through tick never waits for
// the main thread.
Result<ScreenPoint, std::string> GtkIslandWindow::inner_position() const {
    if (m_hop->closed()) return loop_closed<Result<ScreenPoint, std::string>>();
    std::lock_guard lock(m_geometry_mutex);
    if (!m_geometry.realized) return fail(std::string("window not realized"));
    return ScreenPoint{m_geometry.origin_x * m_geometry.scale, m_geometry.origin_y * m_geometry.scale};
}

Result<PixelSize, std::string> GtkIslandWindow::inner_size() const {
    if (m_hop->closed()) return loop_closed<Result<PixelSize, std::string>>();
    std::lock_guard lock(m_geometry_mutex);
    return PixelSize{static_cast<std::uint32_t>(std::max(0, m_geometry.width * m_geometry.scale)),
                     static_cast<std::uint32_t>(std::max(0, m_geometry.height * m_geometry.scale))};
}

Result<double, std::string> GtkIslandWindow::scale_factor() const {
    if (m_hop->closed()) return loop_closed<Result<double, std::string>>();
    std::lock_guard lock(m_geometry_mutex);
    return static_cast<double>(m_geometry.scale);
}

// Main thread: at creation and on every configure or scale change. A configure event gives its
// own size, which GTK has not taken in yet while the event is being handled.
void GtkIslandWindow::refresh_geometry(std::optional<std::pair<int, int>> configured_size) {
    Geometry g;
    g.scale = std::max(1, gtk_widget_get_scale_factor(widget));
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        g.realized = true;
        gdk_window_get_origin(gdk, &g.origin_x, &g.origin_y);
    }
    if (auto origin = surface ? surface->origin() : std::nullopt) std::tie(g.origin_x, g.origin_y) = *origin;
    if (configured_size) std::tie(g.width, g.height) = *configured_size;
    else gtk_window_get_size(GTK_WINDOW(widget), &g.width, &g.height);
    // Cut to the island, the window is the page's box as the page sees it, wherever the cut is.
    if (m_cut) {
        std::tie(g.origin_x, g.origin_y) = box_origin();
        g.width = m_cut->box_width();
        g.height = m_cut->box_height();
    }
    {
        std::lock_guard lock(m_geometry_mutex);
        if (m_geometry == g) return;
        m_geometry = g;
    }
    m_event_listeners.notify();
}

void GtkIslandWindow::watch_window_events(const std::shared_ptr<WakeSignal>& signal) const {
    m_event_listeners.add(signal);
}

void GtkIslandWindow::watch_geometry() {
    g_signal_connect(widget, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkIslandWindow*>(data);
                         const bool own = event->window == gtk_widget_get_window(self->widget);
                         if (own) self->follow_cut();
                         self->refresh_geometry(own ? std::optional(std::pair(event->width, event->height))
                                                    : std::nullopt);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         static_cast<GtkIslandWindow*>(data)->refresh_geometry();
                     }),
                     this);
    g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<GtkIslandWindow*>(data)->follow_cut();
                         static_cast<GtkIslandWindow*>(data)->refresh_geometry();
                         return FALSE;
                     }),
                     this);
    refresh_geometry();
}

// Main thread: the pointer entering, moving over or leaving the window, on the toplevel's own
// window or the page's, is told to the watchers. A pointer warped onto it makes no raw pointer
// event, only these.
void GtkIslandWindow::watch_pointer() {
    gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (GtkWidget* w : {widget, GTK_WIDGET(view)}) {
        g_signal_connect(w, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                             auto* self = static_cast<GtkIslandWindow*>(data);
                             const auto type = event->type;
                             if (type == GDK_ENTER_NOTIFY || type == GDK_MOTION_NOTIFY || type == GDK_LEAVE_NOTIFY)
                                 self->m_event_listeners.notify();
                             // A compositor that sends the window every click inside it, input shape
                             // or not (while it still takes the whole box, say), gives it clicks beside
                             // the open panel: each is a click outside, which closes it.
                             if (type == GDK_BUTTON_PRESS && self->m_expanded && self->input_follows_hit_areas &&
                                 GDK_IS_X11_WINDOW(event->any.window) && !self->pointer_on_island())
                                 self->deliver_blur();
                             return FALSE;
                         }),
                         this);
    }
}

Result<std::vector<DisplayInfo>, std::string> GtkIslandWindow::available_displays() const {
    return m_hop->call([this]() -> Result<std::vector<DisplayInfo>, std::string> {
        GdkDisplay* display = gtk_widget_get_display(widget);
        std::vector<DisplayInfo> out;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            out.push_back(display_info(gdk_display_get_monitor(display, i)));
        return out;
    });
}

Result<std::optional<DisplayInfo>, std::string> GtkIslandWindow::primary_display() const {
    return m_hop->call([this]() -> Result<std::optional<DisplayInfo>, std::string> {
        GdkDisplay* display = gtk_widget_get_display(widget);
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        // Wayland names no primary output; its first stands in.
        if (!m && surface && surface->first_monitor_is_primary()) m = gdk_display_get_monitor(display, 0);
        if (!m) return std::optional<DisplayInfo>{};
        return std::optional<DisplayInfo>(display_info(m));
    });
}

Result<void, std::string> GtkIslandWindow::set_position(ScreenPoint p) {
    return m_hop->call([this, p]() -> Result<void, std::string> {
        int scale = gtk_widget_get_scale_factor(widget);
        if (surface && surface->move(GTK_WINDOW(widget), p.x / scale, p.y / scale)) {
            refresh_geometry();
            return {};
        }
        if (m_cut) {
            m_box_origin = std::pair(p.x / scale, p.y / scale);
            apply_cut();
            refresh_geometry();
            return {};
        }
        gtk_window_move(GTK_WINDOW(widget), p.x / scale, p.y / scale);
        return {};
    });
}

Result<void, std::string> GtkIslandWindow::set_logical_size(double width, double height) {
    return m_hop->call([this, width, height]() -> Result<void, std::string> {
        int w = static_cast<int>(width + 0.5), h = static_cast<int>(height + 0.5);
        if (m_cut) {
            gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
            gtk_layout_set_size(GTK_LAYOUT(layout), static_cast<guint>(std::max(0, w)), static_cast<guint>(std::max(0, h)));
            if (m_cut->resize_box(w, h)) apply_cut();
            refresh_geometry();
            return {};
        }
        gtk_widget_set_size_request(widget, w, h);
        gtk_window_resize(GTK_WINDOW(widget), w, h);
        return {};
    });
}

Result<void, std::string> GtkIslandWindow::show() {
    return m_hop->call([this]() -> Result<void, std::string> {
        withdrawn = false;
        present();
        return {};
    });
}

// Unmapped, X window or layer surface alike; GTK keeps its place (the X window's position, the
// surface's anchors and margins) for the next map.
Result<void, std::string> GtkIslandWindow::hide() {
    return m_hop->call([this]() -> Result<void, std::string> {
        withdrawn = true;
        gtk_widget_hide(widget);
        return {};
    });
}

// Main thread.
void GtkIslandWindow::present() {
    // Until the page has drawn the island and published its outline, a window cut to the
    // island would show as one black rectangle: it is mapped cut to nothing, so the page
    // paints into it while none of it shows.
    if (!m_outlines && cut_to_outline()) set_bounding_rectangles(gtk_widget_get_window(widget), {});
    gtk_widget_show_all(widget);
    // Maps it again if something withdrew it, and brings it forward; never takes the focus.
    // Under XWayland the window manager keeps the dock above: a raise asked by a window
    // that is not in front only makes it ask for attention (mutter).
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        if (surface) gdk_window_show_unraised(gdk);
        else gdk_window_show(gdk);
    }
    apply_input_shape();
}

Result<void, std::string> GtkIslandWindow::set_ignore_cursor_events(bool ignore) {
    return m_hop->call([this, ignore]() -> Result<void, std::string> {
        ignore_cursor = ignore;
        apply_input_shape();
        return {};
    });
}

Result<void, std::string> GtkIslandWindow::set_visible_shape(const std::vector<platform::IslandOutline>& outlines) {
    if (!m_config.transparent) return {};
    return m_hop->call([this, outlines]() -> Result<void, std::string> {
        const MaskRect before = m_outlines ? outline_bounds(*m_outlines) : MaskRect{};
        // Kept: a compositor that stops later leaves the window to be cut to it.
        m_outlines = outlines;
        apply_shape();
        if (surface) repaint_uncovered(before, outline_bounds(outlines));
        if (m_cut && m_see_through && !covers(outline_bounds(outlines), before)) restart_view_frames();
        update_cut();
        return {};
    });
}

// Main thread: a layer surface painted in software shows what its earlier frames left where
// the page's repaint does not reach, so a shrink repaints (and damages) the old outline's box.
void GtkIslandWindow::repaint_uncovered(const MaskRect& before, const MaskRect& now) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || covers(now, before)) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const int left = before.x / scale - (before.x % scale < 0 ? 1 : 0) + m_view_offset.first;
    const int top = before.y / scale - (before.y % scale < 0 ? 1 : 0) + m_view_offset.second;
    const GdkRectangle logical{left, top, (before.x + before.width + scale - 1) / scale - left + 1,
                               (before.y + before.height + scale - 1) / scale - top + 1};
    gdk_window_invalidate_rect(gdk, &logical, TRUE);
}

// Main thread, a see-through window cut to the island: WebKit painting in software lays each frame
// over the one before, so what a shrinking island leaves stays in its frames where the page turned
// clear, and the repaint of the window does not reach it there. Resized, the view starts its frames
// from nothing: it is made a pixel taller for a moment, and given its size back.
void GtkIslandWindow::restart_view_frames() {
    if (m_view_restart) return;  // the size given back starts them again
    gtk_widget_set_size_request(GTK_WIDGET(view), m_cut->box_width(), m_cut->box_height() + 1);
    m_view_restart.reset(g_timeout_add(static_cast<guint>(kViewRestart.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkIslandWindow*>(data);
        self->m_view_restart.release();
        gtk_widget_set_size_request(GTK_WIDGET(self->view), self->m_cut->box_width(), self->m_cut->box_height());
        return G_SOURCE_REMOVE;
    }, this));
}

// Main thread: a compositor blends the see-through window; without one, the window is cut to
// the island's last outline.
void GtkIslandWindow::apply_shape() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !m_outlines) return;
    if (!cut_to_outline()) {
        // Set through XShape, so GDK knows of no shape to take away.
        XShapeCombineMask(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), ShapeBounding, 0,
                          0, None, ShapeSet);
        return;
    }
    // The outline is in device pixels, which are the X server's: the shape goes to X as
    // they are, where GDK's own region would round them to whole logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const int width = gdk_window_get_width(gdk) * scale, height = gdk_window_get_height(gdk) * scale;
    // Cut to the island, the outline is drawn where the page's box is in the window, and only the
    // window's own part of it is kept.
    const int dx = m_view_offset.first * scale, dy = m_view_offset.second * scale;
    const auto mask = m_cut ? outline_mask(*m_outlines, m_cut->box_width() * scale, m_cut->box_height() * scale)
                            : outline_mask(*m_outlines, width, height);
    std::vector<XRectangle> rects;
    rects.reserve(mask.size());
    for (const auto& r : mask) {
        const int left = std::max(0, r.x + dx), top = std::max(0, r.y + dy);
        const int right = std::min(width, r.x + dx + r.width), bottom = std::min(height, r.y + dy + r.height);
        if (right <= left || bottom <= top) continue;
        rects.push_back({static_cast<short>(left), static_cast<short>(top), static_cast<unsigned short>(right - left),
                         static_cast<unsigned short>(bottom - top)});
    }
    set_bounding_rectangles(gdk, rects);
}

// Main thread: a see-through window without a compositor to blend it is cut to the island.
bool GtkIslandWindow::cut_to_outline() const {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return m_config.transparent && gdk && GDK_IS_X11_WINDOW(gdk) && !m_see_through;
}

// Main thread: the window as the compositor allows it. See-through, it needs an RGBA visual and
// GL compositing, whose frames start from nothing (in software each frame is laid over the one
// before, so what a shrinking panel leaves stays on screen, on X11 and on a layer surface
// alike); cut to the island, it has the screen's own visual, black under the page, and paints
// in software, which holds no buffers for the whole window. A realized window keeps its visual:
// it is realized again, as a new X window. A Wayland surface is always composited: its look is
// set once, before it is realized.
void GtkIslandWindow::set_look(bool composited) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    const bool x11 = GDK_IS_X11_SCREEN(screen);
    if (!x11 && gtk_widget_get_realized(widget)) return;
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // A window cut to the island is resized with it, which WebKit's see-through frames do not
    // survive under mutter (they stop showing, or pile up where the page turned clear): it is cut
    // to the outline as well, as without a compositor. Under weston it stays see-through, painted
    // in software: its GL frames stay clear there once the window is resized.
    const bool cut_see_through = m_cut && surface && surface->cut_window_stays_see_through();
    const bool see_through = m_config.transparent && (composited || !x11) && rgba && (!m_cut || cut_see_through);
    if (gtk_widget_get_realized(widget) && see_through == m_see_through) return;
    m_see_through = see_through;
    GdkVisual* visual = see_through ? rgba : gdk_screen_get_system_visual(screen);
    const bool again = gtk_widget_get_realized(widget) && visual != gtk_widget_get_visual(widget);
    const bool shown = gtk_widget_get_visible(widget);
    int x = 0, y = 0;
    if (again) {
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        if (shown) catch_clicks_while_away();
        gtk_widget_hide(widget);
        gtk_widget_unrealize(widget);
    }
    gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, see_through);
    // A see-through window paints through GL, so no old frame stays behind where the page
    // turned clear. Without a GPU (a headless or remote session) that is Mesa's software GL.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     see_through && !cut_see_through
                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (m_config.transparent) {
        GdkRGBA background{0, 0, 0, see_through ? 0.0 : 1.0};
        webkit_web_view_set_background_color(view, &background);
    }
    if (again) {
        gtk_widget_realize(widget);
        gtk_window_move(GTK_WINDOW(widget), x, y);
        apply_shape();
        // The new X window takes the pointer everywhere until it is given its input shape.
        apply_input_shape();
        if (shown) present();
        refresh_geometry();
    } else {
        apply_shape();
    }
}

// Main thread, just before the shown window goes to be made anew: until the new one is on the
// screen, a click on the island lands on a catcher in its place, and reaches the page then. A
// window manager that never shows the new one leaves the catcher up no longer than the bound.
void GtkIslandWindow::catch_clicks_while_away() {
    if (!m_catcher) {
        m_catcher = ClickCatcher::cover(gtk_widget_get_window(widget), hit_areas());
        m_catcher_until = std::chrono::steady_clock::now() + kCatcherLimit;
    }
    if (!m_catcher || m_catcher_watch) return;
    m_catcher_watch.reset(g_timeout_add(static_cast<guint>(kCatcherCheck.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkIslandWindow*>(data);
        if (!self->hand_caught_clicks()) return G_SOURCE_CONTINUE;
        self->m_catcher_watch.release();
        return G_SOURCE_REMOVE;
    }, this));
}

// Main thread: once the new window is on the screen (its frame too, under a window manager), the
// catcher goes and the page is given what it caught; past the bound the clicks are dropped.
// True when the catcher has gone.
bool GtkIslandWindow::hand_caught_clicks() {
    if (!m_catcher || !widget) return true;
    if (std::chrono::steady_clock::now() > m_catcher_until) {
        m_catcher.reset();
        return true;
    }
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !gtk_widget_get_mapped(widget) || !GDK_IS_X11_WINDOW(gdk)) return false;
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    const bool got = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    if (!got || attributes.map_state != IsViewable) return false;
    ClickCatcher::hand_to(std::move(m_catcher), widget, GTK_WIDGET(view));
    return true;
}

// Main thread, as the window ends: a catcher still up goes with what it caught.
void GtkIslandWindow::stop_catching_clicks() {
    m_catcher_watch.reset();
    m_catcher.reset();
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

// Main thread: a compositor that starts or stops turns the island to the other look (X11 and
// XWayland only).
void GtkIslandWindow::watch_compositor() {
    if (!m_config.transparent || !GDK_IS_X11_SCREEN(gtk_widget_get_screen(widget))) return;
    g_signal_connect(gtk_widget_get_screen(widget), "composited-changed",
                     G_CALLBACK(+[](GdkScreen* screen, gpointer data) {
                         static_cast<GtkIslandWindow*>(data)->set_look(gdk_screen_is_composited(screen));
                     }),
                     this);
}

Result<void, std::string> GtkIslandWindow::set_input_region(const std::vector<platform::PixelRect>& rects) {
    if (!input_follows_hit_areas) return {};
    return m_hop->call([this, rects]() -> Result<void, std::string> {
        m_input_region = rects;
        apply_input_shape();
        update_cut();
        return {};
    });
}

Result<void, std::string> GtkIslandWindow::set_expanded(bool expanded) {
    return m_hop->call([this, expanded]() -> Result<void, std::string> {
        if (expanded && !m_expanded && keyboard_return) keyboard_return->panel_opened(GTK_WINDOW(widget));
        if (surface) surface->set_expanded(GTK_WINDOW(widget), expanded);
        if (!expanded && m_expanded && keyboard_return) keyboard_return->give_keyboard_back(GTK_WINDOW(widget));
        m_expanded = expanded;
        update_cut();
        watch_outside_clicks(expanded);
        return {};
    });
}

// Main thread: without a window manager the X server moves no focus on a click, and none
// moves that of an override-redirect window, so nothing tells the open panel of a click
// elsewhere: while it is open, the pointer's presses on the whole screen are heard, and one
// outside the island is the loss of focus it would have been.
void GtkIslandWindow::watch_outside_clicks(bool expanded) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const bool no_manager = !platform::window_manager_running(x);
    const bool watch = expanded && (no_manager || (surface && !surface->window_manager_moves_focus()));
    m_gives_focus_back = no_manager;
    if (watch == m_watching_clicks) return;
    int event = 0, error = 0;
    if (m_xi_opcode < 0 && !XQueryExtension(x, "XInputExtension", &m_xi_opcode, &event, &error)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (watch) XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    if (watch) gdk_window_add_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
    else gdk_window_remove_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
    m_watching_clicks = watch;
}

GdkFilterReturn GtkIslandWindow::on_raw_press(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkIslandWindow*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != GenericEvent || event->xcookie.extension != self->m_xi_opcode ||
        event->xcookie.evtype != XI_RawButtonPress)
        return GDK_FILTER_CONTINUE;
    if (!self->pointer_on_island()) {
        // The keys go back to the window under the pointer, as they did before the panel opened.
        // A window manager keeps the focus where it is.
        GdkWindow* gdk = gtk_widget_get_window(self->widget);
        if (self->m_gives_focus_back)
            XSetInputFocus(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), PointerRoot, RevertToPointerRoot,
                           CurrentTime);
        self->deliver_blur();
    }
    return GDK_FILTER_REMOVE;  // the toolkit has no use for raw events
}

// Main thread: the pointer is over the part of the window that takes it.
bool GtkIslandWindow::pointer_on_island() const {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(x, GDK_WINDOW_XID(gdk), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return false;
    if (win_x < 0 || win_y < 0 || win_x >= gdk_window_get_width(gdk) * gtk_widget_get_scale_factor(widget) ||
        win_y >= gdk_window_get_height(gdk) * gtk_widget_get_scale_factor(widget))
        return false;
    if (!input_follows_hit_areas) return true;
    // From the window's top left to the page's box's.
    win_x -= m_view_offset.first * gtk_widget_get_scale_factor(widget);
    win_y -= m_view_offset.second * gtk_widget_get_scale_factor(widget);
    return std::ranges::any_of(m_input_region, [&](const platform::PixelRect& r) {
        return win_x >= r.x && win_y >= r.y && win_x - r.x < static_cast<std::int64_t>(r.width) &&
               win_y - r.y < static_cast<std::int64_t>(r.height);
    });
}

void GtkIslandWindow::watch_leaving() {
    if (surface) surface->watch_leaving(GTK_WINDOW(widget), [this] { deliver_blur(); });
}

// Main thread: the page hears the window lose the focus.
void GtkIslandWindow::deliver_blur() {
    if (!view) return;
    static constexpr const char* kBlur = "window.dispatchEvent(new FocusEvent('blur'));";
    webkit_web_view_evaluate_javascript(view, kBlur, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Main thread: where the display server does the click-through, the window takes the pointer
// on the hit area alone (nothing until the page has published one).
void GtkIslandWindow::apply_input_region() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    cairo_region_t* region = cairo_region_create();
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

Result<void, std::string> GtkIslandWindow::set_focus() {
    return m_hop->call([this]() -> Result<void, std::string> {
        // Only a window the user can see is brought forward: a hidden or minimised island stays so.
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return {};
        if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return {};
        // On X11 without a window manager the window under the pointer reads as active: the
        // focus is taken for real, or it leaves with the pointer.
        if (GDK_IS_X11_WINDOW(gdk) ? holds_x_focus(gdk) : gtk_window_is_active(GTK_WINDOW(widget))) return {};
        // A layer surface takes the keyboard when clicked, never on its own request.
        if (surface && !surface->can_ask_for_focus()) return {};
        // With the time of the user's last event (the click that opened the panel): mutter logs a
        // request without one as a buggy client's.
        guint32 time = gtk_get_current_event_time();
        if (time == GDK_CURRENT_TIME && GDK_IS_X11_WINDOW(gdk)) {
            time = gdk_x11_display_get_user_time(gdk_window_get_display(gdk));
            if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gdk);
        }
        gtk_window_present_with_time(GTK_WINDOW(widget), time);
        return {};
    });
}

bool GtkIslandWindow::is_focused() const {
    return m_hop->call([this] { return gtk_window_is_active(GTK_WINDOW(widget)) != FALSE; });
}

bool GtkIslandWindow::is_visible() const {
    return m_hop->call([this] { return gtk_widget_get_visible(widget) != FALSE; });
}

// Main thread: hands one message to the page's bridge.
void GtkIslandWindow::deliver(const std::string& message) {
    if (!view) return;
    std::string script = "window.__brimvale && window.__brimvale.receive(" + message + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkIslandWindow::deliver_event(std::string message, DeliveryReportPtr report) {
    m_held.offer(std::move(message), std::move(report), [this](const std::string& text) {
        if (!view) return false;
        deliver(text);
        return true;
    });
}

void GtkIslandWindow::page_ready() {
    m_held.ready([this](const std::string& text) {
        if (!view) return false;
        deliver(text);
        return true;
    });
}

void GtkIslandWindow::page_gone() { m_held.gone(); }

void GtkIslandWindow::close_events() { m_held.close(); }

void GtkIslandWindow::cut_to_island() {
    m_cut.emplace(static_cast<int>(m_config.width), static_cast<int>(m_config.height));
    // The layout's scroll is clamped to its size: it is set again once the layout has its new one.
    g_signal_connect_after(layout, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                               static_cast<GtkIslandWindow*>(data)->place_view();
                           }),
                           this);
}

// Main thread: the layout scrolled to the page's box's place in the window.
void GtkIslandWindow::place_view() {
    GtkScrollable* scrollable = GTK_SCROLLABLE(layout);
    gtk_adjustment_set_value(gtk_scrollable_get_hadjustment(scrollable), -m_view_offset.first);
    gtk_adjustment_set_value(gtk_scrollable_get_vadjustment(scrollable), -m_view_offset.second);
}

// Main thread: where the page's box is on the desktop, logical pixels: where it was put, else where
// the window is now.
std::pair<int, int> GtkIslandWindow::box_origin() const {
    if (m_box_origin) return *m_box_origin;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    return {x + m_view_offset.first, y + m_view_offset.second};
}

// Main thread: what the island shows, its hit areas and its outlines with their fillets and the
// boxes it shows beside them, told to the cut; the window follows it at once or once it has settled.
void GtkIslandWindow::update_cut() {
    if (!m_cut) return;
    MaskRect shown = m_outlines ? outline_bounds(*m_outlines) : MaskRect{};
    for (const auto& r : m_input_region) {
        if (r.width == 0 || r.height == 0) continue;
        const MaskRect box{r.x, r.y, static_cast<int>(std::min<std::uint32_t>(r.width, 1u << 20)),
                           static_cast<int>(std::min<std::uint32_t>(r.height, 1u << 20))};
        if (shown.width <= 0 || shown.height <= 0) {
            shown = box;
            continue;
        }
        const int right = std::max(shown.x + shown.width, box.x + box.width);
        const int bottom = std::max(shown.y + shown.height, box.y + box.height);
        shown.x = std::min(shown.x, box.x);
        shown.y = std::min(shown.y, box.y);
        shown.width = right - shown.x;
        shown.height = bottom - shown.y;
    }
    // Device pixels to whole logical ones around them.
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    CutRect logical;
    if (shown.width > 0 && shown.height > 0) {
        const auto down = [scale](int v) { return v / scale - (v % scale < 0 ? 1 : 0); };
        const auto up = [scale](int v) { return v / scale + (v % scale > 0 ? 1 : 0); };
        logical = {down(shown.x), down(shown.y), up(shown.x + shown.width) - down(shown.x),
                   up(shown.y + shown.height) - down(shown.y)};
    }
    const auto update = m_cut->update(logical, m_expanded);
    if (update.cut) apply_cut();
    if (!update.changed) return;
    m_cut_settle.reset();
    if (!m_cut->unsettled()) return;
    m_cut_settle.reset(g_timeout_add(static_cast<guint>(kCutSettle.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkIslandWindow*>(data);
        self->m_cut_settle.release();
        if (self->m_cut->settle()) self->apply_cut();
        return G_SOURCE_REMOVE;
    }, this));
}

// Main thread: the window moved and sized to the cut in one request; the view follows once the
// window is there (follow_cut).
void GtkIslandWindow::apply_cut() {
    const CutRect cut = m_cut->now();
    const auto [x, y] = box_origin();
    m_box_origin = std::pair(x, y);
    gtk_widget_set_size_request(widget, cut.width, cut.height);
    gtk_window_resize(GTK_WINDOW(widget), cut.width, cut.height);
    gtk_window_move(GTK_WINDOW(widget), x + cut.x, y + cut.y);
}

// Main thread, as the window is configured or mapped: the view is moved so that the page's box stays
// where it is on the desktop, whatever part of it the window covers, and the shapes with it.
void GtkIslandWindow::follow_cut() {
    if (!m_cut) return;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const auto [box_x, box_y] = box_origin();
    const std::pair offset(box_x - x, box_y - y);
    const std::pair size(gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (offset == m_view_offset && size == m_cut_window_size) return;
    m_view_offset = offset;
    m_cut_window_size = size;
    place_view();
    // The shapes are kept to the window's own part of the box.
    apply_shape();
    apply_input_shape();
}

}  // namespace brimvale::shell::gtk
