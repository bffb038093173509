#include "shell/gtk/gtk_host.h"

#include <glib-unix.h>
#include <X11/Xlib.h>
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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/linux/dbus_call.h"
#include "platform/linux/desktop_facilities.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_errors.h"
#include "shell/assets.h"
#include "shell/gtk/island_surface.h"
#include "shell/gtk/island_window.h"
#include "shell/gtk/main_hop.h"
#include "shell/gtk/page_process_watch.h"

namespace brimvale::shell::gtk {

namespace {

constexpr const char* kScheme = "brimvale";
// Where the page is told so, the log says it too.
constexpr const char* kTypingNeedsX11FocusLog =
    "typing reaches the open panel only while an X11 window has the focus; the panel says so";
constexpr const char* kHandlerName = "brimvale";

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
            XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), &GtkHost::toolkit_display_lost, this);
        }
        if (GdkDisplay* display = m_display_ok ? gdk_display_get_default() : nullptr; GDK_IS_WAYLAND_DISPLAY(display))
            watch_compositor_connection(display);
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
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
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

    // A monitor added, removed, or changing its size or scale: the app places the island anew.
    void watch_monitors() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) watch_monitor(gdk_display_get_monitor(display, i));
        g_signal_connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor* monitor, gpointer data) {
                             auto* host = static_cast<GtkHost*>(data);
                             host->watch_monitor(monitor);
                             host->post_display_change();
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

    void watch_monitor(GdkMonitor* monitor) {
        for (const char* change : {"notify::geometry", "notify::scale-factor", "notify::workarea"})
            g_signal_connect(monitor, change, G_CALLBACK(+[](GdkMonitor*, GParamSpec*, gpointer data) {
                                 static_cast<GtkHost*>(data)->post_display_change();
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
            // One hidden meanwhile stays so until it is shown.
            if (!w->withdrawn) w->present();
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
