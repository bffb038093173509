// The clicks the island window does not take as it is: those on the catcher while the window is
// made anew, handed to it once it is back, and those outside the open panel, heard as the loss of
// focus they would have been.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/linux/x11_window_manager.h"
#include "shell/gtk/island_window.h"
#include "shell/gtk/x_window_tree.h"

namespace brimvale::shell::gtk {

// Main thread, just before the shown window goes to be made anew: until the new one is on the
// screen, a click on the island lands on a catcher in its place, and reaches the page then. A
// window manager that never shows the new one leaves the catcher up no longer than the bound.
void GtkIslandWindow::catch_clicks_while_away() {
    if (!m_catcher) {
        m_catcher = ClickCatcher::cover(gtk_widget_get_window(widget), hit_areas());
        m_catcher_until = std::chrono::steady_clock::now() + kCatcherLimit;
    }
    if (!m_catcher || m_catcher_watch) return;
    m_catcher_watch.reset(g_timeout_add(static_cast<guint>(kCatcherCheck.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkIslandWindow*>(data);
        if (!self->hand_caught_clicks()) return G_SOURCE_CONTINUE;
        self->m_catcher_watch.release();
        return G_SOURCE_REMOVE;
    }, this));
}

// Main thread: once the new window is on the screen (its frame too, under a window manager), the
// catcher goes and the page is given what it caught; past the bound the clicks are dropped.
// True when the catcher has gone.
bool GtkIslandWindow::hand_caught_clicks() {
    if (!m_catcher || !widget) return true;
    if (std::chrono::steady_clock::now() > m_catcher_until) {
        m_catcher.reset();
        return true;
    }
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !gtk_widget_get_mapped(widget) || !GDK_IS_X11_WINDOW(gdk)) return false;
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    const bool got = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    if (!got || attributes.map_state != IsViewable) return false;
    ClickCatcher::hand_to(std::move(m_catcher), widget, GTK_WIDGET(view));
    return true;
}

// Main thread, as the window ends: a catcher still up goes with what it caught.
void GtkIslandWindow::stop_catching_clicks() {
    m_catcher_watch.reset();
    m_catcher.reset();
}

void GtkIslandWindow::watch_leaving() {
    if (!surface) return;
    surface->watch_leaving(GTK_WINDOW(widget), [this](unsigned presses) { deliver_leaving(presses); });
    // Under XWayland a window manager that moves the focus may take it from the open panel just
    // after handing it over (mutter, busy, acting on the panel's last close): the web view, told of
    // its focus and its loss in one go, tells the page of neither, and the panel stayed open without
    // the keyboard, a click on the pill its own. The window's own loss of focus closes it then.
    g_signal_connect_after(widget, "focus-out-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                               auto* self = static_cast<GtkIslandWindow*>(data);
                               GdkWindow* gdk = gtk_widget_get_window(w);
                               if (self->m_expanded && self->m_holds_keyboard && gdk && GDK_IS_X11_WINDOW(gdk) &&
                                   self->surface && self->surface->window_manager_moves_focus())
                                   self->deliver_leaving(self->m_presses_since_open);
                               return FALSE;
                           }),
                           this);
}

// Main thread: a press on the window at a point of the screen closes the open panel as a loss of
// focus does where the page shows nothing there (its bare root, or outside it). Elsewhere the page
// is told at once that the press is the open panel's: its own events for it may come only after
// a loss of focus that closed the panel meanwhile (a click on another window at once after). The
// press goes by its number since the panel opened (0: one the page does not count), which the page
// pairs with its own count: a told press is never taken for another.
void GtkIslandWindow::deliver_press_beside(double root_x, double root_y, unsigned press) {
    if (!view) return;
    GtkWidget* page = GTK_WIDGET(view);
    GdkWindow* gdk = gtk_widget_get_window(page);
    if (!gdk) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    if (!gtk_widget_get_has_window(page)) {
        GtkAllocation a;
        gtk_widget_get_allocation(page, &a);
        ox += a.x;
        oy += a.y;
    }
    const int px = static_cast<int>(root_x) - ox, py = static_cast<int>(root_y) - oy;
    const std::string told =
        press ? " else window.dispatchEvent(new CustomEvent('brimvale-panel-press', { detail: " + std::to_string(press) +
                    " }));"
              : std::string();
    const std::string script =
        "(() => { const e = document.elementFromPoint(" + std::to_string(px) + ", " + std::to_string(py) +
        "); if (!e || e === document.body || e === document.documentElement || e.classList.contains('island-root'))"
        " window.dispatchEvent(new FocusEvent('blur'));" +
        told + " })();";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Main thread: the page hears the window lose the focus.
void GtkIslandWindow::deliver_blur() {
    if (!view) return;
    static constexpr const char* kBlur = "window.dispatchEvent(new FocusEvent('blur'));";
    webkit_web_view_evaluate_javascript(view, kBlur, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Main thread: the page hears the window lose the focus, and how many presses on the open panel came
// before: a busy page may hear them after the loss of focus, and their clicks are the open panel's,
// never ones on the closed pill that open it again.
void GtkIslandWindow::deliver_leaving(unsigned presses) {
    if (!view) return;
    const std::string script = "window.__brimvalePressesBeforeLeaving = " + std::to_string(presses) +
                               "; window.dispatchEvent(new FocusEvent('blur'));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Main thread: without a window manager the X server moves no focus on a click, and none
// moves that of an override-redirect window, so nothing tells the open panel of a click
// elsewhere: while it is open, the pointer's presses on the whole screen are heard, and one
// outside the island is the loss of focus it would have been. They are heard while it is closed
// too: a click elsewhere just after the one on the pill, before the panel has opened (a busy
// machine), is the user's later choice. The X server tells only a client that listened as the
// press was made, so the listening starts before any such click and goes on.
void GtkIslandWindow::watch_outside_clicks(bool expanded) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const bool no_manager = !platform::window_manager_running(x);
    // Cut to the island, the compositor may hand XWayland a press where the window was a moment
    // before (while it shrinks from the whole box): no window takes it, and the focus stays.
    m_outside_clicks_close = expanded && (no_manager || m_cut || (surface && !surface->window_manager_moves_focus()));
    m_gives_focus_back = no_manager;
    if (m_watching_clicks) return;
    int event = 0, error = 0;
    if (m_xi_opcode < 0 && !XQueryExtension(x, "XInputExtension", &m_xi_opcode, &event, &error)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    m_last_raw_press.reset();
    gdk_window_add_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
    m_watching_clicks = true;
}

// Main thread: the window was handed a press with no panel open, which may open it (a click on the
// pill, or on the closing panel, which opens it anew). From here until that opening, a press
// elsewhere means the user has moved on.
void GtkIslandWindow::heard_press_that_may_open(const GdkEvent* press) {
    if (m_holds_keyboard || press->button.button != 1) return;
    m_press_may_open = std::chrono::steady_clock::now() + kOpeningOvertakenLimit;
    m_opening_overtaken = false;
}

bool GtkIslandWindow::opening_pending() const {
    return !m_holds_keyboard && m_press_may_open && std::chrono::steady_clock::now() < *m_press_may_open;
}

namespace {

// The window of the program under `w` (itself, or the one in a window manager's frame), which the
// window manager marks with WM_STATE; None where there is none.
::Window client_window(Display* x, ::Window w, int depth = 0) {
    const Atom wm_state = XInternAtom(x, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
        Success) {
        if (data) XFree(data);
        if (type != None) return w;
    }
    if (depth >= 3) return None;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, w, &root, &parent, &children, &n)) return None;
    ::Window found = None;
    for (unsigned i = n; i-- > 0 && found == None;) found = client_window(x, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

// Main thread: the program's window under the pointer (None where there is none: the bare root,
// or a window of the window manager's own), and where the pointer is on the screen. Another
// program's windows may go meanwhile: the caller traps their errors.
::Window client_under_pointer(Display* x, int& root_x, int& root_y) {
    ::Window root = None, child = None;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &wx, &wy, &mask)) return None;
    return child != None ? client_window(x, child) : None;
}

}  // namespace

// Main thread, the open panel cut to the island under a window manager: the X11 window a press
// beside the panel landed on is made active, as the window manager would make it at the click.
// Mutter at times gives it the focus only after the closing panel's dock has given it back to the
// window before, or not at all, and the keys typed next went there. False where the press landed on
// no other program's window.
bool GtkIslandWindow::activate_window_pressed() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return false;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    const ::Window own = GDK_WINDOW_XID(gdk);
    int rx = 0, ry = 0;
    const ::Window client = client_under_pointer(x, rx, ry);
    const bool another = client != None && !x_window_inside(x, client, own);
    if (another) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = client;
        event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // as a pager asks: the user's own choice
        event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gdk));
        event.xclient.data.l[2] = static_cast<long>(own);
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
    return another;
}

// Main thread, a raw press just heard: the X server handed the press itself to one of this
// program's windows. It sends that press right after the raw one, so once a round trip has brought
// in all it sent before, the press is in the queue if it is coming. Where the pointer is now says
// less: a busy machine hears the raw press late, and a hand that clicked in the panel and moved on
// at once has the pointer outside it by then.
bool GtkIslandWindow::press_handed_to_own_window() const {
    Display* x = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(widget));
    XSync(x, False);
    struct Seek {
        int opcode;
        bool found;
    } seek{m_xi_opcode, false};
    XEvent unused;
    // Looks through the queue and takes nothing from it.
    XCheckIfEvent(
        x, &unused,
        [](Display*, XEvent* event, XPointer data) -> Bool {
            auto* seeking = reinterpret_cast<Seek*>(data);
            if (event->type == GenericEvent && event->xcookie.extension == seeking->opcode &&
                event->xcookie.evtype == XI_ButtonPress)
                seeking->found = true;
            return False;
        },
        reinterpret_cast<XPointer>(&seek));
    return seek.found;
}

GdkFilterReturn GtkIslandWindow::on_raw_press(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkIslandWindow*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != GenericEvent || event->xcookie.extension != self->m_xi_opcode) return GDK_FILTER_CONTINUE;
    if (event->xcookie.evtype == XI_RawButtonRelease) {
        self->m_last_raw_press.reset();
        return GDK_FILTER_REMOVE;
    }
    if (event->xcookie.evtype != XI_RawButtonPress) return GDK_FILTER_CONTINUE;
    // A press a window manager held with its grab and let go again is told anew, with the same time
    // and before its release (mutter, at a click on the pill while the panel closes): the copy is
    // no second press, and by now the island's window has had the press itself, so it would pass
    // for one beside the panel. After a release a press of the same time is a new one: a busy X
    // server stamps presses it takes in one go with one millisecond (a click in the panel and one
    // beside it at once after).
    if (const auto* raw = static_cast<const XIRawEvent*>(event->xcookie.data)) {
        const RawPress press{raw->sourceid, raw->detail, raw->time};
        if (self->m_last_raw_press == press) return GDK_FILTER_REMOVE;
        self->m_last_raw_press = press;
    }
    const bool pending = self->opening_pending();
    if (!pending && !self->m_outside_clicks_close) return GDK_FILTER_REMOVE;
    if (!self->press_handed_to_own_window() && !self->pointer_on_island()) {
        // Before the panel it asks for has opened: the opening makes the panel close at once.
        if (pending) {
            self->m_opening_overtaken = true;
            self->m_press_may_open.reset();
        }
        if (!self->m_outside_clicks_close) return GDK_FILTER_REMOVE;
        // The keys go back to the window under the pointer, as they did before the panel opened.
        // A window manager keeps the focus where it is. Once the panel has started to close they
        // have gone back already, and stay there.
        GdkWindow* gdk = gtk_widget_get_window(self->widget);
        if (self->m_gives_focus_back) {
            if (self->m_holds_keyboard)
                XSetInputFocus(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), PointerRoot, RevertToPointerRoot,
                               CurrentTime);
        }
        // It gives the window clicked the focus, perhaps only after the panel has closed: the close
        // gives none back then, which would undo the click. Cut to the island, a press in the
        // window's box beside its outline with no program's window beneath reached no window (the
        // compositor handed it to the island's, mutter every press inside an X11 window's box): it
        // leaves the focus where it is, and the close gives it back.
        else if (!self->m_cut) self->m_pressed_elsewhere = true;
        else if (int wx = 0, wy = 0; self->activate_window_pressed() || !self->pointer_in_box(wx, wy))
            self->m_pressed_elsewhere = true;
        self->deliver_blur();
    }
    return GDK_FILTER_REMOVE;  // the toolkit has no use for raw events
}

}  // namespace brimvale::shell::gtk
