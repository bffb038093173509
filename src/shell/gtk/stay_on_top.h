#pragma once
// An override-redirect island under XWayland, where no window manager keeps it above: weston
// raises the frame of every X11 window it activates to the top of XWayland's stack, and though it
// still draws the island above, XWayland then hands the island's clicks to that window. So the
// island is raised again, without taking the focus, whenever another window comes above it. And
// weston shows nothing of a window it took in as it first mapped until the pointer passes over it:
// once the window is viewable it is mapped once more, soon after.
#include <gtk/gtk.h>

#include <cstddef>

namespace brimvale::shell::gtk {

class StayOnTop {
public:
    // Main thread, before `toplevel` is realized; it outlives this object.
    explicit StayOnTop(GtkWidget* toplevel);
    ~StayOnTop();
    StayOnTop(const StayOnTop&) = delete;
    StayOnTop& operator=(const StayOnTop&) = delete;

private:
    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data);
    void stop();
    void watch_root();
    void check_soon();
    void raise_if_covered();
    void remap_once_viewable();
    void remap_soon(unsigned long xid);
    void remap_later();

    GtkWidget* m_toplevel;  // none once it has gone
    bool m_filtering = false;
    guint m_check = 0;   // the coalesced stacking check
    guint m_shown = 0;   // waiting for the window to be viewable after it maps
    guint m_remap = 0;   // mapping it once more
    unsigned long m_remapped = 0;  // the X window mapped again after it was first viewable
    std::size_t m_remaps = 0;      // how often so far
};

}  // namespace brimvale::shell::gtk
