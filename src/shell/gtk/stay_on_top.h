#pragma once
// An override-redirect island under XWayland, where no window manager keeps it above: weston
// raises the frame of every X11 window it activates to the top of XWayland's stack, and though it
// still draws the island above, XWayland then hands the island's clicks to that window. So the
// island is raised again, without taking the focus, whenever another window comes above it. And
// weston repaints nothing for a window it has just taken in, so it shows none of it until it
// repaints for something else: once the window is viewable, weston is made to repaint (by a few
// throwaway windows that show nothing).
#include <gtk/gtk.h>

#include <cstddef>
#include <deque>
#include <memory>

namespace brimvale::shell::gtk {

class SparkWindow;

class StayOnTop {
public:
    // Main thread, before `toplevel` is realized; it outlives this object. `weston`: the compositor
    // is weston, which is made to repaint once the window is viewable.
    StayOnTop(GtkWidget* toplevel, bool weston);
    ~StayOnTop();
    StayOnTop(const StayOnTop&) = delete;
    StayOnTop& operator=(const StayOnTop&) = delete;

private:
    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data);
    void stop();
    void spark();
    void end_sparks();
    void watch_root();
    void check_soon();
    void raise_if_covered();
    void repaint_once_viewable();
    void repaint_soon(unsigned long xid);
    void repaint_later();

    GtkWidget* m_toplevel;  // none once it has gone
    const bool m_weston;
    bool m_filtering = false;
    guint m_check = 0;   // the coalesced stacking check
    guint m_shown = 0;    // waiting for the window to be viewable after it maps
    guint m_repaint = 0;  // the next time weston is made to repaint
    unsigned long m_repainted = 0;  // the X window weston was made to repaint for
    std::size_t m_repaints = 0;     // how often so far
    std::deque<std::unique_ptr<SparkWindow>> m_sparks;  // throwaway windows while they are mapped
    std::deque<guint> m_spark_ends;                      // when each goes, in the same order
};

}  // namespace brimvale::shell::gtk
