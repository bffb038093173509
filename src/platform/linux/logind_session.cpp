#include "platform/linux/logind_session.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/thread.h"
#include "platform/linux/dbus_call.h"

namespace brimvale::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr int kCallLimitMs = 2000;

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

class LogindSessionWatch final : public SessionActivity {
public:
    explicit LogindSessionWatch(SessionActivityChanged changed)
        : m_changed(std::move(changed)), m_context(g_main_context_new()) {}

    ~LogindSessionWatch() override {
        m_stop.store(true);
        g_main_context_wakeup(m_context.get());
        m_thread.join();
    }

    bool start() {
        try {
            m_thread = NamedThread("logind-session", [this](std::stop_token) { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool active() const override { return m_active.load(); }

private:
    void set_active(bool active) {
        if (m_active.exchange(active) == active) return;
        if (m_changed) m_changed(active);
    }

    static void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
        dbus::VariantPtr owned(changed);
        if (std::string_view(interface) != kSessionInterface) return;
        dbus::VariantPtr value = dbus::lookup(changed, "Active");
        if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
            static_cast<LogindSessionWatch*>(self)->set_active(g_variant_get_boolean(value.get()));
    }

    std::string session_path(GDBusConnection* bus) {
        const char* id = std::getenv("XDG_SESSION_ID");
        const std::string name = id && *id ? id : "auto";
        auto reply = dbus::call(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(o)"), kCallLimitMs);
        if (!reply) return {};
        const gchar* path = nullptr;
        g_variant_get(reply->get(), "(&o)", &path);
        return path;
    }

    void run() {
        // Signals of this connection arrive on our own context.
        g_main_context_push_thread_default(m_context.get());
        follow();
        g_main_context_pop_thread_default(m_context.get());
    }

    void follow() {
        auto bus = dbus::connect(dbus::Bus::system, kCallLimitMs);
        if (!bus || m_stop.load()) return;
        const std::string path = session_path(bus->get());
        if (path.empty() || m_stop.load()) return;
        // Subscribed before the first read, so a change between the two is not missed.
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus->get(), kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &LogindSessionWatch::on_properties, this, nullptr);
        if (auto value = dbus::get_property(bus->get(), kLogind, path, kSessionInterface, "Active", kCallLimitMs);
            value && g_variant_is_of_type(value->get(), G_VARIANT_TYPE_BOOLEAN))
            set_active(g_variant_get_boolean(value->get()));
        while (!m_stop.load()) g_main_context_iteration(m_context.get(), TRUE);
        g_dbus_connection_signal_unsubscribe(bus->get(), subscription);
        bus->reset();
        while (g_main_context_iteration(m_context.get(), FALSE)) {
        }
    }

    const SessionActivityChanged m_changed;
    std::unique_ptr<GMainContext, ContextUnref> m_context;
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_stop{false};
    NamedThread m_thread;
};

}  // namespace

std::shared_ptr<SessionActivity> watch_logind_session(SessionActivityChanged changed) {
    auto watch = std::make_shared<LogindSessionWatch>(std::move(changed));
    if (!watch->start()) return nullptr;
    return watch;
}

}  // namespace brimvale::platform
