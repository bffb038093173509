// The open panel's keyboard: asked of the window manager as the panel opens, and asked again at a
// press on the panel while it has not come.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "shell/gtk/island_window.h"
#include "shell/gtk/x_window_tree.h"

namespace brimvale::shell::gtk {

namespace {

// Main thread: the X server's input focus is this window or inside it.
bool holds_x_focus(GdkWindow* gdk) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return x_window_inside(x, focus, GDK_WINDOW_XID(gdk));
}

}  // namespace

Result<void, std::string> GtkIslandWindow::set_focus() {
    return m_hop->call([this]() -> Result<void, std::string> {
        // Only a window the user can see is brought forward: a hidden or minimised island stays so.
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return {};
        if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return {};
        // A press elsewhere came before the open panel could ask: it closes, and the keys stay there.
        if (m_holds_keyboard && m_pressed_elsewhere) return {};
        // On X11 without a window manager the window under the pointer reads as active: the
        // focus is taken for real, or it leaves with the pointer.
        if (GDK_IS_X11_WINDOW(gdk) ? holds_x_focus(gdk) : gtk_window_is_active(GTK_WINDOW(widget))) return {};
        // A layer surface takes the keyboard when clicked, never on its own request.
        if (surface && !surface->can_ask_for_focus()) return {};
        // With the time of the user's last event (the click that opened the panel): mutter logs a
        // request without one as a buggy client's. Under XWayland the X server's time for that
        // click may be a few milliseconds behind the compositor's own for it, and a window manager
        // holding the click with its grab takes a request from before its own time as stale (mutter
        // ignored it, and the panel stayed open without the keyboard): the request goes with the X
        // server's time now, just after the click.
        guint32 time = gtk_get_current_event_time();
        if (GDK_IS_X11_WINDOW(gdk) && surface) {
            time = gdk_x11_get_server_time(gdk);
        } else if (time == GDK_CURRENT_TIME && GDK_IS_X11_WINDOW(gdk)) {
            time = gdk_x11_display_get_user_time(gdk_window_get_display(gdk));
            if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gdk);
        }
        m_keyboard_asked = true;
        gtk_window_present_with_time(GTK_WINDOW(widget), time);
        return {};
    });
}

bool GtkIslandWindow::is_focused() const {
    return m_hop->call([this] { return gtk_window_is_active(GTK_WINDOW(widget)) != FALSE; });
}

// Main thread: a press on the open panel's window while the keyboard it asked for has not come. The
// window manager may have turned the request down, as older than the user's last event (mutter, a
// second press on the island reaching it before the request, on a busy machine), or dropped it,
// and it gives the island no focus for a click of its own: the panel stayed open without the
// keyboard, the keys typed going to the window before. A press on the panel itself (in the hit
// areas the page published) is the user's own choice of it, the later one even when another
// window took the focus since the request (under nested mutter on a loaded machine the panel
// otherwise stayed without the keyboard at each press on it), and asks again with that press's
// time: a click elsewhere just after it still wins. A press the window is handed beside the panel
// (a compositor hands it every one inside its box) asks nothing, nor any once the keyboard has
// come, or just after a press elsewhere: the user has moved on.
void GtkIslandWindow::ask_for_keyboard_again(const GdkEvent* press, bool pressed_elsewhere_before) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!m_keyboard_asked || !m_expanded || !m_holds_keyboard || pressed_elsewhere_before || withdrawn || !gdk ||
        !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(widget))
        return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int wx = static_cast<int>((press->button.x_root - ox) * scale), wy = static_cast<int>((press->button.y_root - oy) * scale);
    if (input_follows_hit_areas && !in_hit_areas(wx, wy)) return;
    if (holds_x_focus(gdk)) return;
    gtk_window_present_with_time(GTK_WINDOW(widget), press->button.time);
}

}  // namespace brimvale::shell::gtk
