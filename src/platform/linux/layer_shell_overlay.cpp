// The selection overlay on a Wayland host: one GTK window per monitor made a layer surface on the
// overlay layer, anchored to every edge with the keyboard its alone. The compositor blends it, so
// the window itself is the dimming: black at 120 of 255, cleared inside the outline. The windows
// live on the GTK main loop; the run's thread feeds their input to the driver and only posts work
// there, never waiting on it past a short limit.
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/wayland_screen.h"

namespace brimvale::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollPause = 10ms;
constexpr auto kMainLoopWait = 3s;
// The surfaces under the overlay repaint once it is gone; the capture reads the screen next.
constexpr auto kSettle = 60ms;
constexpr double kDim = 120.0 / 255.0;
constexpr const char* kOverlayTitle = "Brimvale: select region";
constexpr const char* kNamespace = "BrimvaleRegionOverlay";
constexpr const char* kHint = "Draw around what you want to ask about   \u00B7   Esc or right-click cancels";

// What the run's thread and the main loop share.
struct Shared {
    std::vector<MonitorEntry> monitors;
    std::mutex mutex;
    std::vector<OverlayEvent> events;
    std::vector<std::vector<ScreenPoint>> outlines;
    bool abandoned = false;
    bool closing = false;
    bool redraw_posted = false;
    // Main thread only.
    std::vector<GtkWidget*> windows;
    std::vector<gulong> monitor_watches;  // on the display
};

struct WindowData {
    std::shared_ptr<Shared> shared;
    std::size_t monitor;
};

// Runs `fn` on the GTK main loop; always queued, never run on the calling thread.
template <class F>
void post_main(F fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A surface point of the monitor's window in screen coordinates: the window is the output's
// logical size, the monitor its pixels.
ScreenPoint to_screen(GtkWidget* widget, const MonitorEntry& m, double x, double y) {
    const int w = std::max(1, gtk_widget_get_allocated_width(widget));
    const int h = std::max(1, gtk_widget_get_allocated_height(widget));
    return {m.left + static_cast<std::int32_t>(x * m.width / w), m.top + static_cast<std::int32_t>(y * m.height / h)};
}

void push(WindowData* d, OverlayEvent::Kind kind, ScreenPoint point = {}) {
    std::lock_guard lock(d->shared->mutex);
    if (d->shared->closing) return;
    d->shared->events.push_back({kind, d->monitor, point});
}

gboolean on_button_press(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* d = static_cast<WindowData*>(data);
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    const auto p = to_screen(w, d->shared->monitors[d->monitor], e->x, e->y);
    if (e->button == 1) push(d, OverlayEvent::Kind::left_down, p);
    if (e->button == 3) push(d, OverlayEvent::Kind::right_down, p);
    return TRUE;
}

gboolean on_button_release(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* d = static_cast<WindowData*>(data);
    if (e->button == 1) push(d, OverlayEvent::Kind::left_up, to_screen(w, d->shared->monitors[d->monitor], e->x, e->y));
    return TRUE;
}

gboolean on_motion(GtkWidget* w, GdkEventMotion* e, gpointer data) {
    auto* d = static_cast<WindowData*>(data);
    push(d, OverlayEvent::Kind::move, to_screen(w, d->shared->monitors[d->monitor], e->x, e->y));
    return TRUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer data) {
    if (e->keyval == GDK_KEY_Escape) push(static_cast<WindowData*>(data), OverlayEvent::Kind::escape);
    return TRUE;
}

// Only the compositor closes a layer surface: its output went away, so the layout changed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    push(static_cast<WindowData*>(data), OverlayEvent::Kind::display_changed);
    return TRUE;
}

void on_unmap(GtkWidget*, gpointer data) { push(static_cast<WindowData*>(data), OverlayEvent::Kind::display_changed); }

// An output added or removed while the windows are up: the monitors they cover are not the screen's.
void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
    auto* shared = static_cast<Shared*>(data);
    std::lock_guard lock(shared->mutex);
    if (shared->closing) return;
    shared->events.push_back({OverlayEvent::Kind::display_changed, 0, {}});
}

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* d = static_cast<WindowData*>(data);
    const auto& m = d->shared->monitors[d->monitor];
    std::vector<ScreenPoint> outline;
    {
        std::lock_guard lock(d->shared->mutex);
        if (d->monitor < d->shared->outlines.size()) outline = d->shared->outlines[d->monitor];
    }
    const double width = std::max(1, gtk_widget_get_allocated_width(w));
    const double height = std::max(1, gtk_widget_get_allocated_height(w));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, kDim);
    cairo_paint(cr);

    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, kHint, &extents);
    cairo_move_to(cr, 24 + std::max(0.0, (width - 48 - extents.width) / 2), 63);
    cairo_show_text(cr, kHint);

    if (outline.size() >= 2) {
        const double sx = width / m.width, sy = height / m.height;
        auto trace = [&] {
            cairo_new_path(cr);
            for (std::size_t i = 0; i < outline.size(); ++i) {
                const double x = (outline[i].x - m.left) * sx, y = (outline[i].y - m.top) * sy;
                if (i == 0) cairo_move_to(cr, x, y);
                else cairo_line_to(cr, x, y);
            }
        };
        if (outline.size() > 2) {
            // The inside shows the screen undimmed (even-odd, as the capture's dimming).
            trace();
            cairo_close_path(cr);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_fill(cr);
        }
        trace();
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
    return TRUE;
}

// Main thread.
void close_windows(Shared& shared) {
    {
        std::lock_guard lock(shared.mutex);
        shared.closing = true;
    }
    GdkDisplay* display = gdk_display_get_default();
    for (gulong watch : shared.monitor_watches) g_signal_handler_disconnect(display, watch);
    shared.monitor_watches.clear();
    for (GtkWidget* w : shared.windows) gtk_widget_destroy(w);
    shared.windows.clear();
}

// Main thread: `done` is called on it once the compositor has handled all that was sent before
// (the overlay's surfaces taken down). Nothing waits here for that: a compositor that never answers
// leaves `done` uncalled, and its waiter bounds its own wait. False when there is no compositor.
bool when_compositor_done(std::function<void()> done) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
    wl_display* wl = gdk_wayland_display_get_wl_display(display);
    static const wl_callback_listener listener{[](void* data, wl_callback* callback, std::uint32_t) {
        std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
        wl_callback_destroy(callback);
        (*call)();
    }};
    wl_callback* callback = wl_display_sync(wl);
    if (!callback) return false;
    // GDK's own event source dispatches the answer, on this thread.
    wl_callback_add_listener(callback, &listener, new std::function<void()>(std::move(done)));
    gdk_display_flush(display);
    return true;
}

GdkMonitor* gdk_monitor_at(GdkDisplay* display, const MonitorEntry& m) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* g = gdk_display_get_monitor(display, i);
        GdkRectangle r{};
        gdk_monitor_get_geometry(g, &r);
        if (r.x == m.left && r.y == m.top) return g;
    }
    return nullptr;
}

// Main thread: the windows, or false with none left.
bool open_windows(const std::shared_ptr<Shared>& shared) {
    {
        std::lock_guard lock(shared->mutex);
        if (shared->abandoned) return false;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display) || !gtk_layer_is_supported()) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (!rgba) return false;
    // The handlers go in close_windows, before the shared state can.
    for (const char* change : {"monitor-added", "monitor-removed"})
        shared->monitor_watches.push_back(
            g_signal_connect(display, change, G_CALLBACK(on_monitors_changed), shared.get()));
    for (std::size_t i = 0; i < shared->monitors.size(); ++i) {
        GdkMonitor* monitor = gdk_monitor_at(display, shared->monitors[i]);
        if (!monitor) {
            close_windows(*shared);
            return false;
        }
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(widget);
        shared->windows.push_back(widget);
        gtk_window_set_title(window, kOverlayTitle);
        gtk_widget_set_visual(widget, rgba);
        gtk_widget_set_app_paintable(widget, TRUE);
        gtk_layer_init_for_window(window);
        gtk_layer_set_namespace(window, kNamespace);
        gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_monitor(window, monitor);
        for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                          GTK_LAYER_SHELL_EDGE_BOTTOM})
            gtk_layer_set_anchor(window, edge, TRUE);
        // Over panels too, not beside them.
        gtk_layer_set_exclusive_zone(window, -1);
        gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
        gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_KEY_PRESS_MASK);
        auto* data = new WindowData{shared, i};
        g_object_set_data_full(G_OBJECT(widget), "brimvale-overlay", data,
                               [](gpointer p) { delete static_cast<WindowData*>(p); });
        // The layer shell keeps the monitor for the window: held as long as the window is.
        g_object_set_data_full(G_OBJECT(widget), "brimvale-overlay-monitor", g_object_ref(monitor), g_object_unref);
        g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button_press), data);
        g_signal_connect(widget, "button-release-event", G_CALLBACK(on_button_release), data);
        g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), data);
        g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), data);
        g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), data);
        g_signal_connect(widget, "unmap", G_CALLBACK(on_unmap), data);
        g_signal_connect(widget, "draw", G_CALLBACK(on_draw), data);
        gtk_widget_show(widget);
        if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
            GdkCursor* cursor = gdk_cursor_new_from_name(display, "crosshair");
            if (cursor) {
                gdk_window_set_cursor(gdk_window, cursor);
                g_object_unref(cursor);
            }
        }
    }
    return true;
}

// Waits for a result from the main loop, up to a limit.
template <class R>
std::optional<R> await(std::future<R>& future) {
    if (future.wait_for(kMainLoopWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

class LayerShellOverlay final : public RegionOverlay {
public:
    bool run(const std::vector<MonitorEntry>& monitors, OverlayDriver& driver) override {
        if (monitors.empty()) return false;
        auto shared = std::make_shared<Shared>();
        shared->monitors = monitors;
        shared->outlines.resize(monitors.size());

        auto opened = std::make_shared<std::promise<bool>>();
        auto opened_future = opened->get_future();
        post_main([shared, opened] { opened->set_value(open_windows(shared)); });
        const auto made = await(opened_future);
        if (!made || !*made) {
            {
                std::lock_guard lock(shared->mutex);
                shared->abandoned = true;
            }
            // A main loop that comes back late finds the run abandoned; windows it made go.
            post_main([shared] { close_windows(*shared); });
            return false;
        }

        while (true) {
            std::vector<OverlayEvent> events;
            {
                std::lock_guard lock(shared->mutex);
                events.swap(shared->events);
            }
            for (const auto& e : events) driver.on_event(e);
            if (driver.poll()) break;
            if (!events.empty()) redraw(shared, driver);
            std::this_thread::sleep_for(kPollPause);
        }

        auto closed = std::make_shared<std::promise<bool>>();
        auto closed_future = closed->get_future();
        post_main([shared, closed] {
            close_windows(*shared);
            if (!when_compositor_done([closed] { closed->set_value(true); })) closed->set_value(true);
        });
        await(closed_future);
        std::this_thread::sleep_for(kSettle);
        return true;
    }

private:
    static void redraw(const std::shared_ptr<Shared>& shared, OverlayDriver& driver) {
        std::lock_guard lock(shared->mutex);
        for (std::size_t i = 0; i < shared->outlines.size(); ++i) shared->outlines[i] = driver.outline_on(i);
        if (shared->redraw_posted) return;
        shared->redraw_posted = true;
        post_main([shared] {
            {
                std::lock_guard lock(shared->mutex);
                shared->redraw_posted = false;
            }
            for (GtkWidget* w : shared->windows) gtk_widget_queue_draw(w);
        });
    }
};

}  // namespace

std::shared_ptr<RegionOverlay> make_layer_shell_overlay() { return std::make_shared<LayerShellOverlay>(); }

}  // namespace brimvale::platform
