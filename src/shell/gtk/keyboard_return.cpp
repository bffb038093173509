#include "shell/gtk/keyboard_return.h"

#include <gdk/gdkx.h>

#include <optional>

#include "platform/linux/x11_window_manager.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "shell/gtk/x_window_tree.h"

namespace brimvale::shell::gtk {

namespace {

// Main thread: X errors of the requests made while it lives are caught, never GDK's fatal ones. The
// windows it asks about are other programs', which may go at any moment.
class ErrorTrap {
public:
    explicit ErrorTrap(GdkDisplay* display) : m_display(display) { gdk_x11_display_error_trap_push(display); }
    ~ErrorTrap() { gdk_x11_display_error_trap_pop_ignored(m_display); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    GdkDisplay* m_display;
};

// Main thread: `xid` or one of the windows it sits in, up to the root, is one `is` picks. The windows
// climbed through are another program's, which may go meanwhile: their errors are trapped.
template <typename Pick>
bool climbs_to(Display* x, ::Window xid, Pick is) {
    const ::Window root = DefaultRootWindow(x);
    GdkDisplay* display = gdk_x11_lookup_xdisplay(x);
    std::optional<ErrorTrap> trap;
    if (display) trap.emplace(display);
    for (int depth = 0; xid != None && xid != PointerRoot && xid != root && depth < 16; ++depth) {
        if (is(xid)) return true;
        ::Window r = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, xid, &r, &parent, &children, &count)) return false;
        if (children) XFree(children);
        xid = parent;
    }
    return false;
}

// Main thread: the window the window manager names active; None if it names none.
::Window active_window(GdkDisplay* display) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window out = None;
    ErrorTrap trap(display);
    if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        out = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
}

// Main thread: `xid` is still a window on the screen (it may have gone since it was noted).
bool viewable(GdkDisplay* display, ::Window xid) {
    if (xid == None) return false;
    XWindowAttributes attributes{};
    ErrorTrap trap(display);
    const bool got = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), xid, &attributes);
    return got && attributes.map_state == IsViewable;
}

// Main thread: the window that has the X input focus (None, PointerRoot or a window).
::Window x_focus(GdkDisplay* display) {
    ::Window focus = None;
    int revert = 0;
    ErrorTrap trap(display);
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    return focus;
}

class X11KeyboardReturn final : public KeyboardReturn {
public:
    X11KeyboardReturn() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return;
        // The window manager names the island active at the click on the pill, before the panel
        // opens: the window it named before is kept as it changes.
        m_root = gdk_x11_window_foreign_new_for_display(display, DefaultRootWindow(GDK_DISPLAY_XDISPLAY(display)));
        if (!m_root) return;
        gdk_window_set_events(m_root, static_cast<GdkEventMask>(gdk_window_get_events(m_root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(m_root, &X11KeyboardReturn::on_root_event, this);
        m_last_other = other_active(display);
    }
    ~X11KeyboardReturn() override {
        if (!m_root) return;
        gdk_window_remove_filter(m_root, &X11KeyboardReturn::on_root_event, this);
        g_object_unref(m_root);
    }
    X11KeyboardReturn(const X11KeyboardReturn&) = delete;
    X11KeyboardReturn& operator=(const X11KeyboardReturn&) = delete;

    void panel_opened(GtkWindow* island) override {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(island));
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        GdkDisplay* display = gdk_window_get_display(gdk);
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        m_noted = None;
        if (window_manager_running(display)) {
            m_noted = other_active(display);
            return;
        }
        const ::Window focus = x_focus(display);
        if (focus != None && focus != PointerRoot && !gdk_x11_window_lookup_for_display(display, focus) &&
            !x_window_inside(x, focus, GDK_WINDOW_XID(gdk)))
            m_noted = focus;
    }

    void give_keyboard_back(GtkWindow* island) override {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(island));
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        GdkDisplay* display = gdk_window_get_display(gdk);
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        const ::Window own = GDK_WINDOW_XID(gdk);
        const ::Window noted = m_noted;
        m_noted = None;
        const ::Window focus = x_focus(display);
        if (window_manager_running(display)) {
            // The user may have made another window active meanwhile: that one keeps it.
            if (active_window(display) != own && !x_window_inside(x, focus, own)) return;
            // None noted (a Wayland window in front, seen from XWayland; the bare desktop): no X11
            // window is given the keyboard, and the compositor gives it back to its own window.
            if (!viewable(display, noted)) return;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = noted;
            event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // as a pager asks: the user's own choice, never refused
            event.xclient.data.l[1] = static_cast<long>(gdk_x11_display_get_user_time(display));
            event.xclient.data.l[2] = static_cast<long>(own);
            ErrorTrap trap(display);
            XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
            XFlush(x);
            return;
        }
        if (!x_window_inside(x, focus, own)) return;
        // A window gone since the check is skipped: the focus goes to the pointer's window then.
        ErrorTrap trap(display);
        if (viewable(display, noted)) XSetInputFocus(x, noted, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
        if (x_window_inside(x, x_focus(display), own)) XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
        XFlush(x);
    }

private:
    static bool window_manager_running(GdkDisplay* display) {
        ErrorTrap trap(display);
        return platform::window_manager_running(GDK_DISPLAY_XDISPLAY(display));
    }

    // Main thread: the active window if it is another program's; while the island is, the one kept
    // from before. None where the window manager names none active: a Wayland window in front,
    // seen from XWayland, or the bare desktop clicked on X11. A window manager moving the focus
    // names none for a moment too (openbox), while the X focus is still in the window it leaves
    // or already in the island: the one kept stays then.
    ::Window other_active(GdkDisplay* display) const {
        const ::Window active = active_window(display);
        if (active != None) return gdk_x11_window_lookup_for_display(display, active) ? m_last_other : active;
        if (m_last_other == None) return None;
        const ::Window focus = x_focus(display);
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        return in_own_window(display, focus) || x_window_inside(x, focus, m_last_other) ? m_last_other : None;
    }

    // Main thread: `xid` is one of this program's windows or inside one.
    static bool in_own_window(GdkDisplay* display, ::Window xid) {
        return climbs_to(GDK_DISPLAY_XDISPLAY(display), xid,
                         [display](::Window w) { return gdk_x11_window_lookup_for_display(display, w) != nullptr; });
    }

    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11KeyboardReturn*>(data);
        const auto* event = static_cast<XEvent*>(native);
        if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
        GdkDisplay* display = gdk_x11_lookup_xdisplay(event->xproperty.display);
        if (!display || event->xproperty.atom != gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"))
            return GDK_FILTER_CONTINUE;
        self->m_last_other = self->other_active(display);
        return GDK_FILTER_CONTINUE;
    }

    GdkWindow* m_root = nullptr;  // held
    ::Window m_last_other = None;  // the last other program's window the window manager named active
    ::Window m_noted = None;       // who had the keyboard as the panel opened
};

}  // namespace

bool x_window_inside(Display* x, ::Window xid, ::Window own) {
    return climbs_to(x, xid, [own](::Window w) { return w == own; });
}

std::unique_ptr<KeyboardReturn> make_x11_keyboard_return() { return std::make_unique<X11KeyboardReturn>(); }

}  // namespace brimvale::shell::gtk
