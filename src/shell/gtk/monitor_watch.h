#pragma once
// The display's monitors watched: one added, removed, or changing its size, scale or work area
// is told once for the changes GDK reports together.
#include <functional>
#include <memory>
#include <utility>

#include "shell/gtk/main_hop.h"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkMonitor GdkMonitor;

namespace brimvale::shell::gtk {

// Main thread.
class MonitorWatch {
public:
    // `removed` hears a monitor that went, as it goes; `changed` hears the changes from the loop,
    // once for those it has posted together.
    MonitorWatch(std::shared_ptr<MainHop> hop, std::function<void(GdkMonitor*)> removed,
                 std::function<void()> changed)
        : m_hop(std::move(hop)), m_removed(std::move(removed)), m_changed(std::move(changed)) {}
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

    // The default display's monitors, and those added to it.
    void watch();
    // Lets go of the display and its monitors.
    void unwatch(GdkDisplay* display);
    // One notice for the changes GDK reports together.
    void post_change();

private:
    void watch_monitor(GdkMonitor* monitor);

    std::shared_ptr<MainHop> m_hop;
    std::function<void(GdkMonitor*)> m_removed;
    std::function<void()> m_changed;
    bool m_posted = false;
};

}  // namespace brimvale::shell::gtk
