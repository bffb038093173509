// The island's window itself: shown, hidden and brought forward, the panel's state, and the page's
// messages and events.
#include "shell/gtk/island_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace brimvale::shell::gtk {

GtkIslandWindow::~GtkIslandWindow() {
    if (m_watching_clicks) gdk_window_remove_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
    // The pointer feed holds the surface, which goes with this object.
    if (view) {
        stop_surface_pointer(GTK_WIDGET(view));
        g_signal_handlers_disconnect_by_data(view, this);
    }
    if (widget) {
        g_signal_handlers_disconnect_by_data(widget, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(widget), this);
    }
}

Result<void, std::string> GtkIslandWindow::show() {
    return m_hop->call([this]() -> Result<void, std::string> {
        withdrawn = false;
        // The closed island's outline came while hidden: what is told from now on is the page's.
        if (m_outlines) m_closed_by_hiding = false;
        if (surface) surface->forget_leaving();
        present();
        return {};
    });
}

// Unmapped, X window or layer surface alike; GTK keeps its place (the X window's position, the
// surface's anchors and margins) for the next map.
Result<void, std::string> GtkIslandWindow::hide() {
    return m_hop->call([this]() -> Result<void, std::string> {
        withdrawn = true;
        // Hidden with the panel open, the window would come back cut to the open panel and showing
        // it: the page draws no frame while hidden, and a busy one may tell its closed outline only
        // after the window is shown again. Until it tells one, the window is cut to nothing, as at
        // its first map.
        if (m_expanded && cut_to_outline()) {
            m_outlines.reset();
            m_closed_by_hiding = true;
        }
        gtk_widget_hide(widget);
        return {};
    });
}

// Main thread.
void GtkIslandWindow::present() {
    // Until the page has drawn the island and published its outline, a window cut to the
    // island would show as one black rectangle: it is mapped cut to nothing, so the page
    // paints into it while none of it shows.
    if (!m_outlines && cut_to_outline()) cut_to_nothing();
    gtk_widget_show_all(widget);
    // Maps it again if something withdrew it, and brings it forward; never takes the focus.
    // Under XWayland the window manager keeps the dock above: a raise asked by a window
    // that is not in front only makes it ask for attention (mutter).
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        if (surface) gdk_window_show_unraised(gdk);
        else gdk_window_show(gdk);
    }
    apply_input_shape();
}

Result<void, std::string> GtkIslandWindow::set_expanded(bool expanded) {
    return m_hop->call([this, expanded]() -> Result<void, std::string> {
        // Opened again while closing, after the keyboard was given back, is an opening too: who
        // has the keyboard is noted afresh, and presses are counted from this one on (those made
        // while it closed were on the closing panel, none on this one).
        const bool opening = expanded && (!m_expanded || !m_holds_keyboard);
        // A press elsewhere came after the one that asked for this opening: the panel opens, asks
        // for no keyboard and is told at once that it has lost the focus, which closes it. The
        // window clicked keeps the keys, and the close gives none back.
        const bool overtaken = opening && m_opening_overtaken;
        if (opening && keyboard_return) keyboard_return->panel_opened(GTK_WINDOW(widget));
        if (opening) {
            m_closed_by_hiding = false;
            m_pressed_elsewhere = overtaken;
            m_keyboard_asked = false;
            m_press_may_open.reset();
            m_opening_overtaken = false;
        }
        if (expanded) {
            m_holds_keyboard = true;
            if (surface) surface->set_expanded(GTK_WINDOW(widget), true);
        } else {
            give_keyboard_back();
        }
        if (opening) m_presses_since_open = 0;
        m_expanded = expanded;
        if (opening) {
            unsettle_box();
        } else if (!expanded) {
            m_box_unsettled = false;
            m_box_settle.reset();
        }
        apply_input_shape();
        update_cut();
        watch_outside_clicks(expanded);
        if (overtaken) deliver_blur();
        return {};
    });
}

// Main thread: as the panel starts to close (the page says so before its closing motion, the host
// when told it has closed), the window lets go of the keyboard and it goes back where it was.
// After a press elsewhere the window manager gives the window clicked the focus, and none is
// given back.
void GtkIslandWindow::give_keyboard_back() {
    const bool held = m_holds_keyboard;
    m_holds_keyboard = false;
    if (surface) {
        if (m_pressed_elsewhere) surface->pressed_elsewhere();
        surface->set_expanded(GTK_WINDOW(widget), false);
    }
    if (held && keyboard_return && !m_pressed_elsewhere) keyboard_return->give_keyboard_back(GTK_WINDOW(widget));
}

bool GtkIslandWindow::is_visible() const {
    return m_hop->call([this] { return gtk_widget_get_visible(widget) != FALSE; });
}

// Main thread: hands one message to the page's bridge.
void GtkIslandWindow::deliver(const std::string& message) {
    if (!view) return;
    std::string script = "window.__brimvale && window.__brimvale.receive(" + message + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkIslandWindow::deliver_event(std::string message, DeliveryReportPtr report) {
    m_held.offer(std::move(message), std::move(report), [this](const std::string& text) {
        if (!view) return false;
        deliver(text);
        return true;
    });
}

void GtkIslandWindow::page_ready() {
    m_held.ready([this](const std::string& text) {
        if (!view) return false;
        deliver(text);
        return true;
    });
}

void GtkIslandWindow::page_gone() { m_held.gone(); }

void GtkIslandWindow::close_events() { m_held.close(); }

}  // namespace brimvale::shell::gtk
