#include "shell/gtk/island_surface.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/wayland_activation_watch.h"
#include "platform/linux/x11_window_manager.h"
#include "shell/gtk/stay_on_top.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brimvale::shell::gtk {

namespace {

using platform::IslandBackend;

// How long the island waits for a window manager that has not announced itself yet: as long as
// for a slow compositor, since weston's announces itself only once the XWayland started for its
// first client runs, which takes seconds on a busy machine; one already there costs nothing.
constexpr auto kWindowManagerWait = platform::kSlowCompositorLimit;

// Weston frames every window it manages (a shadow around an undecorated one), places it itself and
// keeps none above the others: there the island is an override-redirect window, which it leaves
// where it is put, above the managed windows, and never activates. Weston takes a window's
// override-redirect flag from its creation only: one made managed and turned override-redirect
// before it maps is mapped as a managed window without a frame, and activated. Weston's XWayland
// starts for its first X11 client and its window manager announces itself only once XWayland runs:
// the island's connection may be that first client.
bool window_manager_is_weston() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    return platform::await_window_manager_name(GDK_DISPLAY_XDISPLAY(display), kWindowManagerWait) == "Weston WM";
}

// Once the X window exists: WM_TAKE_FOCUS goes from the protocols GDK gives every window (with it
// the window manager hands the window the focus on a click or a focus revert, input hint or not).
void set_window_manager_hints(GtkWidget* widget, gpointer) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(x, GDK_WINDOW_XID(gdk), &protocols, &count)) return;
    const Atom take_focus = XInternAtom(x, "WM_TAKE_FOCUS", False);
    std::vector<Atom> kept;
    for (int i = 0; i < count; ++i)
        if (protocols[i] != take_focus) kept.push_back(protocols[i]);
    XFree(protocols);
    XSetWMProtocols(x, GDK_WINDOW_XID(gdk), kept.data(), static_cast<int>(kept.size()));
}

// What the main loop's calls for an activation watch go through, to a surface with an
// `another_window_activated()`; cut before the surface goes, whichever thread lets go of it, and
// its cut waits for a call under way.
template <class Surface>
struct ActivationRelay {
    explicit ActivationRelay(Surface* to) : surface(to) {}
    std::mutex mutex;
    Surface* surface;
    void cut() {
        std::lock_guard lock(mutex);
        surface = nullptr;
    }
};

// The watch's thread hands each activation to the main loop, through the relay, and the surface
// hears it only after every event the compositor sent the toolkit before it: the press on the pill
// that opens the panel comes before the activation of a window clicked at once after it, and the
// surface must have counted that press. On Wayland a sync on the toolkit's own connection, sent
// once the activation is heard, is answered after those events; then an idle call runs once the
// toolkit has handled what it queued. The same way a surface hears what came after an event of
// its own (a keyboard leaving it and coming back at once).
template <class Surface>
using HeldRelay = std::shared_ptr<ActivationRelay<Surface>>;

template <class Surface>
struct HeldCall {
    HeldRelay<Surface> relay;
    void (Surface::*call)();
};

// Just below the toolkit's events: once it has handled every event it queued, ahead of the redraws
// and the web view's work, which keep a busy main loop from idling for hundreds of milliseconds.
template <class Surface>
void call_when_idle(HeldCall<Surface>* held) {
    g_idle_add_full(G_PRIORITY_DEFAULT + 1, +[](gpointer data) -> gboolean {
        const auto& held = *static_cast<HeldCall<Surface>*>(data);
        std::lock_guard lock(held.relay->mutex);
        if (Surface* surface = held.relay->surface) (surface->*held.call)();
        return G_SOURCE_REMOVE;
    }, held, [](gpointer data) { delete static_cast<HeldCall<Surface>*>(data); });
}

template <class Surface>
void call_in_order(HeldCall<Surface>* held) {
    GdkDisplay* display = gdk_display_get_default();
    wl_display* toolkit = display && GDK_IS_WAYLAND_DISPLAY(display) ? gdk_wayland_display_get_wl_display(display) : nullptr;
    wl_callback* sync = toolkit ? wl_display_sync(toolkit) : nullptr;
    if (!sync) return call_when_idle(held);
    static const wl_callback_listener kAnswered{+[](void* data, wl_callback* callback, std::uint32_t) {
        wl_callback_destroy(callback);
        call_when_idle(static_cast<HeldCall<Surface>*>(data));
    }};
    wl_callback_add_listener(sync, &kAnswered, held);
    wl_display_flush(toolkit);
}

// From any thread: `call` runs on the main loop in order with what the toolkit's compositor sent
// before it, and after the calls posted before.
template <class Surface>
void post_in_order(HeldRelay<Surface> relay, void (Surface::*call)()) {
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        call_in_order(static_cast<HeldCall<Surface>*>(data));
        return G_SOURCE_REMOVE;
    }, new HeldCall<Surface>{std::move(relay), call}, nullptr);
}

template <class Surface>
std::unique_ptr<platform::ActivationWatch> activations_on_main(HeldRelay<Surface> relay) {
    return platform::watch_activations([relay] { post_in_order(relay, &Surface::another_window_activated); });
}

// An X11 window through XWayland: GTK places it as on X11, but the pointer reaches it only where
// its input shape lets it, as the compositor decides. A dock to the window manager: kept above,
// undecorated, placed where asked, and never focused on its own; it takes no input (WM_HINTS)
// while collapsed, so no click and no focus revert gives it the focus. Open, its fields take typing.
// As an override-redirect window (weston) no window manager ever hands it the focus, and weston's
// puts back at once a focus an X client moves itself: there the open panel takes the keyboard by
// a grab, only while one of its fields is in use, and the host hears the clicks outside it.
// Beside a layer shell (GDK_BACKEND=x11 under sway or KWin) the dock is not kept above or placed
// (sway floats it in the middle), nor given the keyboard (KWin):
// - sway's own: override-redirect. Sway hands such a window the keyboard as it maps and on a click
//   unless its type says it wants none: collapsed it is a notification (no keyboard at start, none
//   for a click on the pill); open it is a dock, so a click in the panel gives it the keyboard,
//   which it grabs for the page while open.
// - KWin's: a managed utility window, kept above and placed where asked, which KWin activates at a
//   click once it takes input (the open panel).
// Both give the keyboard back only as the island unmaps: as the panel closes it is mapped anew.
// XWayland tells its clients nothing of a click on a Wayland window, nor of the keyboard leaving
// for one: beside sway the open panel hears it from the compositor's list of toplevels, as another
// one becoming active.
enum class XWaylandWay { dock, override_redirect, beside_sway, utility };

class XWaylandSurface final : public IslandSurface {
public:
    explicit XWaylandSurface(XWaylandWay way)
        : m_way(way),
          m_override_redirect(way == XWaylandWay::override_redirect || way == XWaylandWay::beside_sway),
          m_beside_layer_shell(way == XWaylandWay::beside_sway),
          m_managed_type(way == XWaylandWay::utility ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_DOCK) {}
    GtkWindowType window_type() const override {
        return m_override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL;
    }
    void prepare(GtkWindow* window) override {
        gtk_window_set_type_hint(window,
                                 m_beside_layer_shell ? GDK_WINDOW_TYPE_HINT_NOTIFICATION : m_managed_type);
        gtk_window_set_accept_focus(window, FALSE);
        // A dock is kept above the ordinary windows by its type alone. Marked above as well, it
        // makes mutter take every new window it overlaps (a maximized one) as covered: opened
        // beneath the focused window, and denied the focus.
        if (m_way == XWaylandWay::dock) gtk_window_set_keep_above(window, FALSE);
        // No user time of 0 either: mutter takes a window mapped with it as denied the focus and
        // marks it as asking for attention. Taking no input, it is given none when it maps.
        gtk_window_set_focus_on_map(window, TRUE);
        // Every realize: a change of look makes a new X window.
        g_signal_connect_after(window, "realize", G_CALLBACK(&set_window_manager_hints), nullptr);
        if (m_override_redirect)
            m_on_top = std::make_unique<StayOnTop>(GTK_WIDGET(window), m_way == XWaylandWay::override_redirect);
    }
    bool move(GtkWindow*, int, int) override { return false; }
    std::optional<std::pair<int, int>> origin() const override { return std::nullopt; }
    bool input_follows_hit_areas() const override { return true; }
    // Sway and KWin keep Wayland windows' clicks to the input shape; mutter and weston do not.
    // Mutter stops showing WebKit's see-through frames once the window is resized: there it is cut
    // to the outline. Weston draws an X window's whole buffer, bounding shape or not (black around
    // an outline), and WebKit's GL frames stay clear once the window is resized: there it stays
    // see-through, painted in software.
    bool cuts_window_to_island() const override {
        return m_way == XWaylandWay::dock || m_way == XWaylandWay::override_redirect;
    }
    bool cut_window_stays_see_through() const override { return m_way == XWaylandWay::override_redirect; }
    bool can_ask_for_focus() const override { return !m_override_redirect; }
    bool window_manager_moves_focus() const override { return !m_override_redirect; }
    bool first_monitor_is_primary() const override { return false; }
    bool wants_typing_reports() const override { return m_override_redirect; }
    // Weston's alone: sway hands the open panel the keyboard at a click, whatever had the focus.
    bool typing_needs_x11_focus() const override { return m_override_redirect && !m_beside_layer_shell; }

    void pressed_elsewhere() override { m_pressed_elsewhere = true; }

    void set_expanded(GtkWindow* window, bool expanded) override {
        gtk_window_set_accept_focus(window, expanded);
        const bool closing = m_expanded && !expanded;
        if (expanded && !m_expanded) m_pressed_elsewhere = false;
        m_expanded = expanded;
        GtkWidget* widget = GTK_WIDGET(window);
        if (m_beside_layer_shell)
            if (GdkWindow* gdk = gtk_widget_get_window(widget))
                gdk_window_set_type_hint(gdk, expanded ? GDK_WINDOW_TYPE_HINT_DOCK : GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        // A dock the window manager focused for the open panel stays its active window once it
        // takes no input again (mutter), and the keys typed next would reach no window: mapped
        // anew it is a window that never had the focus, which goes back to the window before it.
        // Not after a press elsewhere, which mutter may turn into the focus of the window clicked
        // only after this: the window before would take it back.
        const bool focused_dock = !m_override_redirect && m_managed_type == GDK_WINDOW_TYPE_HINT_DOCK &&
                                  !m_pressed_elsewhere &&
                                  (gtk_window_is_active(window) || gtk_window_has_toplevel_focus(window));
        if (closing && (m_beside_layer_shell || m_managed_type == GDK_WINDOW_TYPE_HINT_UTILITY || focused_dock) &&
            gtk_widget_get_mapped(widget)) {
            apply_keyboard(window);
            gtk_widget_hide(widget);
            gtk_widget_show(widget);
        }
        apply_keyboard(window);
    }

    void set_typing(GtkWindow* window, bool typing) override {
        m_typing = typing;
        apply_keyboard(window);
    }

    void watch_leaving(GtkWindow*, std::function<void(unsigned)> left) override {
        if (!m_beside_layer_shell) return;
        m_left = std::move(left);
        m_activations = activations_on_main(m_relay);
    }

    void stop_watching_leaving() override {
        m_activations.reset();
        m_relay->cut();
    }

    ~XWaylandSurface() override { stop_watching_leaving(); }
    XWaylandSurface(const XWaylandSurface&) = delete;
    XWaylandSurface& operator=(const XWaylandSurface&) = delete;

    // Main thread: the compositor made a toplevel active, which the island never is: the open
    // panel has lost the keyboard to it.
    void another_window_activated() {
        // The X11 window's presses are not counted: the page is told of none before.
        if (m_expanded && m_left) m_left(0);
    }

private:
    // Main thread.
    void apply_keyboard(GtkWindow* window) {
        if (!m_override_redirect) return;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // Beside a layer shell the keys reach the island only once the compositor has handed it the
        // keyboard (a click in the open panel): the grab keeps them on the page meanwhile.
        const bool wanted = m_expanded && (m_typing || m_beside_layer_shell) && gdk && gtk_widget_get_mapped(GTK_WIDGET(window));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        if (m_grabbed && (!wanted || m_grabbed != gdk)) {
            gdk_seat_ungrab(seat);
            m_grabbed = nullptr;
        }
        // A window unmapped meanwhile lost its grab with it.
        GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
        if (m_grabbed && keyboard && !gdk_display_device_is_grabbed(display, keyboard)) m_grabbed = nullptr;
        if (wanted && !m_grabbed &&
            gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr) ==
                GDK_GRAB_SUCCESS)
            m_grabbed = gdk;
    }

    const XWaylandWay m_way;
    const bool m_override_redirect;
    const bool m_beside_layer_shell;
    const GdkWindowTypeHint m_managed_type;
    std::unique_ptr<StayOnTop> m_on_top;  // no window manager keeps it above
    bool m_expanded = false;
    bool m_pressed_elsewhere = false;  // since the panel opened
    bool m_typing = false;
    GdkWindow* m_grabbed = nullptr;  // compared only, never used: the window holding the grab
    std::function<void(unsigned)> m_left;
    std::shared_ptr<ActivationRelay<XWaylandSurface>> m_relay =
        std::make_shared<ActivationRelay<XWaylandSurface>>(this);
    std::unique_ptr<platform::ActivationWatch> m_activations;  // last: its thread stops first
};

std::int64_t overlap(const GdkRectangle& a, int x, int y, int width, int height) {
    const std::int64_t w = std::max(0, std::min(a.x + a.width, x + width) - std::max(a.x, x));
    const std::int64_t h = std::max(0, std::min(a.y + a.height, y + height) - std::max(a.y, y));
    return w * h;
}

std::int64_t distance(const GdkRectangle& a, int x, int y) {
    const std::int64_t dx = x < a.x ? a.x - x : (x >= a.x + a.width ? x - (a.x + a.width - 1) : 0);
    const std::int64_t dy = y < a.y ? a.y - y : (y >= a.y + a.height ? y - (a.y + a.height - 1) : 0);
    return dx * dx + dy * dy;
}

// The presses the island's page has been handed, counted on its toplevel.
constexpr const char* kPresses = "brimvale-presses";
unsigned presses_on(GtkWidget* toplevel) {
    return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(toplevel), kPresses));
}

// The times the pointer has come onto the island's page, counted on its toplevel.
constexpr const char* kEntries = "brimvale-entries";
unsigned entries_on(GtkWidget* toplevel) {
    return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(toplevel), kEntries));
}

// The pointer is over the island's page now, as its last crossing said.
constexpr const char* kPointerOn = "brimvale-pointer-on";
bool pointer_on(GtkWidget* toplevel) { return g_object_get_data(G_OBJECT(toplevel), kPointerOn) != nullptr; }
void set_pointer_on(GtkWidget* toplevel, bool on) {
    g_object_set_data(G_OBJECT(toplevel), kPointerOn, on ? GINT_TO_POINTER(1) : nullptr);
}

// The layer surface has had the keyboard since it was last mapped.
constexpr const char* kHadKeyboard = "brimvale-had-keyboard";
bool had_keyboard(GtkWidget* widget) { return g_object_get_data(G_OBJECT(widget), kHadKeyboard) != nullptr; }
void set_had_keyboard(GtkWidget* widget, bool had) {
    g_object_set_data(G_OBJECT(widget), kHadKeyboard, had ? GINT_TO_POINTER(1) : nullptr);
}

// The closed panel's surface takes no keyboard: the compositor gives it back to the window that
// had it, which it keeps in mind itself.
class LayerKeyboardReturn final : public KeyboardReturn {
public:
    void panel_opened(GtkWindow*) override {}
    void give_keyboard_back(GtkWindow* island) override {
        if (gtk_layer_get_keyboard_mode(island) != GTK_LAYER_SHELL_KEYBOARD_MODE_NONE)
            gtk_layer_set_keyboard_mode(island, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        // Before version 4 a compositor need not hand the keyboard on when a surface stops taking
        // it: KWin 5.27 keeps it on the island, and the window beneath hears no more keys. The
        // surface is mapped anew, a new window that never had the keyboard, and the compositor
        // gives it back to the window that had it.
        GtkWidget* widget = GTK_WIDGET(island);
        if (had_keyboard(widget) && gtk_widget_get_mapped(widget)) {
            set_had_keyboard(widget, false);
            gtk_widget_hide(widget);
            gtk_widget_show(widget);
        }
    }
};

// A wlr layer surface on the overlay layer: above every ordinary window, never in the focus
// chain while collapsed. Its position is its monitor and its margins from the nearer edges.
class LayerSurface final : public IslandSurface {
public:
    void prepare(GtkWindow* window) override {
        gtk_layer_init_for_window(window);
        gtk_layer_set_namespace(window, "brimvale");
        gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_exclusive_zone(window, 0);
        gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_TOP}) gtk_layer_set_anchor(window, edge, TRUE);
        // Before version 4 a layer surface has the keyboard all to itself or not at all.
        m_on_demand = gtk_layer_get_protocol_version() >= 4;
        // Such a compositor may also hand it the keyboard on a click (KWin does, on the one that
        // opens the panel): whatever gave it, the keyboard is given back as the panel closes. Kept
        // on the window, whose events tell it.
        if (!m_on_demand) {
            const auto note = +[](GtkWidget* widget, GdkEventFocus* event, gpointer) -> gboolean {
                set_had_keyboard(widget, event->in != 0);
                return FALSE;
            };
            g_signal_connect(window, "focus-in-event", G_CALLBACK(note), nullptr);
            g_signal_connect(window, "focus-out-event", G_CALLBACK(note), nullptr);
        }
        // After the note above: the keyboard gone, there is nothing to give back.
        const auto lost = +[](GtkWidget* widget, GdkEventFocus*, gpointer data) -> gboolean {
            static_cast<LayerSurface*>(data)->keyboard_going(GTK_WINDOW(widget));
            return FALSE;
        };
        g_signal_connect_after(window, "focus-out-event", G_CALLBACK(lost), this);
        const auto came = +[](GtkWidget* widget, GdkEventFocus*, gpointer data) -> gboolean {
            static_cast<LayerSurface*>(data)->keyboard_came(GTK_WINDOW(widget));
            return FALSE;
        };
        g_signal_connect_after(window, "focus-in-event", G_CALLBACK(came), this);
    }

    // The open panel also closes when the compositor makes another toplevel active, heard from its
    // list of toplevels: sway hands the keyboard to a window clicked before the opening panel has
    // it, and takes it back for the panel's own request, which tells the surface of no leaving.
    void watch_leaving(GtkWindow* window, std::function<void(unsigned)> left) override {
        m_left = std::move(left);
        m_window = window;
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&m_window));
        m_presses_at_change = presses_on(GTK_WIDGET(window));
        m_activations = activations_on_main(m_relay);
    }

    void stop_watching_leaving() override {
        m_activations.reset();
        m_relay->cut();
        if (m_window) g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
        m_window = nullptr;
    }

    ~LayerSurface() override { stop_watching_leaving(); }
    LayerSurface() = default;
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    // Main thread: the compositor made a toplevel active, which the island never is. Open, the
    // panel has lost the keyboard to it. Collapsed after a press on the island, it may be a window
    // clicked at once after the click that opens the panel, before the page asked for it: the
    // panel opening for that press closes at once, without taking the keyboard, unless the
    // pointer came back onto the island meanwhile.
    void another_window_activated() {
        if (!m_window) return;
        GtkWidget* widget = GTK_WIDGET(m_window);
        if (m_expanded) keyboard_left(m_window);
        else if (presses_on(widget) != m_presses_at_change) m_left_before_open = entries_on(widget);
    }

    void forget_leaving() override { m_left_before_open.reset(); }

    bool move(GtkWindow* window, int x, int y) override {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        // The monitor holding most of the window, else the one nearest its top-left.
        GdkMonitor* best = nullptr;
        GdkRectangle area{};
        std::int64_t best_overlap = 0, best_distance = std::numeric_limits<std::int64_t>::max();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle g;
            gdk_monitor_get_geometry(m, &g);
            const auto o = overlap(g, x, y, width, height);
            const auto d = distance(g, x, y);
            if (o > best_overlap || (best_overlap == 0 && o == 0 && d < best_distance)) {
                best = m, area = g, best_overlap = o, best_distance = d;
            }
        }
        if (!best) return true;  // no monitor: nowhere to be
        if (m_lost || best != m_monitor.get()) {
            gtk_layer_set_monitor(window, best);
            // The one before is let go only now: the layer shell may hold it until it has the new one.
            m_monitor.reset(GDK_MONITOR(g_object_ref(best)));
            m_lost = false;
        }
        // Anchored to the nearer edge on each axis, so a docked island keeps to its edge.
        const int left = x - area.x, right = area.x + area.width - (x + width);
        const int top = y - area.y, bottom = area.y + area.height - (y + height);
        const bool to_right = right < left, to_bottom = bottom < top;
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, !to_right);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, to_right);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, !to_bottom);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, to_bottom);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, to_right ? 0 : left);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, to_right ? right : 0);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, to_bottom ? 0 : top);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, to_bottom ? bottom : 0);
        std::lock_guard lock(m_mutex);
        m_origin = {x, y};
        return true;
    }

    std::optional<std::pair<int, int>> origin() const override {
        std::lock_guard lock(m_mutex);
        return m_origin;
    }

    bool input_follows_hit_areas() const override { return true; }
    bool can_ask_for_focus() const override { return false; }
    std::unique_ptr<KeyboardReturn> keyboard_return() const override { return std::make_unique<LayerKeyboardReturn>(); }
    bool first_monitor_is_primary() const override { return true; }

    // Open, it holds the keyboard (on demand where it can); collapsed, never.
    void set_expanded(GtkWindow* window, bool expanded) override {
        GtkWidget* widget = GTK_WIDGET(window);
        // Closed again (the page's own close, which follows the keyboard given back as its closing
        // started, and may come only after the next press on the pill on a busy machine): what was
        // heard since the first, that press and a window made active after it, is kept for the
        // opening it makes.
        if (!expanded && !m_expanded) return;
        const bool left_before = expanded && !m_expanded && m_left_before_open == entries_on(widget);
        m_left_before_open.reset();
        m_presses_at_change = presses_on(widget);
        // Asked again too while still open after its keyboard left: the page reopens a panel it
        // had not yet told the host was closed.
        const bool opening = expanded && (!m_expanded || m_away);
        if (opening) {
            m_away = false;
            m_taking = false;
            m_presses_at_open = presses_on(widget);
        }
        m_expanded = expanded;
        if (left_before) return keyboard_left(window);
        // The keyboard is asked for only once the activations the compositor made before it handled
        // the opening have been heard: a window clicked at once after the pill may have been made
        // active before the page opened the panel, and the panel asking for the keyboard then would
        // take it from the window the user chose. Until then the surface takes none.
        if (opening && m_activations) {
            m_hearing = true;
            ++m_hearings;
            m_activations->after_reported([relay = m_relay] { post_in_order(relay, &LayerSurface::activations_heard); });
        } else if (opening) {
            m_taking = m_on_demand;
        }
        apply_keyboard(window);
    }

    bool lose_monitor(GdkMonitor* monitor) override {
        if (monitor && monitor != m_monitor.get()) return false;
        m_lost = true;
        return true;
    }

    bool has_monitor() const override { return !m_lost; }


private:
    struct Unref {
        void operator()(GdkMonitor* monitor) const { g_object_unref(monitor); }
    };

    // Main thread: the keyboard went to another window while the panel was open or opening. Sway
    // 1.7 keeps the keyboard of a surface that has it on demand while the click on another window
    // reaches that window (the surface hears it leave and come back at once), and KWin hears no
    // outside click on a surface that does not hold the keyboard: the surface stops taking it at
    // once, so that the compositor hands it to the window clicked, and the panel closes.
    void keyboard_left(GtkWindow* window) {
        if (!m_expanded || m_away) return;
        m_away = true;
        apply_keyboard(window);
        if (m_left) m_left(presses_on(GTK_WIDGET(window)) - m_presses_at_open);
    }

    // Main thread: the keyboard left the surface. Sway 1.7 also takes it away and hands it back at
    // once, in one go, for changes of its own: as the opening panel asks for it on an empty
    // workspace (where the collapsed surface kept it for want of another window), as a keyboard of
    // the seat changes its keymap. While the panel waits for the keyboard it asked for, or the
    // pointer is over the island (no click elsewhere took the keyboard), only a leaving the
    // compositor has not undone by the time it answers a sync sent now is the keyboard gone.
    void keyboard_going(GtkWindow* window) {
        m_has_keyboard = false;
        if (!m_taking && !m_hearing && !pointer_on(GTK_WIDGET(window))) return keyboard_left(window);
        call_in_order(new HeldCall<LayerSurface>{m_relay, &LayerSurface::keyboard_gone});
    }

    // Main thread, once the compositor has answered the sync sent as the keyboard left.
    void keyboard_gone() {
        if (!m_has_keyboard && m_window) keyboard_left(m_window);
    }

    // Main thread: an opening's ask for the activations before it has been answered. The last asked
    // answered, the opening panel, not left meanwhile, asks for the keyboard.
    void activations_heard() {
        if (m_hearings > 0) --m_hearings;
        if (m_hearings > 0 || !m_hearing || !m_window) return;
        m_hearing = false;
        if (!m_expanded || m_away) return;
        m_taking = m_on_demand;
        apply_keyboard(m_window);
    }

    // Main thread: the compositor handed the open panel the keyboard it asked for.
    void keyboard_came(GtkWindow* window) {
        m_has_keyboard = true;
        if (!m_taking) return;
        m_taking = false;
        apply_keyboard(window);
    }

    void apply_keyboard(GtkWindow* window) {
        const bool open = m_expanded && !m_away;
        if (!open) m_taking = m_hearing = false;
        auto mode = GTK_LAYER_SHELL_KEYBOARD_MODE_NONE;
        // The panel opens with the keyboard, as a window the user clicks takes it (and Escape
        // reaches it): asked for once, then kept on demand, which a click elsewhere takes away.
        if (open && m_on_demand && !m_hearing)
            mode = m_taking ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE : GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND;
        // Without the keyboard on demand the open panel holds it all along: a surface that took it
        // only for a field would hear no click elsewhere once the field is left (KWin 5.27 keeps
        // the keyboard on it), nor when the compositor never handed it over (KWin hands it with
        // the click that opens the panel only from a Wayland window).
        if (open && !m_on_demand && !m_hearing) mode = GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE;
        if (gtk_layer_get_keyboard_mode(window) != mode) gtk_layer_set_keyboard_mode(window, mode);
        GtkWidget* widget = GTK_WIDGET(window);
        if (!m_on_demand && mode == GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE) set_had_keyboard(widget, true);
    }

    // Main thread. Held, so that it is never compared or handed on after GTK has let go of it.
    std::unique_ptr<GdkMonitor, Unref> m_monitor;
    bool m_lost = false;  // its monitor went away: it is placed anew
    bool m_on_demand = true;
    bool m_expanded = false;
    bool m_taking = false;  // the opening panel waits for the keyboard it asked for
    bool m_hearing = false;  // the opening panel waits to hear the activations before it
    unsigned m_hearings = 0;  // asks for the activations before an opening not answered yet
    bool m_away = false;   // the keyboard left the open panel for another window
    bool m_has_keyboard = false;  // as the surface's last focus event said
    unsigned m_presses_at_open = 0;
    unsigned m_presses_at_change = 0;  // as the panel last opened or closed
    // Collapsed: another toplevel became active after a press on the island, the pointer's
    // entries onto it counted then.
    std::optional<unsigned> m_left_before_open;
    std::function<void(unsigned)> m_left;
    GtkWindow* m_window = nullptr;  // weak: cleared as the window goes
    mutable std::mutex m_mutex;
    std::pair<int, int> m_origin{0, 0};
    std::shared_ptr<ActivationRelay<LayerSurface>> m_relay = std::make_shared<ActivationRelay<LayerSurface>>(this);
    std::unique_ptr<platform::ActivationWatch> m_activations;  // last: its thread stops first
};

}  // namespace

std::optional<IslandBackend> choose_gdk_backend(const platform::SessionDisplays& displays,
                                                std::optional<std::string_view> requested) {
    const auto choice = platform::choose_island_backend(displays, requested);
    if (!choice) {
        std::fprintf(stderr, "brimvale: %s\n", platform::no_display_text(displays).c_str());
        return std::nullopt;
    }
    // GDK takes GDK_BACKEND over the allowed list, and refuses a display the list leaves out.
    const std::string name(platform::gdk_backend_name(choice->backend));
    gdk_set_allowed_backends(name.c_str());
    g_setenv("GDK_BACKEND", name.c_str(), TRUE);
    std::fprintf(stderr, "brimvale: %s\n", choice->log_line.c_str());
    return choice->backend;
}

std::unique_ptr<IslandSurface> make_island_surface(IslandBackend backend, const platform::SessionDisplays& displays) {
    switch (backend) {
        case IslandBackend::wayland: return std::make_unique<LayerSurface>();
        case IslandBackend::xwayland: {
            if (!displays.layer_shell)
                return std::make_unique<XWaylandSurface>(window_manager_is_weston() ? XWaylandWay::override_redirect
                                                                                    : XWaylandWay::dock);
            GdkDisplay* display = gdk_display_get_default();
            const bool kwin = display && GDK_IS_X11_DISPLAY(display) &&
                              platform::await_window_manager_name(GDK_DISPLAY_XDISPLAY(display), kWindowManagerWait) ==
                                  "KWin";
            return std::make_unique<XWaylandSurface>(kwin ? XWaylandWay::utility : XWaylandWay::beside_sway);
        }
        case IslandBackend::x11: return nullptr;
    }
    return nullptr;
}

void SurfacePointer::moved(platform::ScreenPoint at, platform::MouseButtons buttons) {
    {
        std::lock_guard lock(m_mutex);
        m_at = at;
        m_buttons = buttons;
    }
    m_listeners.notify();
}

void SurfacePointer::left() {
    {
        std::lock_guard lock(m_mutex);
        m_at.reset();
        m_buttons = {};
    }
    m_listeners.notify();
}

std::optional<platform::ScreenPoint> SurfacePointer::cursor_position() const {
    std::lock_guard lock(m_mutex);
    return m_at;
}

platform::MouseButtons SurfacePointer::mouse_buttons() const {
    std::lock_guard lock(m_mutex);
    return m_buttons;
}

bool SurfacePointer::watch_input(const std::shared_ptr<WakeSignal>& signal) const {
    m_listeners.add(signal);
    return true;
}

namespace {

struct PointerFeed {
    GtkWidget* toplevel;
    std::shared_ptr<SurfacePointer> pointer;
    const IslandSurface* surface;
};

platform::MouseButtons buttons_of(guint state) {
    return {(state & GDK_BUTTON1_MASK) != 0, (state & GDK_BUTTON3_MASK) != 0};
}

gboolean on_pointer_event(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* feed = static_cast<PointerFeed*>(data);
    double x = 0, y = 0;
    guint state = 0;
    platform::MouseButtons buttons;
    switch (event->type) {
        case GDK_MOTION_NOTIFY:
            x = event->motion.x, y = event->motion.y, state = event->motion.state;
            buttons = buttons_of(state);
            break;
        case GDK_ENTER_NOTIFY:
            x = event->crossing.x, y = event->crossing.y;
            buttons = buttons_of(event->crossing.state);
            if (event->crossing.detail != GDK_NOTIFY_INFERIOR) {
                g_object_set_data(G_OBJECT(feed->toplevel), kEntries, GUINT_TO_POINTER(entries_on(feed->toplevel) + 1));
                set_pointer_on(feed->toplevel, true);
            }
            break;
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE: {
            x = event->button.x, y = event->button.y;
            buttons = buttons_of(event->button.state);
            // The state is the one before this press or release.
            const bool down = event->type == GDK_BUTTON_PRESS;
            if (down)
                g_object_set_data(G_OBJECT(feed->toplevel), kPresses,
                                  GUINT_TO_POINTER(presses_on(feed->toplevel) + 1));
            if (event->button.button == 1) buttons.left = down;
            if (event->button.button == 3) buttons.right = down;
            break;
        }
        case GDK_LEAVE_NOTIFY:
            // Into a part of the same window is no leaving.
            if (event->crossing.detail != GDK_NOTIFY_INFERIOR) {
                feed->pointer->left();
                set_pointer_on(feed->toplevel, false);
            }
            return FALSE;
        default: return FALSE;
    }
    // From the event's own window up to the toplevel's.
    GdkWindow* top = gtk_widget_get_window(feed->toplevel);
    for (GdkWindow* w = event->any.window; w && w != top; w = gdk_window_get_parent(w)) {
        int wx = 0, wy = 0;
        gdk_window_get_position(w, &wx, &wy);
        x += wx, y += wy;
    }
    const auto origin = feed->surface->origin().value_or(std::pair(0, 0));
    const int scale = std::max(1, gtk_widget_get_scale_factor(feed->toplevel));
    const auto to_i32 = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    feed->pointer->moved({to_i32((origin.first + x) * scale), to_i32((origin.second + y) * scale)}, buttons);
    return FALSE;
}

}  // namespace

void feed_surface_pointer(GtkWidget* widget, GtkWidget* toplevel, std::shared_ptr<SurfacePointer> pointer,
                          const IslandSurface* surface) {
    gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                      GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect_data(widget, "event", G_CALLBACK(on_pointer_event),
                          new PointerFeed{toplevel, std::move(pointer), surface},
                          [](gpointer data, GClosure*) { delete static_cast<PointerFeed*>(data); }, GConnectFlags{});
}

void stop_surface_pointer(GtkWidget* widget) {
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&on_pointer_event), nullptr);
}

}  // namespace brimvale::shell::gtk
