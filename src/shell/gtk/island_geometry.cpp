// The island window's geometry: where it is and how large, kept for readers off the main thread,
// the displays it may sit on, and its moves and resizes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "shell/gtk/island_window.h"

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

}  // namespace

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

}  // namespace brimvale::shell::gtk
