#include "shell/gtk/stay_on_top.h"

#include <gdk/gdkx.h>

#include <cstddef>
#include <iterator>

#include <X11/Xlib.h>

namespace brimvale::shell::gtk {

namespace {

// How often a window just mapped is asked whether it is viewable yet, and for how long.
constexpr guint kViewableCheckMs = 10;
constexpr int kViewableChecks = 200;
// When the window is mapped once more after it is first viewable, each wait after the one before:
// weston takes the window in at a time nobody is told, later on a busy machine.
constexpr guint kRemapWaitsMs[] = {300, 1200, 2500};

bool viewable(GdkWindow* gdk) {
    XWindowAttributes attributes{};
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    const bool got = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), &attributes);
    gdk_x11_display_error_trap_pop_ignored(display);
    return got && attributes.map_state == IsViewable;
}

}  // namespace

StayOnTop::StayOnTop(GtkWidget* toplevel) : m_toplevel(toplevel) {
    g_signal_connect(toplevel, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<StayOnTop*>(data);
                         self->watch_root();
                         self->remap_once_viewable();
                         self->check_soon();
                         return FALSE;
                     }),
                     this);
    // The window may go first: nothing of this outlives it.
    g_signal_connect(toplevel, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<StayOnTop*>(data)->stop();
                     }),
                     this);
}

StayOnTop::~StayOnTop() { stop(); }

void StayOnTop::stop() {
    if (!m_toplevel) return;
    if (m_filtering) gdk_window_remove_filter(nullptr, &StayOnTop::on_root_event, this);
    m_filtering = false;
    if (m_check) g_source_remove(m_check);
    if (m_shown) g_source_remove(m_shown);
    if (m_remap) g_source_remove(m_remap);
    m_check = m_shown = m_remap = 0;
    g_signal_handlers_disconnect_by_data(m_toplevel, this);
    m_toplevel = nullptr;
}

// Main thread: the root's children moving, mapping or restacking are heard, added to what GDK
// asks of the root itself.
void StayOnTop::watch_root() {
    if (m_filtering) return;
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(m_toplevel));
    if (!GDK_IS_X11_WINDOW(root)) return;
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(nullptr, &StayOnTop::on_root_event, this);
    m_filtering = true;
}

GdkFilterReturn StayOnTop::on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<XEvent*>(native);
    auto* self = static_cast<StayOnTop*>(data);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(self->m_toplevel));
    if (event->xany.window != GDK_WINDOW_XID(root)) return GDK_FILTER_CONTINUE;
    if (event->type == ConfigureNotify || event->type == MapNotify || event->type == CirculateNotify)
        self->check_soon();
    return GDK_FILTER_CONTINUE;
}

// One check for the changes that come together.
void StayOnTop::check_soon() {
    if (m_check) return;
    m_check = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<StayOnTop*>(data);
            self->m_check = 0;
            self->raise_if_covered();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Main thread: the island is the top of the root's children, or is raised there.
void StayOnTop::raise_if_covered() {
    GdkWindow* gdk = gtk_widget_get_window(m_toplevel);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(m_toplevel)) return;
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    const ::Window own = GDK_WINDOW_XID(gdk);
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        // Bottom to top; a window that shows nothing (unmapped, or input only) covers nothing.
        bool covered = false;
        for (unsigned i = count; i-- > 0 && children[i] != own;) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput) {
                covered = true;
                break;
            }
        }
        if (children) XFree(children);
        if (covered) XRaiseWindow(x, own);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

// Main thread, as the window maps: once the X server has it viewable, it is mapped again soon.
void StayOnTop::remap_once_viewable() {
    if (m_shown) g_source_remove(m_shown);
    struct Wait {
        StayOnTop* self;
        int left;
    };
    m_shown = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kViewableCheckMs,
        [](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            GdkWindow* gdk = gtk_widget_get_window(wait->self->m_toplevel);
            const bool ready = gdk && GDK_IS_X11_WINDOW(gdk) && viewable(gdk);
            if (!ready && --wait->left > 0) return G_SOURCE_CONTINUE;
            wait->self->m_shown = 0;
            if (ready && wait->self->m_remapped != GDK_WINDOW_XID(gdk)) wait->self->remap_soon(GDK_WINDOW_XID(gdk));
            return G_SOURCE_REMOVE;
        },
        new Wait{this, kViewableChecks}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

// Main thread, for each X window: weston 10 shows nothing of an override-redirect window it took in
// as it first mapped, however often it is drawn, until the pointer passes over it; mapped once
// more after it has taken the window in, it is shown. The X server alone sees the window go and
// come back: no window manager is asked, and GTK keeps it as mapped. The open panel (the window
// then takes the focus) is left alone.
void StayOnTop::remap_soon(unsigned long xid) {
    m_remapped = xid;
    m_remaps = 0;
    remap_later();
}

void StayOnTop::remap_later() {
    if (m_remap) g_source_remove(m_remap);
    m_remap = 0;
    if (m_remaps >= std::size(kRemapWaitsMs)) return;
    m_remap = g_timeout_add(kRemapWaitsMs[m_remaps++], [](gpointer data) -> gboolean {
        auto* self = static_cast<StayOnTop*>(data);
        self->m_remap = 0;
        GdkWindow* gdk = gtk_widget_get_window(self->m_toplevel);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(self->m_toplevel) ||
            GDK_WINDOW_XID(gdk) != self->m_remapped)
            return G_SOURCE_REMOVE;
        if (!gtk_window_get_accept_focus(GTK_WINDOW(self->m_toplevel))) {
            Display* x = GDK_WINDOW_XDISPLAY(gdk);
            GdkDisplay* display = gdk_window_get_display(gdk);
            gdk_x11_display_error_trap_push(display);
            XUnmapWindow(x, GDK_WINDOW_XID(gdk));
            XMapRaised(x, GDK_WINDOW_XID(gdk));
            XFlush(x);
            gdk_x11_display_error_trap_pop_ignored(display);
        }
        self->remap_later();
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace brimvale::shell::gtk
