#include "platform/linux/desktop_app_catalog.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

namespace brimvale::platform {

namespace {

// Owns one GObject reference.
template <class T>
struct GObjectRef {
    T* ptr = nullptr;
    explicit GObjectRef(T* p = nullptr) : ptr(p) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
    explicit operator bool() const { return ptr != nullptr; }
};

struct GListGuard {
    GList* list = nullptr;
    ~GListGuard() { g_list_free_full(list, g_object_unref); }
};

struct GErrorGuard {
    GError* error = nullptr;
    ~GErrorGuard() {
        if (error) g_error_free(error);
    }
};

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(value);
}

// Premultiplied blue, green, red, alpha rows from a pixbuf's straight RGB(A) rows.
ShellBitmap bitmap_from_pixbuf(GdkPixbuf* pixbuf) {
    ShellBitmap out;
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return out;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (w <= 0 || h <= 0 || channels < (alpha ? 4 : 3)) return out;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.width = w;
    out.height = h;
    out.bgra.resize(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const guchar* row = pixels + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < w; ++x) {
            const guchar* p = row + std::size_t(x) * std::size_t(channels);
            std::uint8_t* o = &out.bgra[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
            // Without alpha every alpha byte stays 0, which reads as an opaque image.
            const unsigned a = alpha ? p[3] : 255;
            auto pre = [a](unsigned c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
            o[0] = pre(p[2]);
            o[1] = pre(p[1]);
            o[2] = pre(p[0]);
            o[3] = alpha ? static_cast<std::uint8_t>(a) : 0;
        }
    }
    return out;
}

// The icon theme the user chose for the screen. GTK's settings belong to its main thread, so the
// name is read there and kept current by the settings' change signal; the catalogue thread only
// reads the copy.
class ScreenIconThemeName {
public:
    static std::shared_ptr<ScreenIconThemeName> follow_default_screen() {
        auto name = std::make_shared<ScreenIconThemeName>();
        GdkScreen* screen = gdk_screen_get_default();
        GtkSettings* settings = screen ? gtk_settings_get_for_screen(screen) : nullptr;
        if (!settings) return name;
        name->read(settings);
        // The settings object lives as long as the screen; the handler keeps its own reference.
        g_signal_connect_data(
            settings, "notify::gtk-icon-theme-name", G_CALLBACK(&ScreenIconThemeName::changed),
            new std::shared_ptr<ScreenIconThemeName>(name),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ScreenIconThemeName>*>(data); },
            GConnectFlags{});
        return name;
    }

    std::string get() const {
        std::lock_guard lock(m_mutex);
        return m_name;
    }

private:
    static void changed(GObject* settings, GParamSpec*, gpointer data) {
        (*static_cast<std::shared_ptr<ScreenIconThemeName>*>(data))->read(GTK_SETTINGS(settings));
    }

    void read(GtkSettings* settings) {
        gchar* value = nullptr;
        g_object_get(settings, "gtk-icon-theme-name", &value, nullptr);
        std::lock_guard lock(m_mutex);
        m_name = value ? value : "";
        g_free(value);
    }

    mutable std::mutex m_mutex;
    std::string m_name;
};

class DesktopAppCatalog final : public AppCatalogBackend {
public:
    explicit DesktopAppCatalog(std::shared_ptr<ScreenIconThemeName> theme_name) : m_theme_name(std::move(theme_name)) {}

    ~DesktopAppCatalog() override {
        if (m_monitor) {
            g_signal_handler_disconnect(m_monitor, m_changed_handler);
            g_object_unref(m_monitor);
        }
    }

    // GIO watches the menu folders of $XDG_DATA_HOME and $XDG_DATA_DIRS and reports a change on
    // the main context of the thread that took the monitor.
    void watch_changes(std::function<void()> changed) override {
        if (m_monitor) return;
        m_monitor = g_app_info_monitor_get();
        m_changed_handler = g_signal_connect_data(
            m_monitor, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
            }),
            new std::function<void()>(std::move(changed)),
            [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    }

    void thread_ending() override {
        if (m_theme) g_object_unref(m_theme);
        m_theme = nullptr;
        m_applied_theme.clear();
    }

    std::optional<std::vector<ShellApp>> list_shell_apps() override {
        GListGuard all{g_app_info_get_all()};
        std::vector<ShellApp> apps;
        for (GList* item = all.list; item && apps.size() < kAppsFolderCap; item = item->next) {
            auto* info = G_APP_INFO(item->data);
            if (!G_IS_DESKTOP_APP_INFO(info) || !g_app_info_should_show(info)) continue;
            const char* id = g_app_info_get_id(info);
            const char* name = g_app_info_get_name(info);
            if (!id || !name) continue;
            apps.push_back({name, std::string(kAppsFolderPrefix) + id});
        }
        return apps;
    }

    std::optional<ShellBitmap> draw_icon(const std::string& target, std::uint32_t size) override {
        auto id = desktop_id_of_target(target);
        if (!id) return std::nullopt;
        GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new(id->c_str()));
        if (!info) return std::nullopt;
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.ptr));  // owned by the info
        if (!icon) return std::nullopt;
        // A theme of our own, since the catalogue thread is not GTK's main thread, set to the
        // screen's choice whenever that changes.
        if (!m_theme) m_theme = gtk_icon_theme_new();
        if (auto name = m_theme_name->get(); name != m_applied_theme) {
            gtk_icon_theme_set_custom_theme(m_theme, name.empty() ? nullptr : name.c_str());
            m_applied_theme = std::move(name);
        }
        GObjectRef<GtkIconInfo> found(gtk_icon_theme_lookup_by_gicon(m_theme, icon, static_cast<gint>(size),
                                                                      GTK_ICON_LOOKUP_FORCE_SIZE));
        if (!found) return std::nullopt;
        GErrorGuard error;
        GObjectRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found.ptr, &error.error));
        if (!pixbuf) return std::nullopt;
        ShellBitmap bitmap = bitmap_from_pixbuf(pixbuf.ptr);
        if (bitmap.bgra.empty()) return std::nullopt;
        return bitmap;
    }

    StartMenuRoots start_menu_roots() const override { return {env_path("APPDATA"), env_path("ProgramData")}; }

private:
    std::shared_ptr<ScreenIconThemeName> m_theme_name;
    GtkIconTheme* m_theme = nullptr;
    std::string m_applied_theme;
    GAppInfoMonitor* m_monitor = nullptr;
    gulong m_changed_handler = 0;
};

}  // namespace

std::shared_ptr<AppCatalogBackend> make_desktop_app_catalog() {
    return std::make_shared<DesktopAppCatalog>(ScreenIconThemeName::follow_default_screen());
}

std::optional<std::string> desktop_id_of_target(std::string_view target) {
    if (!target.starts_with(kAppsFolderPrefix)) return std::nullopt;
    std::string id(target.substr(kAppsFolderPrefix.size()));
    if (id.empty() || id.find('/') != std::string::npos || !id.ends_with(".desktop")) return std::nullopt;
    return id;
}

bool launch_desktop_app(const std::string& desktop_id, const LaunchEnvironment& launch) {
    GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new(desktop_id.c_str()));
    if (!info) return false;
    GObjectRef<GAppLaunchContext> context(g_app_launch_context_new());
    launch.apply(context.ptr);
    GErrorGuard error;
    // GIO expands the Exec line's field codes into separate arguments and spawns the program
    // directly; no shell ever sees the entry's text.
    return g_app_info_launch(G_APP_INFO(info.ptr), nullptr, context.ptr, &error.error) != FALSE;
}

}  // namespace brimvale::platform
