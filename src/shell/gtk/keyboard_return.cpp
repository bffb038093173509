#include "shell/gtk/keyboard_return.h"

#include <gdk/gdkx.h>

#include "platform/linux/x11_window_manager.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "shell/gtk/x_window_tree.h"

namespace brimvale::shell::gtk {

namespace {

// Main thread: the window the window manager names active; None if it names none.
::Window active_window(GdkDisplay* display) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window out = None;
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
    gdk_x11_display_error_trap_push(display);
    const bool got = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), xid, &attributes);
    gdk_x11_display_error_trap_pop_ignored(display);
    return got && attributes.map_state == IsViewable;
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
        if (platform::window_manager_running(x)) {
            const ::Window active = active_window(display);
            m_noted = active != None && !gdk_x11_window_lookup_for_display(display, active) ? active : m_last_other;
            return;
        }
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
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
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        if (platform::window_manager_running(x)) {
            // The user may have made another window active meanwhile: that one keeps it.
            if (active_window(display) != own && !x_window_inside(x, focus, own)) return;
            if (!viewable(display, noted)) return;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = noted;
            event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // as a pager asks: the user's own choice, never refused
            event.xclient.data.l[1] = static_cast<long>(gdk_x11_display_get_user_time(display));
            event.xclient.data.l[2] = static_cast<long>(own);
            XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
            XFlush(x);
            return;
        }
        if (!x_window_inside(x, focus, own)) return;
        if (viewable(display, noted)) XSetInputFocus(x, noted, RevertToPointerRoot, CurrentTime);
        else XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
        XFlush(x);
    }

private:
    // Main thread: the active window if it is another program's, else the one kept.
    ::Window other_active(GdkDisplay* display) const {
        const ::Window active = active_window(display);
        if (active == None || gdk_x11_window_lookup_for_display(display, active)) return m_last_other;
        return active;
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
    const ::Window root = DefaultRootWindow(x);
    for (int depth = 0; xid != None && xid != PointerRoot && xid != root && depth < 16; ++depth) {
        if (xid == own) return true;
        ::Window r = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, xid, &r, &parent, &children, &count)) return false;
        if (children) XFree(children);
        xid = parent;
    }
    return false;
}

std::unique_ptr<KeyboardReturn> make_x11_keyboard_return() { return std::make_unique<X11KeyboardReturn>(); }

}  // namespace brimvale::shell::gtk
