#include "shell/gtk/tray_menu.h"

#include <gtk/gtk.h>
#ifdef BRIMVALE_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <cstdlib>
#include <utility>

namespace brimvale::shell::gtk {

namespace {

struct ItemContext {
    const std::function<void(const std::string&)>* chosen;
    std::string id;
};

// The id travels in the item's context.
void on_tray_activate(GtkMenuItem*, gpointer data) {
    auto* ctx = static_cast<ItemContext*>(data);
    if (*ctx->chosen) (*ctx->chosen)(ctx->id);
}

}  // namespace

TrayMenu::~TrayMenu() { destroy(); }

void TrayMenu::create(const TrayConfig& tray, std::function<void(const std::string& id)> chosen) {
    m_chosen = std::move(chosen);
    m_menu = gtk_menu_new();
    g_object_ref_sink(m_menu);
    for (const auto& item : tray.items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
        g_signal_connect_data(entry, "activate", G_CALLBACK(&on_tray_activate), new ItemContext{&m_chosen, item.id},
                              [](gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); },
                              GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), entry);
    }
    gtk_widget_show_all(m_menu);
#ifdef BRIMVALE_HAVE_APPINDICATOR
    // Only where a tray host runs; the menu exists either way.
    if (tray_host_present()) {
        m_shown = true;
        m_indicator = app_indicator_new("brimvale", "brimvale", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(m_indicator, tray.tooltip.c_str());
        app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
#endif
}

void TrayMenu::popup_without_tray(GdkEvent* event) {
    if (m_shown || !m_menu || !event) return;
    gtk_menu_popup_at_pointer(GTK_MENU(m_menu), event);
}

void TrayMenu::destroy() {
#ifdef BRIMVALE_HAVE_APPINDICATOR
    if (m_indicator) g_object_unref(m_indicator);
    m_indicator = nullptr;
#endif
    if (m_menu) {
        // Frees the items' contexts with their handlers.
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
        m_menu = nullptr;
    }
}

bool TrayMenu::tray_host_present() {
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

}  // namespace brimvale::shell::gtk
