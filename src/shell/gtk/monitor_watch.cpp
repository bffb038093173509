#include "shell/gtk/monitor_watch.h"

#include <gdk/gdk.h>

namespace brimvale::shell::gtk {

void MonitorWatch::post_change() {
    if (m_posted) return;
    m_posted = true;
    m_hop->post(
        [this] {
            m_posted = false;
            m_changed();
        },
        G_PRIORITY_DEFAULT_IDLE);
}

// A monitor added, removed, or changing its size or scale: the app places the island anew.
void MonitorWatch::watch() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) watch_monitor(gdk_display_get_monitor(display, i));
    g_signal_connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor* monitor, gpointer data) {
                         auto* watch = static_cast<MonitorWatch*>(data);
                         watch->watch_monitor(monitor);
                         watch->post_change();
                     }),
                     this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(+[](GdkDisplay*, GdkMonitor* monitor, gpointer data) {
                         auto* watch = static_cast<MonitorWatch*>(data);
                         watch->m_removed(monitor);
                         watch->post_change();
                     }),
                     this);
}

void MonitorWatch::watch_monitor(GdkMonitor* monitor) {
    for (const char* change : {"notify::geometry", "notify::scale-factor", "notify::workarea"})
        g_signal_connect(monitor, change, G_CALLBACK(+[](GdkMonitor*, GParamSpec*, gpointer data) {
                             static_cast<MonitorWatch*>(data)->post_change();
                         }),
                         this);
}

void MonitorWatch::unwatch(GdkDisplay* display) {
    g_signal_handlers_disconnect_by_data(display, this);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
}

}  // namespace brimvale::shell::gtk
