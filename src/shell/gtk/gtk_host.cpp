#include "shell/gtk/gtk_host.h"

#include <glib-unix.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <wayland-client.h>
#include <webkit2/webkit2.h>
#ifdef BRIMVALE_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/linux/dbus_call.h"
#include "platform/linux/desktop_facilities.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_errors.h"
#include "shell/assets.h"
#include "shell/gtk/click_catcher.h"
#include "shell/gtk/island_surface.h"
#include "shell/gtk/outline_mask.h"

namespace brimvale::shell::gtk {

namespace {

constexpr const char* kScheme = "brimvale";
constexpr const char* kHandlerName = "brimvale";

constexpr const char* kLoopClosedText = "the event loop has been closed";

// What a window call gives when the loop is gone: the closed-loop failure, or false for a question.
template <class R>
R loop_closed() {
    if constexpr (std::is_same_v<R, bool>) return false;
    else return R(std::unexpect, kLoopClosedText);
}

// Carries window calls and posted work to the GTK main thread. Once the loop has ended nothing
// would run them: every call still waiting then, and every later one, fails at once, and work still
// queued is dropped, so nothing queued can reach a host that has gone.
class MainHop : public std::enable_shared_from_this<MainHop> {
public:
    explicit MainHop(std::thread::id main) : m_main(main) {}

    void set_main(std::thread::id main) { m_main.store(main); }

    template <class F>
    auto call(F&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        if (std::this_thread::get_id() == m_main.load()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        std::uint64_t id = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return loop_closed<R>();
            id = m_next_id++;
            m_pending.emplace(id, [promise] { promise->set_value(loop_closed<R>()); });
        }
        // Dropped by close() only after it has failed the call.
        post([hop = shared_from_this(), id, promise, fn = std::forward<F>(fn)]() mutable {
            if (hop->take(id)) promise->set_value(fn());
        });
        return future.get();
    }

    // Runs `fn` on the main loop, unless the hop closes first.
    void post(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT) {
        struct Job {
            std::shared_ptr<MainHop> hop;
            std::uint64_t id;
            std::function<void()> run;
        };
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        const std::uint64_t id = m_next_id++;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, priority);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                if (job->hop->dispatched(job->id)) job->run();
                return G_SOURCE_REMOVE;
            },
            new Job{shared_from_this(), id, std::move(fn)}, [](gpointer data) { delete static_cast<Job*>(data); });
        m_sources.emplace(id, source);  // keeps the reference until it runs or is dropped
        g_source_attach(source, nullptr);
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    // Main thread, once the loop has returned or the host ends.
    void close() {
        std::map<std::uint64_t, std::function<void()>> waiting;
        std::map<std::uint64_t, GSource*> queued;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            waiting.swap(m_pending);
            queued.swap(m_sources);
        }
        for (auto& [id, fail_call] : waiting) fail_call();
        for (auto& [id, source] : queued) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }

private:
    // True when the call is still waiting (it then runs); false once close() has failed it.
    bool take(std::uint64_t id) {
        std::lock_guard lock(m_mutex);
        return m_pending.erase(id) == 1;
    }

    // A posted job is about to run: it is no longer close()'s to drop.
    bool dispatched(std::uint64_t id) {
        GSource* source = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_sources.find(id);
            if (it == m_sources.end()) return false;
            source = it->second;
            m_sources.erase(it);
        }
        g_source_unref(source);  // the loop holds its own while it dispatches
        return true;
    }

    std::atomic<std::thread::id> m_main;
    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::uint64_t m_next_id = 0;
    std::map<std::uint64_t, std::function<void()>> m_pending;
    std::map<std::uint64_t, GSource*> m_sources;
};

std::string origin_of(const char* uri) {
    if (!uri) return {};
    std::string u(uri);
    auto scheme_end = u.find("://");
    if (scheme_end == std::string::npos) return {};
    auto path = u.find('/', scheme_end + 3);
    return u.substr(0, path);
}

std::string page_uri(const std::string& page) { return std::string(kPageOrigin) + "/" + page; }

// WebKitGTK zooms a page by the screen's font resolution over 96 dpi (a desktop's text scaling).
// The page's sizes are the window's own pixels, and the window and its shape are sized for them,
// so that zoom is undone.
void undo_font_zoom(WebKitWebView* view) {
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(view)));
    webkit_web_view_set_zoom_level(view, dpi > 0 ? 96.0 / dpi : 1.0);
}

// A main-loop source, removed with its owner unless it ended first (then released).
class SourceGuard {
public:
    SourceGuard() = default;
    ~SourceGuard() { reset(); }
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;
    explicit operator bool() const { return m_id != 0; }
    void reset(guint id = 0) {
        if (m_id) g_source_remove(m_id);
        m_id = id;
    }
    // The source has ended on its own.
    void release() { m_id = 0; }

private:
    guint m_id = 0;
};

class GtkHost;

class GtkIslandWindow final : public Window, public std::enable_shared_from_this<GtkIslandWindow> {
public:
    // The host closes the hop when its loop ends.
    GtkIslandWindow(const WindowConfig& config, std::shared_ptr<MainHop> hop) : m_config(config), m_hop(std::move(hop)) {}
    ~GtkIslandWindow() override {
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

    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    bool ignore_cursor = false;
    // The input shape is the hit area, so the display server routes each click itself: on X11 and
    // wherever the surface says so. Otherwise it is all or nothing, switched by `ignore_cursor`.
    bool input_follows_hit_areas = false;
    std::unique_ptr<IslandSurface> surface;  // how it sits in a Wayland session; none on X11
    bool rehoming = false;  // main thread: unmapped until it has a monitor again

    const std::string& label() const override { return m_config.label; }

    Result<ScreenPoint, std::string> outer_position() const override {
        return m_hop->call([this]() -> Result<ScreenPoint, std::string> {
            int scale = gtk_widget_get_scale_factor(widget);
            if (auto origin = surface ? surface->origin() : std::nullopt)
                return ScreenPoint{origin->first * scale, origin->second * scale};
            GdkWindow* gdk = gtk_widget_get_window(widget);
            if (gdk) {
                GdkRectangle r;
                gdk_window_get_frame_extents(gdk, &r);
                return ScreenPoint{r.x * scale, r.y * scale};
            }
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            return ScreenPoint{x * scale, y * scale};
        });
    }

    // Read from the geometry the window's events keep, so the click-through tick never waits for
    // the main thread.
    Result<ScreenPoint, std::string> inner_position() const override {
        if (m_hop->closed()) return loop_closed<Result<ScreenPoint, std::string>>();
        std::lock_guard lock(m_geometry_mutex);
        if (!m_geometry.realized) return fail(std::string("window not realized"));
        return ScreenPoint{m_geometry.origin_x * m_geometry.scale, m_geometry.origin_y * m_geometry.scale};
    }

    Result<PixelSize, std::string> inner_size() const override {
        if (m_hop->closed()) return loop_closed<Result<PixelSize, std::string>>();
        std::lock_guard lock(m_geometry_mutex);
        return PixelSize{static_cast<std::uint32_t>(std::max(0, m_geometry.width * m_geometry.scale)),
                         static_cast<std::uint32_t>(std::max(0, m_geometry.height * m_geometry.scale))};
    }

    Result<double, std::string> scale_factor() const override {
        if (m_hop->closed()) return loop_closed<Result<double, std::string>>();
        std::lock_guard lock(m_geometry_mutex);
        return static_cast<double>(m_geometry.scale);
    }

    // Main thread: at creation and on every configure or scale change. A configure event gives its
    // own size, which GTK has not taken in yet while the event is being handled.
    void refresh_geometry(std::optional<std::pair<int, int>> configured_size = std::nullopt) {
        Geometry g;
        g.scale = std::max(1, gtk_widget_get_scale_factor(widget));
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
            g.realized = true;
            gdk_window_get_origin(gdk, &g.origin_x, &g.origin_y);
        }
        if (auto origin = surface ? surface->origin() : std::nullopt) std::tie(g.origin_x, g.origin_y) = *origin;
        if (configured_size) std::tie(g.width, g.height) = *configured_size;
        else gtk_window_get_size(GTK_WINDOW(widget), &g.width, &g.height);
        {
            std::lock_guard lock(m_geometry_mutex);
            if (m_geometry == g) return;
            m_geometry = g;
        }
        m_event_listeners.notify();
    }

    void watch_window_events(const std::shared_ptr<WakeSignal>& signal) const override {
        m_event_listeners.add(signal);
    }

    void watch_geometry() {
        g_signal_connect(widget, "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                             auto* self = static_cast<GtkIslandWindow*>(data);
                             const bool own = event->window == gtk_widget_get_window(self->widget);
                             self->refresh_geometry(own ? std::optional(std::pair(event->width, event->height))
                                                        : std::nullopt);
                             return FALSE;
                         }),
                         this);
        g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             static_cast<GtkIslandWindow*>(data)->refresh_geometry();
                         }),
                         this);
        g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<GtkIslandWindow*>(data)->refresh_geometry();
                             return FALSE;
                         }),
                         this);
        refresh_geometry();
    }

    // Main thread: the pointer entering, moving over or leaving the window, on the toplevel's own
    // window or the page's, is told to the watchers. A pointer warped onto it makes no raw pointer
    // event, only these.
    void watch_pointer() {
        gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
        for (GtkWidget* w : {widget, GTK_WIDGET(view)}) {
            g_signal_connect(w, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                                 const auto type = event->type;
                                 if (type == GDK_ENTER_NOTIFY || type == GDK_MOTION_NOTIFY || type == GDK_LEAVE_NOTIFY)
                                     static_cast<GtkIslandWindow*>(data)->m_event_listeners.notify();
                                 return FALSE;
                             }),
                             this);
        }
    }

    static DisplayInfo display_info(GdkMonitor* m) {
        int s = gdk_monitor_get_scale_factor(m);
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        auto rect = [s](const GdkRectangle& r) {
            return platform::PixelRect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                                       static_cast<std::uint32_t>(r.height * s)};
        };
        const char* model = gdk_monitor_get_model(m);
        return DisplayInfo{model ? model : "", rect(g), rect(w), static_cast<double>(s)};
    }

    Result<std::vector<DisplayInfo>, std::string> available_displays() const override {
        return m_hop->call([this]() -> Result<std::vector<DisplayInfo>, std::string> {
            GdkDisplay* display = gtk_widget_get_display(widget);
            std::vector<DisplayInfo> out;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                out.push_back(display_info(gdk_display_get_monitor(display, i)));
            return out;
        });
    }

    Result<std::optional<DisplayInfo>, std::string> primary_display() const override {
        return m_hop->call([this]() -> Result<std::optional<DisplayInfo>, std::string> {
            GdkDisplay* display = gtk_widget_get_display(widget);
            GdkMonitor* m = gdk_display_get_primary_monitor(display);
            // Wayland names no primary output; its first stands in.
            if (!m && surface && surface->first_monitor_is_primary()) m = gdk_display_get_monitor(display, 0);
            if (!m) return std::optional<DisplayInfo>{};
            return std::optional<DisplayInfo>(display_info(m));
        });
    }

    Result<void, std::string> set_position(ScreenPoint p) override {
        return m_hop->call([this, p]() -> Result<void, std::string> {
            int scale = gtk_widget_get_scale_factor(widget);
            if (surface && surface->move(GTK_WINDOW(widget), p.x / scale, p.y / scale)) {
                refresh_geometry();
                return {};
            }
            gtk_window_move(GTK_WINDOW(widget), p.x / scale, p.y / scale);
            return {};
        });
    }

    Result<void, std::string> set_logical_size(double width, double height) override {
        return m_hop->call([this, width, height]() -> Result<void, std::string> {
            int w = static_cast<int>(width + 0.5), h = static_cast<int>(height + 0.5);
            gtk_widget_set_size_request(widget, w, h);
            gtk_window_resize(GTK_WINDOW(widget), w, h);
            return {};
        });
    }

    Result<void, std::string> show() override {
        return m_hop->call([this]() -> Result<void, std::string> {
            present();
            return {};
        });
    }

    // Main thread.
    void present() {
        // Until the page has drawn the island and published its outline, a window cut to the
        // island would show as one black rectangle: it is mapped cut to nothing, so the page
        // paints into it while none of it shows.
        if (!m_outlines && cut_to_outline()) set_bounding_rectangles({});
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

    Result<void, std::string> set_ignore_cursor_events(bool ignore) override {
        return m_hop->call([this, ignore]() -> Result<void, std::string> {
            ignore_cursor = ignore;
            apply_input_shape();
            return {};
        });
    }

    Result<void, std::string> set_visible_shape(const std::vector<platform::IslandOutline>& outlines) override {
        if (!m_config.transparent) return {};
        return m_hop->call([this, outlines]() -> Result<void, std::string> {
            const MaskRect before = m_outlines ? outline_bounds(*m_outlines) : MaskRect{};
            // Kept: a compositor that stops later leaves the window to be cut to it.
            m_outlines = outlines;
            apply_shape();
            if (surface) repaint_uncovered(before, outline_bounds(outlines));
            return {};
        });
    }

    // Main thread: a layer surface painted in software shows what its earlier frames left where
    // the page's repaint does not reach, so a shrink repaints (and damages) the old outline's box.
    void repaint_uncovered(const MaskRect& before, const MaskRect& now) {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || covers(now, before)) return;
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        const int left = before.x / scale - (before.x % scale < 0 ? 1 : 0);
        const int top = before.y / scale - (before.y % scale < 0 ? 1 : 0);
        const GdkRectangle logical{left, top, (before.x + before.width + scale - 1) / scale - left + 1,
                                   (before.y + before.height + scale - 1) / scale - top + 1};
        gdk_window_invalidate_rect(gdk, &logical, TRUE);
    }

    // Main thread: a compositor blends the see-through window; without one, the window is cut to
    // the island's last outline.
    void apply_shape() {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !m_outlines) return;
        if (!cut_to_outline()) {
            // Set through XShape, so GDK knows of no shape to take away.
            XShapeCombineMask(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), ShapeBounding, 0,
                              0, None, ShapeSet);
            return;
        }
        // The outline is in device pixels, which are the X server's: the shape goes to X as
        // they are, where GDK's own region would round them to whole logical pixels.
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        const auto mask = outline_mask(*m_outlines, gdk_window_get_width(gdk) * scale,
                                       gdk_window_get_height(gdk) * scale);
        std::vector<XRectangle> rects;
        rects.reserve(mask.size());
        for (const auto& r : mask)
            rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                             static_cast<unsigned short>(r.height)});
        set_bounding_rectangles(rects);
    }

    // Main thread: a see-through window without a compositor to blend it is cut to the island.
    bool cut_to_outline() const {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        return m_config.transparent && gdk && GDK_IS_X11_WINDOW(gdk) && !m_see_through;
    }

    // Main thread: the window as the compositor allows it. See-through, it needs an RGBA visual and
    // GL compositing, whose frames start from nothing (in software each frame is laid over the one
    // before, so what a shrinking panel leaves stays on screen, on X11 and on a layer surface
    // alike); cut to the island, it has the screen's own visual, black under the page, and paints
    // in software, which holds no buffers for the whole window. A realized window keeps its visual:
    // it is realized again, as a new X window. A Wayland surface is always composited: its look is
    // set once, before it is realized.
    void set_look(bool composited) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        const bool x11 = GDK_IS_X11_SCREEN(screen);
        if (!x11 && gtk_widget_get_realized(widget)) return;
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        const bool see_through = m_config.transparent && (composited || !x11) && rgba;
        if (gtk_widget_get_realized(widget) && see_through == m_see_through) return;
        m_see_through = see_through;
        GdkVisual* visual = see_through ? rgba : gdk_screen_get_system_visual(screen);
        const bool again = gtk_widget_get_realized(widget) && visual != gtk_widget_get_visual(widget);
        const bool shown = gtk_widget_get_visible(widget);
        int x = 0, y = 0;
        if (again) {
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            if (shown) catch_clicks_while_away();
            gtk_widget_hide(widget);
            gtk_widget_unrealize(widget);
        }
        gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, see_through);
        // A see-through window paints through GL, so no old frame stays behind where the page
        // turned clear. Without a GPU (a headless or remote session) that is Mesa's software GL.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         see_through ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (m_config.transparent) {
            GdkRGBA background{0, 0, 0, see_through ? 0.0 : 1.0};
            webkit_web_view_set_background_color(view, &background);
        }
        if (again) {
            gtk_widget_realize(widget);
            gtk_window_move(GTK_WINDOW(widget), x, y);
            apply_shape();
            // The new X window takes the pointer everywhere until it is given its input shape.
            apply_input_shape();
            if (shown) present();
            refresh_geometry();
        } else {
            apply_shape();
        }
    }

    // Main thread, just before the shown window goes to be made anew: until the new one is on the
    // screen, a click on the island lands on a catcher in its place, and reaches the page then. A
    // window manager that never shows the new one leaves the catcher up no longer than the bound.
    void catch_clicks_while_away() {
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
    bool hand_caught_clicks() {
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
    void stop_catching_clicks() {
        m_catcher_watch.reset();
        m_catcher.reset();
    }

    // Main thread: where the window takes the pointer, device pixels from its top left.
    std::vector<platform::PixelRect> hit_areas() const {
        if (input_follows_hit_areas) return m_input_region;
        if (ignore_cursor) return {};
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        return {{0, 0, static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_width(widget) * scale)),
                 static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_height(widget) * scale))}};
    }

    // Main thread: a compositor that starts or stops turns the island to the other look (X11 and
    // XWayland only).
    void watch_compositor() {
        if (!m_config.transparent || !GDK_IS_X11_SCREEN(gtk_widget_get_screen(widget))) return;
        g_signal_connect(gtk_widget_get_screen(widget), "composited-changed",
                         G_CALLBACK(+[](GdkScreen* screen, gpointer data) {
                             static_cast<GtkIslandWindow*>(data)->set_look(gdk_screen_is_composited(screen));
                         }),
                         this);
    }

    // Main thread: the window's visible part, in device pixels.
    void set_bounding_rectangles(std::vector<XRectangle> rects) {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        XShapeCombineRectangles(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }

    Result<void, std::string> set_input_region(const std::vector<platform::PixelRect>& rects) override {
        if (!input_follows_hit_areas) return {};
        return m_hop->call([this, rects]() -> Result<void, std::string> {
            m_input_region = rects;
            apply_input_shape();
            return {};
        });
    }

    Result<void, std::string> set_expanded(bool expanded) override {
        return m_hop->call([this, expanded]() -> Result<void, std::string> {
            if (surface) surface->set_expanded(GTK_WINDOW(widget), expanded);
            watch_outside_clicks(expanded);
            return {};
        });
    }

    // Main thread: without a window manager the X server moves no focus on a click, and none
    // moves that of an override-redirect window, so nothing tells the open panel of a click
    // elsewhere: while it is open, the pointer's presses on the whole screen are heard, and one
    // outside the island is the loss of focus it would have been.
    void watch_outside_clicks(bool expanded) {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        const bool no_manager = !window_manager_running(x);
        const bool watch = expanded && (no_manager || (surface && !surface->window_manager_moves_focus()));
        m_gives_focus_back = no_manager;
        if (watch == m_watching_clicks) return;
        int event = 0, error = 0;
        if (m_xi_opcode < 0 && !XQueryExtension(x, "XInputExtension", &m_xi_opcode, &event, &error)) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (watch) XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
        if (watch) gdk_window_add_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
        else gdk_window_remove_filter(nullptr, &GtkIslandWindow::on_raw_press, this);
        m_watching_clicks = watch;
    }

    static bool window_manager_running(Display* x) {
        const std::string name = "WM_S" + std::to_string(DefaultScreen(x));
        return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
    }

    static GdkFilterReturn on_raw_press(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkIslandWindow*>(data);
        const auto* event = static_cast<XEvent*>(native);
        if (event->type != GenericEvent || event->xcookie.extension != self->m_xi_opcode ||
            event->xcookie.evtype != XI_RawButtonPress)
            return GDK_FILTER_CONTINUE;
        if (!self->pointer_on_island()) {
            // The keys go back to the window under the pointer, as they did before the panel opened.
            // A window manager keeps the focus where it is.
            GdkWindow* gdk = gtk_widget_get_window(self->widget);
            if (self->m_gives_focus_back)
                XSetInputFocus(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), PointerRoot, RevertToPointerRoot,
                               CurrentTime);
            self->deliver_blur();
        }
        return GDK_FILTER_REMOVE;  // the toolkit has no use for raw events
    }

    // Main thread: the pointer is over the part of the window that takes it.
    bool pointer_on_island() const {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        ::Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(x, GDK_WINDOW_XID(gdk), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return false;
        if (win_x < 0 || win_y < 0 || win_x >= gdk_window_get_width(gdk) * gtk_widget_get_scale_factor(widget) ||
            win_y >= gdk_window_get_height(gdk) * gtk_widget_get_scale_factor(widget))
            return false;
        if (!input_follows_hit_areas) return true;
        return std::ranges::any_of(m_input_region, [&](const platform::PixelRect& r) {
            return win_x >= r.x && win_y >= r.y && win_x - r.x < static_cast<std::int64_t>(r.width) &&
                   win_y - r.y < static_cast<std::int64_t>(r.height);
        });
    }

    // Main thread: the page hears the window lose the focus.
    void deliver_blur() {
        if (!view) return;
        static constexpr const char* kBlur = "window.dispatchEvent(new FocusEvent('blur'));";
        webkit_web_view_evaluate_javascript(view, kBlur, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Main thread: where the display server does the click-through, the window takes the pointer
    // on the hit area alone (nothing until the page has published one).
    void apply_input_region() {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        cairo_region_t* region = cairo_region_create();
        for (const auto& r : m_input_region) {
            // Device pixels to logical ones, covering every device pixel of the rectangle.
            const int left = r.x / scale - (r.x % scale < 0 ? 1 : 0);
            const int top = r.y / scale - (r.y % scale < 0 ? 1 : 0);
            const std::int64_t right = (static_cast<std::int64_t>(r.x) + r.width + scale - 1) / scale;
            const std::int64_t bottom = (static_cast<std::int64_t>(r.y) + r.height + scale - 1) / scale;
            const cairo_rectangle_int_t logical{left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)};
            cairo_region_union_rectangle(region, &logical);
        }
        gdk_window_input_shape_combine_region(gdk, region, 0, 0);
        cairo_region_destroy(region);
        // On Wayland the region is taken in with the surface's next frame: one is drawn now. The X
        // server takes it in at once.
        if (surface) gdk_window_invalidate_rect(gdk, nullptr, FALSE);
    }

    // An empty input shape lets every click through to the windows beneath.
    void apply_input_shape() {
        if (input_follows_hit_areas) return apply_input_region();
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        if (ignore_cursor) {
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
            cairo_region_destroy(empty);
        } else {
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
        }
    }

    Result<void, std::string> set_focus() override {
        return m_hop->call([this]() -> Result<void, std::string> {
            // Only a window the user can see is brought forward: a hidden or minimised island stays so.
            GdkWindow* gdk = gtk_widget_get_window(widget);
            if (!gdk || !gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return {};
            if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return {};
            // On X11 without a window manager the window under the pointer reads as active: the
            // focus is taken for real, or it leaves with the pointer.
            if (GDK_IS_X11_WINDOW(gdk) ? holds_x_focus(gdk) : gtk_window_is_active(GTK_WINDOW(widget))) return {};
            // A layer surface takes the keyboard when clicked, never on its own request.
            if (surface && !surface->can_ask_for_focus()) return {};
            gtk_window_present(GTK_WINDOW(widget));
            gdk_window_focus(gdk, GDK_CURRENT_TIME);
            return {};
        });
    }

    // Main thread: the X server's input focus is this window or inside it.
    static bool holds_x_focus(GdkWindow* gdk) {
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        const ::Window own = GDK_WINDOW_XID(gdk);
        const ::Window root = DefaultRootWindow(x);
        for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 16; ++depth) {
            if (focus == own) return true;
            ::Window r = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(x, focus, &r, &parent, &children, &count)) return false;
            if (children) XFree(children);
            focus = parent;
        }
        return false;
    }

    bool is_focused() const override {
        return m_hop->call([this] { return gtk_window_is_active(GTK_WINDOW(widget)) != FALSE; });
    }

    bool is_visible() const override {
        return m_hop->call([this] { return gtk_widget_get_visible(widget) != FALSE; });
    }

    // Main thread: hands one message to the page's bridge.
    void deliver(const std::string& message) {
        if (!view) return;
        std::string script = "window.__brimvale && window.__brimvale.receive(" + message + ");";
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

private:
    // Logical pixels, as GTK gives them.
    struct Geometry {
        bool realized = false;
        int origin_x = 0;
        int origin_y = 0;
        int width = 0;
        int height = 0;
        int scale = 1;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };

    WindowConfig m_config;
    std::shared_ptr<MainHop> m_hop;
    // Main thread: the last outline given, and whether the window is see-through.
    std::optional<std::vector<platform::IslandOutline>> m_outlines;
    bool m_see_through = false;
    std::vector<platform::PixelRect> m_input_region;  // main thread: device pixels
    // Main thread: presses anywhere heard while the panel is open without a window manager.
    bool m_watching_clicks = false;
    bool m_gives_focus_back = false;  // no window manager: an outside click puts the focus back
    int m_xi_opcode = -1;
    mutable std::mutex m_geometry_mutex;
    Geometry m_geometry;
    mutable WakeListeners m_event_listeners;  // told of moves, resizes and the pointer's crossings
    // Main thread: the clicks' catcher while the window is made anew, how long it may stay, and the
    // check for the new window's showing.
    static constexpr std::chrono::milliseconds kCatcherLimit{2000};
    static constexpr std::chrono::milliseconds kCatcherCheck{10};
    std::unique_ptr<ClickCatcher> m_catcher;
    std::chrono::steady_clock::time_point m_catcher_until;
    SourceGuard m_catcher_watch;
};

class GtkHost final : public Host {
    struct ViewContext {
        GtkHost* host;
        std::string label;
    };
    // What the scheme handler serves; main thread.
    struct ServedFiles {
        explicit ServedFiles(std::span<const EmbeddedFile> f) : files(f) {}
        std::span<const EmbeddedFile> files;
        bool open = true;
    };

public:
    explicit GtkHost(GtkHostOptions options) : m_files(options.files.empty() ? embedded_files() : options.files) {
        // Before GTK or GLib looks for a session bus.
        platform::dbus::keep_session_bus_from_autolaunching();
        // Read before the choice sets it for GTK; the apps the program starts get the user's own.
        const char* user_backend = std::getenv("GDK_BACKEND");
        const std::optional<std::string> requested = user_backend ? std::optional<std::string>(user_backend) : std::nullopt;
        // One bound for every probe of the session: a compositor or a portal that never answers
        // delays the island by no more than this.
        m_session = platform::probe_desktop_session(Deadline(session_probe_limit()));
        m_backend = choose_gdk_backend(m_session.displays, requested);
        m_display_ok = m_backend && gtk_init_check(nullptr, nullptr) != FALSE;
        // A session bus that goes away (one started through an X display that has gone) leaves
        // the facilities on it unavailable; it never ends the program.
        if (m_display_ok) m_session_bus.emplace();
        if (requested) g_setenv("GDK_BACKEND", requested->c_str(), TRUE);
        else g_unsetenv("GDK_BACKEND");
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr; GDK_IS_X11_DISPLAY(display)) {
            platform::set_x11_toolkit_display(GDK_DISPLAY_XDISPLAY(display));
            // GDK's own handler ends the process on any lost connection, the facilities' too.
            platform::install_x11_io_error_handler();
            XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), &GtkHost::toolkit_display_lost, this);
        }
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr; GDK_IS_WAYLAND_DISPLAY(display))
            watch_compositor_connection(display);
    }

    // Main thread. Nothing the host handed out may reach it afterwards: queued work is dropped,
    // every signal handler and the scheme handler that hold it are let go, and the windows, their
    // views and the web context end with it.
    ~GtkHost() override { end(); }

    Result<void, std::string> create_windows(const AppContext& context, HostEvents& events) override {
        if (!m_display_ok) return fail(std::string("cannot open the display"));
        m_events = &events;
        m_context = webkit_web_context_new();
        // A few pages of our own, never navigated back to: no memory or page cache worth keeping,
        // and no decoded images held after they leave the page.
        webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // The context may outlive the host by a little (WebKit holds it while its processes end):
        // the handler holds only the files, and stops serving them once the host has ended.
        webkit_web_context_register_uri_scheme(m_context, kScheme, &GtkHost::serve,
                                               new std::shared_ptr<ServedFiles>(m_served),
                                               [](gpointer data) { delete static_cast<std::shared_ptr<ServedFiles>*>(data); });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        for (const auto& config : context.windows) BRIMVALE_TRY_VOID(create_window(config));
        watch_monitors();
        return {};
    }

    std::shared_ptr<Window> window(std::string_view label) const override {
        std::lock_guard lock(m_windows_mutex);
        auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second;
    }

    std::vector<std::string> local_origins() const override { return {kPageOrigin}; }

    void post(std::function<void()> fn) override { m_hop->post(std::move(fn)); }

    bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }

    void broadcast(std::string message) override {
        post([this, message = std::move(message)] {
            std::lock_guard lock(m_windows_mutex);
            for (auto& [label, w] : m_windows) w->deliver(message);
        });
    }

    Result<void, std::string> create_tray(const TrayConfig& tray) override {
        if (!on_main_thread()) return fail(std::string("the tray is built on the main thread"));
        m_tray_menu = gtk_menu_new();
        g_object_ref_sink(m_tray_menu);
        for (const auto& item : tray.items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            g_signal_connect_data(entry, "activate", G_CALLBACK(&GtkHost::on_tray_activate),
                                  new ViewContext{this, item.id},
                                  [](gpointer data, GClosure*) { delete static_cast<ViewContext*>(data); },
                                  GConnectFlags{});
            gtk_menu_shell_append(GTK_MENU_SHELL(m_tray_menu), entry);
        }
        gtk_widget_show_all(m_tray_menu);
#ifdef BRIMVALE_HAVE_APPINDICATOR
        // Only where a tray host runs; the menu exists either way.
        if (tray_host_present()) {
            m_tray_shown = true;
            m_indicator = app_indicator_new("brimvale", "brimvale", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            app_indicator_set_title(m_indicator, tray.tooltip.c_str());
            app_indicator_set_menu(m_indicator, GTK_MENU(m_tray_menu));
            app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        }
#endif
        return {};
    }

    int run_loop() override {
        m_main = std::this_thread::get_id();
        m_hop->set_main(m_main);
        watch_exit_signals();
        // Once the loop has handled what was waiting when it started.
        m_hop->post(
            [this] {
                m_loop_running = true;
                if (m_exit_requested.load()) {
                    g_main_loop_quit(m_loop.get());
                    return;
                }
                if (m_events) m_events->loop_ready();
            },
            G_PRIORITY_DEFAULT_IDLE);
        // The loop alone, not gtk_main: that ends with a round trip to the display, which a
        // compositor that has gone, or GDK's read left pending by the turn that ended the loop,
        // would keep waiting for ever. Nothing is left unsent: GDK flushes before every poll.
        g_main_loop_run(m_loop.get());
        unwatch_exit_signals();
        m_loop_running = false;
        m_hop->close();
        return m_exit_code.load();
    }

    void request_exit(int code) override {
        if (m_exit_requested.exchange(true)) return;
        m_exit_code.store(code);
        post([this] {
            if (m_loop_running) g_main_loop_quit(m_loop.get());
        });
    }

    Result<std::filesystem::path, std::string> data_dir(std::string_view identifier) const override {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data && data[0] == '/') return std::filesystem::path(data) / identifier;
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / identifier;
        return fail(std::string("unknown path: no home folder"));
    }

    std::optional<std::string> single_instance_key(std::string_view identifier) const override {
        return std::string(identifier);
    }

    // Made on first use, which comes after the windows: the page is loading while they are made.
    // Main thread (the icon theme's name is read from GTK's settings).
    const platform::Facilities& facilities() const override {
        std::call_once(m_facilities_made, [this] {
            m_facilities = platform::make_desktop_facilities(m_session);
            use_island_pointer(m_facilities);
        });
        return m_facilities;
    }

private:
    // GDK ends the process (exit 1, the store left open) on the first read from a compositor that
    // has gone. Its hang-up is heard first, at a higher priority than GDK's events, and the loop
    // ends in that same turn, before GDK reads again: the program ends as Quit ends it.
    void watch_compositor_connection(GdkDisplay* display) {
        const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
        m_compositor_watch = g_unix_fd_add_full(
            G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
            [](gint, GIOCondition, gpointer data) -> gboolean {
                std::fprintf(stderr, "brimvale: the Wayland compositor has gone; quitting\n");
                auto* host = static_cast<GtkHost*>(data);
                host->m_compositor_watch = 0;
                host->quit_now(0);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // Main thread, inside the loop: ends it in this turn, where request_exit waits for the next.
    void quit_now(int code) {
        if (!m_exit_requested.exchange(true)) m_exit_code.store(code);
        if (m_loop_running) g_main_loop_quit(m_loop.get());
    }

    // The island's window went with its X server: the program says so and ends as Quit ends it.
    // Xlib returns into the call that met the loss, which then fails, as every later one on it does.
    static void toolkit_display_lost(Display*, void* data) {
        std::fprintf(stderr, "brimvale: the island's window has gone with its X display; quitting\n");
        static_cast<GtkHost*>(data)->request_exit(0);
    }

    // Wayland has no global pointer: the island's is what its own surface sees. XWayland knows it
    // only over its own windows.
    void use_island_pointer(platform::Facilities& f) const {
        if (m_surface_pointer) {
            f.cursor = [pointer = m_surface_pointer] { return pointer; };
        } else if (m_backend == platform::IslandBackend::xwayland) {
            f.cursor = [] { return platform::make_x11_cursor_source(std::chrono::milliseconds(500), true); };
        }
    }

    // SIGINT and SIGTERM end the program the way Quit does. A SIGINT ignored by whoever started us
    // (a shell's background job) is taken back, and neither signal stays blocked on this thread.
    void watch_exit_signals() {
        struct sigaction old{};
        if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) ::signal(SIGINT, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        // At the display's own priority, so that GDK's source is still checked in the turn that
        // ends the loop: one passed over keeps its Wayland read pending, and any later round trip
        // on the display (a window's end) waits on it until another thread reads. A compositor
        // that stops with the session is met first by its own watch.
        for (int sig : {SIGINT, SIGTERM}) {
            m_signal_sources.push_back(g_unix_signal_add_full(
                G_PRIORITY_DEFAULT, sig,
                [](gpointer data) -> gboolean {
                    static_cast<GtkHost*>(data)->quit_now(0);
                    return G_SOURCE_CONTINUE;
                },
                this, nullptr));
        }
    }

    void unwatch_exit_signals() {
        for (guint source : m_signal_sources) g_source_remove(source);
        m_signal_sources.clear();
        if (m_compositor_watch) g_source_remove(m_compositor_watch);
        m_compositor_watch = 0;
    }

    // Main thread: the host's end (see the destructor).
    void end() {
        m_hop->close();
        unwatch_exit_signals();
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr) {
            g_signal_handlers_disconnect_by_data(display, this);
            // GDK keeps its display after the host: a loss then has no host to end.
            if (GDK_IS_X11_DISPLAY(display))
                XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), +[](Display*, void*) {}, nullptr);
        }
        std::map<std::string, std::shared_ptr<GtkIslandWindow>, std::less<>> windows;
        {
            std::lock_guard lock(m_windows_mutex);
            windows.swap(m_windows);
        }
        for (auto& [label, w] : windows) end_window(*w);
#ifdef BRIMVALE_HAVE_APPINDICATOR
        if (m_indicator) g_object_unref(m_indicator);
        m_indicator = nullptr;
#endif
        if (m_tray_menu) {
            // Frees the items' contexts with their handlers.
            gtk_widget_destroy(m_tray_menu);
            g_object_unref(m_tray_menu);
            m_tray_menu = nullptr;
        }
        m_served->open = false;
        m_session_bus.reset();
        if (m_context) g_object_unref(m_context);
        m_context = nullptr;
        m_events = nullptr;
    }

    // Main thread: lets go of every handler that holds the host or the window, then destroys the
    // window with its view. A caller may still hold the window object; its calls fail from now on.
    void end_window(GtkIslandWindow& w) {
        if (!w.widget) return;
        if (WebKitWebView* view = w.view) {
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
            g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(&GtkHost::on_script_message), nullptr);
            webkit_user_content_manager_unregister_script_message_handler(content, kHandlerName);
            g_signal_handlers_disconnect_by_data(content, &w);
            g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(&GtkHost::on_load_changed), nullptr);
            g_signal_handlers_disconnect_by_data(view, this);
            g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(GTK_WIDGET(view)), view);
            // The pointer feed holds the window's surface, which may outlive the window's end.
            stop_surface_pointer(GTK_WIDGET(view));
            webkit_web_view_stop_loading(view);
        }
        if (w.view) g_signal_handlers_disconnect_by_data(w.view, &w);
        g_signal_handlers_disconnect_by_data(w.widget, this);
        g_signal_handlers_disconnect_by_data(w.widget, &w);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(w.widget), &w);
        w.stop_catching_clicks();
        gtk_widget_destroy(w.widget);
        w.widget = nullptr;
        w.view = nullptr;
    }

    // Main thread: the page says whether one of its fields takes typing, for a surface that takes
    // the keyboard only then. Anything but true or false is ignored.
    void report_typing(GtkIslandWindow& w) {
        static constexpr const char* kScript = R"js((() => {
  const kept = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  const typing = (e) => e instanceof HTMLTextAreaElement ||
      (e instanceof HTMLInputElement && !kept.includes(e.type)) || (e instanceof HTMLElement && e.isContentEditable);
  let told = false;
  let given_back = false;
  const tell = () => {
    const now = typing(document.activeElement);
    if (now === told) return;
    told = now;
    given_back = !now;
    window.webkit.messageHandlers['brimvale-typing'].postMessage(now);
  };
  document.addEventListener('focusin', tell, true);
  // Where the focus goes is known once the focusout has passed.
  document.addEventListener('focusout', () => setTimeout(tell, 0), true);
  // The window's blur that follows the keyboard given back is no leaving of the page: its own
  // listeners, added after this, never hear it.
  window.addEventListener('focus', () => { given_back = false; });
  window.addEventListener('blur', (e) => {
    if (!given_back || e.target !== window) return;
    given_back = false;
    e.stopImmediatePropagation();
  });
})();)js";
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
        g_signal_connect(content, "script-message-received::brimvale-typing",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                             auto* window = static_cast<GtkIslandWindow*>(data);
                             JSCValue* value = webkit_javascript_result_get_js_value(result);
                             if (!window->widget || !window->surface || !jsc_value_is_boolean(value)) return;
                             window->surface->set_typing(GTK_WINDOW(window->widget), jsc_value_to_boolean(value));
                         }),
                         &w);
        webkit_user_content_manager_register_script_message_handler(content, "brimvale-typing");
        WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    std::shared_ptr<GtkIslandWindow> window_of(GtkWidget* widget) const {
        std::lock_guard lock(m_windows_mutex);
        for (const auto& [label, w] : m_windows)
            if (w->widget == widget) return w;
        return nullptr;
    }

    // Main thread.
    void window_closed(GtkWidget* widget) {
        auto w = window_of(widget);
        if (w && w->surface && w->surface->lose_monitor(nullptr)) return rehome(*w);
        request_exit(0);
    }

    // Main thread: a layer surface whose monitor went away is unmapped; once GDK has taken in the
    // change it is mapped again on a monitor that remains, and the app places it there.
    void rehome(GtkIslandWindow& w) {
        if (!w.rehoming) gtk_widget_hide(w.widget);
        w.rehoming = true;
        post_display_change();
    }

    // Main thread: one notice for the changes GDK reports together.
    void post_display_change() {
        if (m_display_change_posted) return;
        m_display_change_posted = true;
        m_hop->post([this] { displays_changed(); }, G_PRIORITY_DEFAULT_IDLE);
    }

    void watch_monitors() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || m_backend != platform::IslandBackend::wayland) return;
        g_signal_connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer data) {
                             static_cast<GtkHost*>(data)->post_display_change();
                         }),
                         this);
        g_signal_connect(display, "monitor-removed", G_CALLBACK(+[](GdkDisplay*, GdkMonitor* monitor, gpointer data) {
                             auto* host = static_cast<GtkHost*>(data);
                             std::vector<std::shared_ptr<GtkIslandWindow>> windows;
                             {
                                 std::lock_guard lock(host->m_windows_mutex);
                                 for (const auto& [label, w] : host->m_windows) windows.push_back(w);
                             }
                             for (const auto& w : windows)
                                 if (w->surface && w->surface->lose_monitor(monitor)) host->rehome(*w);
                             host->post_display_change();
                         }),
                         this);
    }

    // Main thread.
    void displays_changed() {
        m_display_change_posted = false;
        std::vector<std::shared_ptr<GtkIslandWindow>> windows;
        {
            std::lock_guard lock(m_windows_mutex);
            for (const auto& [label, w] : m_windows) windows.push_back(w);
        }
        // Where it was, on the nearest monitor, until the app places it.
        for (const auto& w : windows) {
            if (!w->rehoming || !w->surface) continue;
            const auto origin = w->surface->origin().value_or(std::pair(0, 0));
            w->surface->move(GTK_WINDOW(w->widget), origin.first, origin.second);
        }
        if (m_events) m_events->displays_changed();
        for (const auto& w : windows) {
            if (!w->rehoming || !w->surface || !w->surface->has_monitor()) continue;
            w->rehoming = false;
            w->present();
            w->refresh_geometry();
        }
    }

    // The tray's own menu at the pointer, when no tray host took it.
    void popup_menu_without_tray(GdkEvent* event) {
        if (m_tray_shown || !m_tray_menu || !event) return;
        gtk_menu_popup_at_pointer(GTK_MENU(m_tray_menu), event);
    }

    static bool tray_host_present() {
        // Without a session bus there is no tray host; never start one just to look.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
            nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return owned != FALSE;
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        const auto& served = **static_cast<std::shared_ptr<ServedFiles>*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto file = served.open ? serve_page_file(path ? path : "", kIpcOrigin, served.files) : std::nullopt;
        if (!file) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The bytes are embedded in the program and live as long as it does.
        GInputStream* stream =
            g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
        webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
        if (file->content_security_policy)
            soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    Result<void, std::string> create_window(const WindowConfig& config) {
        auto w = std::make_shared<GtkIslandWindow>(config, m_hop);
        if (m_backend) w->surface = make_island_surface(*m_backend);
        GtkWidget* window = gtk_window_new(w->surface ? w->surface->window_type() : GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(window);
        gtk_window_set_title(gw, config.title.c_str());
        gtk_window_set_decorated(gw, config.decorations);
        gtk_window_set_resizable(gw, config.resizable);
        gtk_window_set_keep_above(gw, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
        gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
        gtk_window_set_focus_on_map(gw, config.focus);
        gtk_window_set_accept_focus(gw, config.focusable);
        gtk_window_set_default_size(gw, static_cast<int>(config.width), static_cast<int>(config.height));
        gtk_widget_set_size_request(window, static_cast<int>(config.width), static_cast<int>(config.height));
        if (config.transparent) {
            // See-through (app-paintable), each frame starts from nothing: what the page no longer
            // covers (a panel that shrank, a pill that collapsed) must turn see-through in that
            // same frame, where the window's buffer would otherwise keep the frames before it.
            g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
                                 if (!gtk_widget_get_app_paintable(widget)) return FALSE;
                                 cairo_save(cr);
                                 cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                                 cairo_set_source_rgba(cr, 0, 0, 0, 0);
                                 cairo_paint(cr);
                                 cairo_restore(cr);
                                 return FALSE;
                             }),
                             nullptr);
            // Cut to the island's shape, the window shows black wherever the page paints nothing.
            GtkCssProvider* css = gtk_css_provider_new();
            gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
            gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            g_object_unref(css);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto* ctx = new ViewContext{this, config.label};
        g_signal_connect_data(content, ("script-message-received::" + std::string(kHandlerName)).c_str(),
                              G_CALLBACK(&GtkHost::on_script_message), ctx,
                              [](gpointer data, GClosure*) { delete static_cast<ViewContext*>(data); }, GConnectFlags{});
        webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

        GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                                         "user-content-manager", content, nullptr));
        g_object_unref(content);
        WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        // The page draws no 3D, plays no media and keeps nothing in the browser's storage.
        webkit_settings_set_enable_webgl(settings, FALSE);
        webkit_settings_set_enable_webaudio(settings, FALSE);
        webkit_settings_set_enable_media(settings, FALSE);
        webkit_settings_set_enable_mediasource(settings, FALSE);
        webkit_settings_set_enable_encrypted_media(settings, FALSE);
        webkit_settings_set_enable_html5_database(settings, FALSE);
        webkit_settings_set_enable_html5_local_storage(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        undo_font_zoom(view);
        // WebKit follows the same setting; the screen's resolution has taken it in by then.
        g_signal_connect_object(gtk_widget_get_settings(view_widget), "notify::gtk-xft-dpi",
                                G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                    undo_font_zoom(WEBKIT_WEB_VIEW(data));
                                }),
                                view, GConnectFlags{});
        // No reload, back or inspect from a context menu. Where no tray shows the program's menu,
        // a right-click on the island opens that menu instead.
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                        gpointer data) -> gboolean {
                             static_cast<GtkHost*>(data)->popup_menu_without_tray(event);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), nullptr);
        auto* load_ctx = new ViewContext{this, config.label};
        g_signal_connect_data(view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), load_ctx,
                              [](gpointer data, GClosure*) { delete static_cast<ViewContext*>(data); }, GConnectFlags{});
        // Closing the only window ends the program, as quitting would; a layer surface closed by
        // the compositor (its monitor went away) moves to another monitor instead.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<GtkHost*>(data)->window_closed(widget);
                             return TRUE;
                         }),
                         this);

        gtk_container_add(GTK_CONTAINER(window), view_widget);
        gtk_widget_show(view_widget);
        w->widget = window;
        w->view = view;
        w->input_follows_hit_areas =
            m_backend == platform::IslandBackend::x11 || (w->surface && w->surface->input_follows_hit_areas());
        if (w->surface) {
            w->surface->prepare(gw);
            if (*m_backend == platform::IslandBackend::wayland) {
                if (!m_surface_pointer) m_surface_pointer = std::make_shared<SurfacePointer>();
                feed_surface_pointer(view_widget, window, m_surface_pointer, w->surface.get());
            }
            if (w->surface->wants_typing_reports()) report_typing(*w);
        }
        w->set_look(gdk_screen_is_composited(gtk_widget_get_screen(window)));
        gtk_widget_realize(window);
        // The windows live as long as the host, so the signals may hold the plain pointer.
        w->watch_geometry();
        w->watch_pointer();
        w->watch_compositor();
        webkit_web_view_load_uri(view, page_uri(config.page).c_str());
        {
            std::lock_guard lock(m_windows_mutex);
            m_windows[config.label] = w;
        }
        return {};
    }

    // The id travels in the label field.
    static void on_tray_activate(GtkMenuItem*, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        if (ctx->host->m_events) ctx->host->m_events->tray_item_chosen(ctx->label);
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        GtkHost* host = ctx->host;
        auto window = std::static_pointer_cast<GtkIslandWindow>(host->window(ctx->label));
        if (!window || !host->m_events) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        std::string message(text ? text : "");
        g_free(text);
        std::string origin = origin_of(webkit_web_view_get_uri(window->view));
        std::weak_ptr<GtkIslandWindow> weak = window;
        // The reply may come from any thread at any time, the host's end included.
        host->m_events->page_message(ctx->label, origin, message, [hop = host->m_hop, weak](std::string reply) {
            hop->post([weak, reply = std::move(reply)] {
                if (auto w = weak.lock()) w->deliver(reply);
            });
        });
    }

    // Nothing navigates away from our own pages: not a link, not a dropped file, not a new window.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        bool ours = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                    origin_of(uri) == kPageOrigin;
        if (ours) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // Committed comes before any script of the new page runs, so what the page publishes first is
    // never wiped by a reset meant for the page before it.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* ctx = static_cast<ViewContext*>(data);
        if (ctx->host->m_events) ctx->host->m_events->page_loaded(ctx->label);
    }

    std::span<const EmbeddedFile> m_files;
    std::shared_ptr<ServedFiles> m_served = std::make_shared<ServedFiles>(m_files);
    static constexpr std::chrono::milliseconds kSessionProbeLimit{1500};

    // BRIMVALE_SESSION_PROBE_MS (100 to 60000) lengthens the bound for a compositor known to be slow
    // to answer a new client: KWin reads through a client's executable first, which takes seconds
    // for a sanitized test build.
    static std::chrono::milliseconds session_probe_limit() {
        const char* text = std::getenv("BRIMVALE_SESSION_PROBE_MS");
        if (!text) return kSessionProbeLimit;
        long ms = 0;
        const auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
        if (ec != std::errc() || *end != '\0' || ms < 100 || ms > 60'000) return kSessionProbeLimit;
        return std::chrono::milliseconds(ms);
    }
    platform::DesktopSession m_session;
    std::optional<platform::IslandBackend> m_backend;
    std::shared_ptr<SurfacePointer> m_surface_pointer;  // the island's pointer on Wayland
    bool m_display_ok = false;
    bool m_display_change_posted = false;  // main thread
    std::thread::id m_main = std::this_thread::get_id();
    std::shared_ptr<MainHop> m_hop = std::make_shared<MainHop>(m_main);
    HostEvents* m_events = nullptr;
    WebKitWebContext* m_context = nullptr;
    mutable std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<GtkIslandWindow>, std::less<>> m_windows;
    GtkWidget* m_tray_menu = nullptr;
    bool m_tray_shown = false;
    std::vector<guint> m_signal_sources;
    guint m_compositor_watch = 0;  // the Wayland connection's hang-up
    std::optional<platform::dbus::SharedSessionBus> m_session_bus;  // main thread
    struct LoopFree {
        void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
    };
    std::unique_ptr<GMainLoop, LoopFree> m_loop{g_main_loop_new(nullptr, FALSE)};
#ifdef BRIMVALE_HAVE_APPINDICATOR
    AppIndicator* m_indicator = nullptr;
#endif
    std::atomic<bool> m_exit_requested{false};
    std::atomic<int> m_exit_code{0};
    bool m_loop_running = false;
    mutable std::once_flag m_facilities_made;
    mutable platform::Facilities m_facilities;
};

}  // namespace

std::unique_ptr<Host> make_gtk_host(GtkHostOptions options) { return std::make_unique<GtkHost>(options); }

}  // namespace brimvale::shell::gtk
