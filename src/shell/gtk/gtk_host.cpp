#include "shell/gtk/gtk_host.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/linux/dbus_call.h"
#include "platform/linux/desktop_facilities.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_errors.h"
#include "shell/assets.h"
#include "shell/gtk/closing_reports.h"
#include "shell/gtk/exit_watch.h"
#include "shell/gtk/island_surface.h"
#include "shell/gtk/island_window.h"
#include "shell/gtk/main_hop.h"
#include "shell/gtk/monitor_watch.h"
#include "shell/gtk/page_process_watch.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/tray_menu.h"
#include "shell/gtk/typing_reports.h"

namespace brimvale::shell::gtk {

namespace {

// Where the page is told so, the log says it too.
constexpr const char* kTypingNeedsX11FocusLog =
    "typing reaches the open panel only while an X11 window has the focus; the panel says so";
constexpr const char* kHandlerName = "brimvale";

class GtkHost final : public Host {
    struct ViewContext {
        GtkHost* host;
        std::string label;
    };

public:
    explicit GtkHost(GtkHostOptions options)
        : m_page_files(options.files.empty() ? embedded_files() : options.files) {
        // Before GTK or GLib looks for a session bus.
        platform::dbus::keep_session_bus_from_autolaunching();
        // Read before the choice sets it for GTK; the apps the program starts get the user's own.
        const char* user_backend = std::getenv("GDK_BACKEND");
        const std::optional<std::string> requested = user_backend ? std::optional<std::string>(user_backend) : std::nullopt;
        // One bound for every probe of the session: a compositor or a portal that never answers
        // delays the island by no more than this.
        const Deadline probes(session_probe_limit());
        // The displays first, on this thread alone: the choice sets GDK_BACKEND for GTK and for
        // WebKit's processes, which inherit it, and the environment is never written once another
        // thread may read it.
        m_session = platform::probe_session_displays(probes);
        m_backend = choose_gdk_backend(m_session.displays, requested);
        m_session.launch.restored.emplace_back("GDK_BACKEND", requested);
        platform::watch_session_portal(m_session, probes);
        m_display_ok = m_backend && gtk_init_check(nullptr, nullptr) != FALSE;
        // A session bus that goes away (one started through an X display that has gone) leaves
        // the facilities on it unavailable; it never ends the program.
        if (m_display_ok) m_session_bus.emplace();
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr; GDK_IS_X11_DISPLAY(display)) {
            platform::set_x11_toolkit_display(GDK_DISPLAY_XDISPLAY(display));
            // GDK's own handler ends the process on any lost connection, the facilities' too.
            platform::install_x11_io_error_handler();
            exit_with_x11_display(display, *this);
        }
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr; GDK_IS_WAYLAND_DISPLAY(display))
            m_exit_watch.watch_compositor_connection(display);
        // On Wayland GTK takes the font resolution from the desktop's settings; without their
        // schemas it is left unknown (-1), which WebKit takes as it is, zooming the page by -1/96:
        // nothing of it shows. GDK's own default stands in.
        if (GdkScreen* screen = m_display_ok ? gdk_screen_get_default() : nullptr;
            screen && gdk_screen_get_resolution(screen) <= 0)
            gdk_screen_set_resolution(screen, 96.0);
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
        m_page_files.serve_in(m_context);
        for (const auto& config : context.windows) BRIMVALE_TRY_VOID(create_window(config));
        m_monitors.watch();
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

    void broadcast(std::string message) override { broadcast_reported(std::move(message), nullptr); }

    // The program has one page; its window holds what is sent before the page is ready.
    void broadcast_reported(std::string message, DeliveryReportPtr report) override {
        post([this, message = std::move(message), report = std::move(report)]() mutable {
            std::lock_guard lock(m_windows_mutex);
            for (auto& [label, w] : m_windows) w->deliver_event(message, report);
        });
    }

    Result<void, std::string> create_tray(const TrayConfig& tray) override {
        if (!on_main_thread()) return fail(std::string("the tray is built on the main thread"));
        m_tray.create(tray, [this](const std::string& id) {
            if (m_events) m_events->tray_item_chosen(id);
        });
        return {};
    }

    int run_loop() override {
        m_main = std::this_thread::get_id();
        m_hop->set_main(m_main);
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
        m_exit_watch.unwatch();
        m_loop_running = false;
        m_hop->close();
        return m_exit_code.load();
    }

    void request_exit(int code) override {
        if (m_exit_requested.exchange(true)) return;
        m_exit_code.store(code);
        m_quit.request_stop();
        post([this] {
            if (m_loop_running) g_main_loop_quit(m_loop.get());
        });
    }

    std::stop_token quit_token() const override { return m_quit.get_token(); }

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
    // Main thread, inside the loop: ends it in this turn, where request_exit waits for the next.
    void quit_now(int code) {
        if (!m_exit_requested.exchange(true)) m_exit_code.store(code);
        m_quit.request_stop();
        if (m_loop_running) g_main_loop_quit(m_loop.get());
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

    // Main thread: the host's end (see the destructor).
    void end() {
        m_hop->close();
        m_exit_watch.unwatch();
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr) {
            m_monitors.unwatch(display);
            // GDK keeps its display after the host: a loss then has no host to end.
            if (GDK_IS_X11_DISPLAY(display)) forget_x11_display(display);
        }
        std::map<std::string, std::shared_ptr<GtkIslandWindow>, std::less<>> windows;
        {
            std::lock_guard lock(m_windows_mutex);
            windows.swap(m_windows);
        }
        for (auto& [label, w] : windows) end_window(*w);
        m_tray.destroy();
        m_page_files.close();
        m_session_bus.reset();
        if (m_context) g_object_unref(m_context);
        m_context = nullptr;
        m_events = nullptr;
    }

    // Main thread: lets go of every handler that holds the host or the window, then destroys the
    // window with its view. A caller may still hold the window object; its calls fail from now on.
    void end_window(GtkIslandWindow& w) {
        if (!w.widget) return;
        w.close_events();
        if (WebKitWebView* view = w.view) {
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
            g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(&GtkHost::on_script_message), nullptr);
            webkit_user_content_manager_unregister_script_message_handler(content, kHandlerName);
            g_signal_handlers_disconnect_by_data(content, &w);
            g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(&GtkHost::on_load_changed), nullptr);
            g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(&GtkHost::on_page_process_ended), nullptr);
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
        if (w.surface) w.surface->stop_watching_leaving();
        gtk_widget_destroy(w.widget);
        w.widget = nullptr;
        w.view = nullptr;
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
    void post_display_change() { m_monitors.post_change(); }

    // Main thread: each layer surface on a monitor that went is moved to one that remains.
    void monitor_removed(GdkMonitor* monitor) {
        std::vector<std::shared_ptr<GtkIslandWindow>> windows;
        {
            std::lock_guard lock(m_windows_mutex);
            for (const auto& [label, w] : m_windows) windows.push_back(w);
        }
        for (const auto& w : windows)
            if (w->surface && w->surface->lose_monitor(monitor)) rehome(*w);
    }

    // Main thread.
    void displays_changed() {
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
            // One hidden meanwhile stays so until it is shown.
            if (!w->withdrawn) w->present();
            w->refresh_geometry();
        }
    }

    Result<void, std::string> create_window(const WindowConfig& config) {
        auto w = std::make_shared<GtkIslandWindow>(config, m_hop);
        if (m_backend) w->surface = make_island_surface(*m_backend, m_session.displays);
        w->keyboard_return = w->surface ? w->surface->keyboard_return() : make_x11_keyboard_return();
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

        WebKitWebView* view = new_page_view(m_context, content);
        GtkWidget* view_widget = GTK_WIDGET(view);
        g_object_unref(content);
        // No reload, back or inspect from a context menu. Where no tray shows the program's menu,
        // a right-click on the island opens that menu instead.
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                        gpointer data) -> gboolean {
                             static_cast<GtkHost*>(data)->m_tray.popup_without_tray(event);
                             return TRUE;
                         }),
                         this);
        auto* load_ctx = new ViewContext{this, config.label};
        g_signal_connect_data(view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), load_ctx,
                              [](gpointer data, GClosure*) { delete static_cast<ViewContext*>(data); }, GConnectFlags{});
        g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(&GtkHost::on_page_process_ended),
                              new ViewContext{this, config.label},
                              [](gpointer data, GClosure*) { delete static_cast<ViewContext*>(data); }, GConnectFlags{});
        watch_page_process(view);
        // Closing the only window ends the program, as quitting would; a layer surface closed by
        // the compositor (its monitor went away) moves to another monitor instead.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<GtkHost*>(data)->window_closed(widget);
                             return TRUE;
                         }),
                         this);
        // The window takes its monitor's new scale after the monitor has told of it.
        g_signal_connect(window, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             static_cast<GtkHost*>(data)->post_display_change();
                         }),
                         this);

        // Cut to the island, the window holds the view at the page's whole size, moved inside it.
        if (w->surface && w->surface->cuts_window_to_island()) {
            w->layout = gtk_layout_new(nullptr, nullptr);
            gtk_layout_set_size(GTK_LAYOUT(w->layout), static_cast<guint>(config.width), static_cast<guint>(config.height));
            gtk_widget_set_size_request(view_widget, static_cast<int>(config.width), static_cast<int>(config.height));
            gtk_layout_put(GTK_LAYOUT(w->layout), view_widget, 0, 0);
            gtk_container_add(GTK_CONTAINER(window), w->layout);
            gtk_widget_show(w->layout);
        } else {
            gtk_container_add(GTK_CONTAINER(window), view_widget);
        }
        gtk_widget_show(view_widget);
        w->widget = window;
        w->view = view;
        report_closing(*w);
        if (w->layout) w->cut_to_island();
        w->input_follows_hit_areas =
            m_backend == platform::IslandBackend::x11 || (w->surface && w->surface->input_follows_hit_areas());
        if (w->surface) {
            w->surface->prepare(gw);
            w->watch_leaving();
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
        // The page cannot see which way its keys come; it is told where it should say so.
        std::string uri = page_uri(config.page);
        if (w->surface && w->surface->typing_needs_x11_focus()) {
            uri += "?keyboard=x11-focus";
            std::fprintf(stderr, "brimvale: %s\n", kTypingNeedsX11FocusLog);
        }
        webkit_web_view_load_uri(view, uri.c_str());
        {
            std::lock_guard lock(m_windows_mutex);
            m_windows[config.label] = w;
        }
        return {};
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
        auto reply = [hop = host->m_hop, weak](std::string reply) {
            hop->post([weak, reply = std::move(reply)] {
                if (auto w = weak.lock()) w->deliver(reply);
            });
        };
        auto ready = [weak] {
            if (auto w = weak.lock()) w->page_ready();
        };
        host->m_events->page_message(ctx->label, origin, message, std::move(reply), std::move(ready));
    }

    // Committed comes before any script of the new page runs, so what the page publishes first is
    // never wiped by a reset meant for the page before it.
    // The new page's handlers are not there yet: events wait until it says they are.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* ctx = static_cast<ViewContext*>(data);
        if (auto w = std::static_pointer_cast<GtkIslandWindow>(ctx->host->window(ctx->label))) w->page_gone();
        if (ctx->host->m_events) ctx->host->m_events->page_loaded(ctx->label);
    }

    // With its web process gone the page receives nothing until it is loaded again and ready.
    static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        if (auto w = std::static_pointer_cast<GtkIslandWindow>(ctx->host->window(ctx->label))) w->page_gone();
    }

    PageFiles m_page_files;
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
    std::thread::id m_main = std::this_thread::get_id();
    std::shared_ptr<MainHop> m_hop = std::make_shared<MainHop>(m_main);
    HostEvents* m_events = nullptr;
    WebKitWebContext* m_context = nullptr;
    mutable std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<GtkIslandWindow>, std::less<>> m_windows;
    TrayMenu m_tray;
    ExitWatch m_exit_watch{[this] { quit_now(0); }};
    MonitorWatch m_monitors{m_hop, [this](GdkMonitor* monitor) { monitor_removed(monitor); },
                            [this] { displays_changed(); }};
    std::optional<platform::dbus::SharedSessionBus> m_session_bus;  // main thread
    struct LoopFree {
        void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
    };
    std::unique_ptr<GMainLoop, LoopFree> m_loop{g_main_loop_new(nullptr, FALSE)};
    std::atomic<bool> m_exit_requested{false};
    std::atomic<int> m_exit_code{0};
    std::stop_source m_quit;  // requested with the exit
    bool m_loop_running = false;
    mutable std::once_flag m_facilities_made;
    mutable platform::Facilities m_facilities;
    // Made before the constructor's body probes the session, and the first member to go: a quit
    // asked at any moment from here on is an exit request, which the loop acts on in its first turn.
    QuitSignals m_signals{[this] { request_exit(0); }};
};

}  // namespace

std::unique_ptr<Host> make_gtk_host(GtkHostOptions options) { return std::make_unique<GtkHost>(options); }

}  // namespace brimvale::shell::gtk
