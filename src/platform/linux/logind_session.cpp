#include "platform/linux/logind_session.h"

#include <gio/gio.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/thread.h"
#include "platform/flag_followers.h"
#include "platform/linux/dbus_call.h"

namespace brimvale::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr int kCallLimitMs = 2000;

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct CancellableUnref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
};

// One of the desktop's screen savers on the session bus.
struct Saver {
    const char* name;
    const char* path;
    class UserSessionWatch* watch = nullptr;
    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint subscription = 0;
    std::unique_ptr<GCancellable, CancellableUnref> asking;
    bool active = false;
};

class Activity final : public SessionActivity {
public:
    Activity(std::shared_ptr<FlagFollowers> flag, std::shared_ptr<void> following)
        : m_flag(std::move(flag)), m_following(std::move(following)) {}
    bool active() const override { return m_flag->value(); }

private:
    const std::shared_ptr<FlagFollowers> m_flag;
    const std::shared_ptr<void> m_following;
};

class UserSessionWatch final : public SessionWatch {
public:
    UserSessionWatch() : m_context(g_main_context_new()) {}

    ~UserSessionWatch() override {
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

    bool active() const override { return m_active->value(); }
    std::shared_ptr<SessionActivity> follow_activity(SessionActivityChanged changed) override {
        bool now = true;
        auto following = m_active->follow(std::move(changed), now);
        return std::make_shared<Activity>(m_active, std::move(following));
    }

    bool locked() const override { return m_locked->value(); }
    std::shared_ptr<void> follow(Changed changed, bool& now) override {
        return m_locked->follow(std::move(changed), now);
    }

private:
    // The watcher's thread only, as everything below.
    void publish_lock() {
        bool locked = m_logind_locked;
        for (const auto& saver : m_savers) locked = locked || saver.active;
        m_locked->set(locked);
    }

    void take_session_properties(GVariant* properties) {
        if (auto value = dbus::lookup(properties, "Active"); value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
            m_active->set(g_variant_get_boolean(value.get()));
        if (auto value = dbus::lookup(properties, "LockedHint");
            value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
            m_logind_locked = g_variant_get_boolean(value.get());
            publish_lock();
        }
    }

    static void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
        dbus::VariantPtr owned(changed);
        if (std::string_view(interface) != kSessionInterface) return;
        static_cast<UserSessionWatch*>(self)->take_session_properties(changed);
    }

    // A screen saver's name got an owner: its own signals are followed, and it is asked how it is.
    static void on_saver_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* saver = static_cast<Saver*>(data);
        on_saver_vanished(bus, nullptr, saver);
        saver->subscription = g_dbus_connection_signal_subscribe(
            bus, owner, saver->name, "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &UserSessionWatch::on_saver_changed, saver, nullptr);
        saver->asking.reset(g_cancellable_new());
        ++saver->watch->m_pending;
        g_dbus_connection_call(bus, owner, saver->path, saver->name, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, saver->asking.get(),
                               &UserSessionWatch::on_saver_answer, saver);
    }

    static void on_saver_vanished(GDBusConnection* bus, const gchar*, gpointer data) {
        auto* saver = static_cast<Saver*>(data);
        if (saver->asking) g_cancellable_cancel(saver->asking.get());
        saver->asking.reset();
        if (saver->subscription) g_dbus_connection_signal_unsubscribe(bus, saver->subscription);
        saver->subscription = 0;
        if (!saver->active) return;
        saver->active = false;
        saver->watch->publish_lock();
    }

    static void on_saver_answer(GObject* source, GAsyncResult* result, gpointer data) {
        auto* saver = static_cast<Saver*>(data);
        --saver->watch->m_pending;
        // A saver that cannot say (or one gone meanwhile) is taken as inactive until its next signal.
        auto reply = answer(source, result);
        if (!reply) return;
        gboolean active = FALSE;
        g_variant_get(reply.get(), "(b)", &active);
        saver->active = active;
        saver->watch->publish_lock();
    }

    static void on_saver_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        auto* saver = static_cast<Saver*>(data);
        gboolean active = FALSE;
        g_variant_get(parameters, "(b)", &active);
        saver->active = active;
        saver->watch->publish_lock();
    }

    void run() {
        // Signals and answers of these connections arrive on our own context.
        g_main_context_push_thread_default(m_context.get());
        follow();
        g_main_context_pop_thread_default(m_context.get());
    }

    // Everything is asked without waiting, on our context, so a bus or a logind that never answers
    // holds up neither the others nor the stop.
    void follow() {
        connect(dbus::Bus::session, &UserSessionWatch::on_session_bus);
        connect(dbus::Bus::system, &UserSessionWatch::on_system_bus);
        while (!m_stop.load()) g_main_context_iteration(m_context.get(), TRUE);
        g_cancellable_cancel(m_cancel.get());
        if (m_subscription) g_dbus_connection_signal_unsubscribe(m_system_bus.get(), m_subscription);
        for (auto& saver : m_savers) {
            if (!saver.name_watch) continue;
            g_bus_unwatch_name(saver.name_watch);
            on_saver_vanished(saver.bus, nullptr, &saver);
        }
        // What was cancelled answers on this context; those answers are the last use of the watch.
        while (m_pending > 0) g_main_context_iteration(m_context.get(), TRUE);
        m_system_bus.reset();
        m_session_bus.reset();
        while (g_main_context_iteration(m_context.get(), FALSE)) {
        }
    }

    void connect(dbus::Bus bus, GAsyncReadyCallback done) {
        auto address = dbus::bus_address(bus);
        if (!address) return;
        ++m_pending;
        g_dbus_connection_new_for_address(address->c_str(),
                                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, m_cancel.get(), done, this);
    }

    // The answer to one of our questions, or null (the error dropped) when there is none.
    static dbus::VariantPtr answer(GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        dbus::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error) g_error_free(error);
        return reply;
    }

    static GDBusConnection* connected(GAsyncResult* result) {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
        if (error) g_error_free(error);
        return bus;
    }

    static void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<UserSessionWatch*>(data);
        --self->m_pending;
        self->m_session_bus.reset(connected(result));
        if (!self->m_session_bus || g_cancellable_is_cancelled(self->m_cancel.get())) return;
        for (auto& saver : self->m_savers) {
            saver.watch = self;
            saver.bus = self->m_session_bus.get();
            saver.name_watch = g_bus_watch_name_on_connection(saver.bus, saver.name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                              &UserSessionWatch::on_saver_appeared,
                                                              &UserSessionWatch::on_saver_vanished, &saver, nullptr);
        }
    }

    // The session named by $XDG_SESSION_ID, else the one logind gives as "auto".
    static void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<UserSessionWatch*>(data);
        --self->m_pending;
        self->m_system_bus.reset(connected(result));
        if (!self->m_system_bus || g_cancellable_is_cancelled(self->m_cancel.get())) return;
        const char* id = std::getenv("XDG_SESSION_ID");
        ++self->m_pending;
        g_dbus_connection_call(self->m_system_bus.get(), kLogind, "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "GetSession",
                               g_variant_new("(s)", id && *id ? id : "auto"), G_VARIANT_TYPE("(o)"),
                               G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, self->m_cancel.get(),
                               &UserSessionWatch::on_session_path, self);
    }

    static void on_session_path(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<UserSessionWatch*>(data);
        --self->m_pending;
        auto reply = answer(source, result);
        if (!reply) return;
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        // Subscribed before the first read, so a change between the two is not missed.
        self->m_subscription = g_dbus_connection_signal_subscribe(
            self->m_system_bus.get(), kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &UserSessionWatch::on_properties, self, nullptr);
        ++self->m_pending;
        g_dbus_connection_call(self->m_system_bus.get(), kLogind, path, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"),
                               G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, self->m_cancel.get(),
                               &UserSessionWatch::on_session_read, self);
    }

    static void on_session_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<UserSessionWatch*>(data);
        --self->m_pending;
        auto reply = answer(source, result);
        if (!reply) return;
        dbus::VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
        self->take_session_properties(properties.get());
    }

    std::unique_ptr<GMainContext, ContextUnref> m_context;
    const std::shared_ptr<FlagFollowers> m_active = std::make_shared<FlagFollowers>(true);
    const std::shared_ptr<FlagFollowers> m_locked = std::make_shared<FlagFollowers>(false);
    bool m_logind_locked = false;
    std::array<Saver, 2> m_savers{Saver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                                  Saver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}};
    std::unique_ptr<GCancellable, CancellableUnref> m_cancel{g_cancellable_new()};
    dbus::ConnectionPtr m_session_bus;
    dbus::ConnectionPtr m_system_bus;
    guint m_subscription = 0;  // logind's PropertiesChanged of the session
    int m_pending = 0;  // questions and connections not yet answered
    std::atomic<bool> m_stop{false};
    NamedThread m_thread;
};

// Keeps its own watch for as long as its one follower.
class OwnWatchActivity final : public SessionActivity {
public:
    OwnWatchActivity(std::shared_ptr<SessionWatch> watch, SessionActivityChanged changed)
        : m_watch(std::move(watch)), m_activity(m_watch->follow_activity(std::move(changed))) {}
    bool active() const override { return m_activity->active(); }

private:
    const std::shared_ptr<SessionWatch> m_watch;
    const std::shared_ptr<SessionActivity> m_activity;  // ends before the watch
};

}  // namespace

std::shared_ptr<SessionWatch> watch_user_session() {
    auto watch = std::make_shared<UserSessionWatch>();
    if (!watch->start()) return nullptr;
    return watch;
}

std::shared_ptr<SessionActivity> watch_logind_session(SessionActivityChanged changed) {
    auto watch = watch_user_session();
    if (!watch) return nullptr;
    return std::make_shared<OwnWatchActivity>(std::move(watch), std::move(changed));
}

}  // namespace brimvale::platform
