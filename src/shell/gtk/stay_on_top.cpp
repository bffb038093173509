#include "shell/gtk/stay_on_top.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace brimvale::shell::gtk {

namespace {

// How often a window just mapped is asked whether it is viewable yet, and for how long.
constexpr guint kViewableCheckMs = 10;
constexpr int kViewableChecks = 200;
// When a throwaway window is mapped after the window is first viewable, each wait after the one
// before, and how long each stays: the waits are longer than the second XWayland keeps a window's
// surface after the window goes, and shorter than that second and a throwaway window's stay, so
// each is still there as the surface of the one before goes.
constexpr guint kRepaintWaitsMs[] = {300, 1300, 1300, 1300, 1300, 1300};
constexpr guint kSparkMs = 800;

bool viewable(GdkWindow* gdk) {
    XWindowAttributes attributes{};
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    const bool got = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), &attributes);
    gdk_x11_display_error_trap_pop_ignored(display);
    return got && attributes.map_state == IsViewable;
}

}  // namespace

// A see-through 1 x 1 override-redirect window at the middle of the top of `over`, beneath every
// other X window, that takes no click: it shows nothing, and goes with this object.
class SparkWindow {
public:
    static std::unique_ptr<SparkWindow> map(GdkWindow* over) {
        GdkScreen* screen = gdk_window_get_screen(over);
        GdkWindow* root = gdk_screen_get_root_window(screen);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (!GDK_IS_X11_WINDOW(root) || !rgba) return nullptr;
        GdkDisplay* display = gdk_window_get_display(root);
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int ox = 0, oy = 0;
        gdk_window_get_origin(over, &ox, &oy);
        const int scale = std::max(1, gdk_window_get_scale_factor(over));
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        gdk_x11_display_error_trap_push(display);
        attributes.colormap = XCreateColormap(x, GDK_WINDOW_XID(root), GDK_VISUAL_XVISUAL(rgba), AllocNone);
        const ::Window window = XCreateWindow(
            x, GDK_WINDOW_XID(root), (ox + gdk_window_get_width(over) / 2) * scale, oy * scale, 1, 1, 0,
            gdk_visual_get_depth(rgba), InputOutput, GDK_VISUAL_XVISUAL(rgba),
            CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
        XFreeColormap(x, attributes.colormap);
        XShapeCombineRectangles(x, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XLowerWindow(x, window);
        XMapWindow(x, window);
        XFlush(x);
        const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
        std::unique_ptr<SparkWindow> spark(new SparkWindow(display, window));
        if (failed) return nullptr;
        return spark;
    }
    ~SparkWindow() {
        if (!m_window) return;
        gdk_x11_display_error_trap_push(m_display);
        XDestroyWindow(GDK_DISPLAY_XDISPLAY(m_display), m_window);
        XFlush(GDK_DISPLAY_XDISPLAY(m_display));
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }
    SparkWindow(const SparkWindow&) = delete;
    SparkWindow& operator=(const SparkWindow&) = delete;

private:
    SparkWindow(GdkDisplay* display, unsigned long window) : m_display(display), m_window(window) {}
    GdkDisplay* m_display;
    unsigned long m_window;
};

StayOnTop::StayOnTop(GtkWidget* toplevel, bool weston) : m_toplevel(toplevel), m_weston(weston) {
    g_signal_connect(toplevel, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<StayOnTop*>(data);
                         self->watch_root();
                         if (self->m_weston) self->repaint_once_viewable();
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
    if (m_repaint) g_source_remove(m_repaint);
    m_check = m_shown = m_repaint = 0;
    end_sparks();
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

// Main thread, as the window maps: once the X server has it viewable, weston is made to repaint.
void StayOnTop::repaint_once_viewable() {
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
            if (ready) wait->self->repaint_soon(GDK_WINDOW_XID(gdk));
            return G_SOURCE_REMOVE;
        },
        new Wait{this, kViewableChecks}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

// Main thread, at each map: weston 10 schedules no repaint for an override-redirect window it has
// just taken in, however often the window is drawn, so it shows nothing of it until something else
// has it repaint (the pointer passing over, a window it had on the screen going); until then
// XWayland draws no more of the window either, waiting for that repaint. A window going that weston
// had not yet put on the screen only has weston put the windows it holds there, unpainted, and
// XWayland lets go of a window's surface a second after the window goes. So throwaway windows are
// mapped one after another, each still there as the one before it goes, so that weston has put it
// on the screen by the time it goes itself, and repaints then. Once the island shows, its own
// drawing has weston repaint. (Measured nested: the pill showed 2.8 to 3.3 s after the program
// started, at each of 20 starts in a row.)
void StayOnTop::repaint_soon(unsigned long xid) {
    m_repainted = xid;
    m_repaints = 0;
    repaint_later();
}

void StayOnTop::repaint_later() {
    if (m_repaint) g_source_remove(m_repaint);
    m_repaint = 0;
    if (m_repaints >= std::size(kRepaintWaitsMs)) return;
    m_repaint = g_timeout_add(kRepaintWaitsMs[m_repaints++], [](gpointer data) -> gboolean {
        auto* self = static_cast<StayOnTop*>(data);
        self->m_repaint = 0;
        GdkWindow* gdk = gtk_widget_get_window(self->m_toplevel);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(self->m_toplevel) ||
            GDK_WINDOW_XID(gdk) != self->m_repainted)
            return G_SOURCE_REMOVE;
        self->spark();
        self->repaint_later();
        return G_SOURCE_REMOVE;
    }, this);
}

// Main thread: a throwaway window is mapped, and goes after a moment.
void StayOnTop::spark() {
    GdkWindow* gdk = gtk_widget_get_window(m_toplevel);
    if (!gdk) return;
    auto spark = SparkWindow::map(gdk);
    if (!spark) return;
    m_sparks.push_back(std::move(spark));
    m_spark_ends.push_back(g_timeout_add(kSparkMs, [](gpointer data) -> gboolean {
        auto* self = static_cast<StayOnTop*>(data);
        self->m_spark_ends.pop_front();
        self->m_sparks.pop_front();
        return G_SOURCE_REMOVE;
    }, this));
}

void StayOnTop::end_sparks() {
    for (guint end : m_spark_ends) g_source_remove(end);
    m_spark_ends.clear();
    m_sparks.clear();
}

}  // namespace brimvale::shell::gtk
