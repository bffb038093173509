// The island window's look: see-through where a compositor blends it, else cut to the island's
// outline through the X shape; made anew as the compositor comes or goes.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

#include "shell/gtk/island_window.h"

namespace brimvale::shell::gtk {

namespace {

// Main thread: the window's visible part, in device pixels.
void set_bounding_rectangles(GdkWindow* gdk, std::vector<XRectangle> rects) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    XShapeCombineRectangles(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
}

}  // namespace

Result<void, std::string> GtkIslandWindow::set_visible_shape(const std::vector<platform::IslandOutline>& outlines) {
    if (!m_config.transparent) return {};
    return m_hop->call([this, outlines]() -> Result<void, std::string> {
        // Hidden with the panel open, the panel is closed: an outline larger than the closed
        // island is the panel's from before the page heard of the closing. The island's threads
        // sent it before they heard of the hiding, or the page's last frames came in late on a busy
        // machine; kept, it would have the window come back cut to the panel and showing it. Once
        // the closed island's own outline is taken with the window shown, anything larger is the
        // page's again (an answer shown in the pill).
        if (m_closed_by_hiding) {
            if (!fits_closed_island(outlines)) return {};
            if (!withdrawn) m_closed_by_hiding = false;
        }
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

// Main thread: the outline fits in the room of the largest collapsed pill (window_cut.h), that is,
// it is the closed island's.
bool GtkIslandWindow::fits_closed_island(const std::vector<platform::IslandOutline>& outlines) const {
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const MaskRect bounds = outline_bounds(outlines);
    return bounds.width <= WindowCut::kHoverWidth * scale && bounds.height <= WindowCut::kHoverHeight * scale;
}

// Main thread: the window shows nothing of itself.
void GtkIslandWindow::cut_to_nothing() { set_bounding_rectangles(gtk_widget_get_window(widget), {}); }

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

}  // namespace brimvale::shell::gtk
