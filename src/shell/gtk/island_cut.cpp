// The island window cut to the island's part of the page's box (see window_cut.h): the window
// moved and sized to the cut, the view kept where the box is on the desktop.
#include <algorithm>
#include <cstdint>

#include "shell/gtk/island_window.h"

namespace brimvale::shell::gtk {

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
