#include "platform/linux/portal_presence.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <system_error>
#include <vector>

#include "base/thread.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/portal_client.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/portal_typing.h"

namespace brimvale::platform {

namespace {

constexpr int kConnectMs = 2000;
constexpr std::chrono::milliseconds kReadLimit{1500};
constexpr std::uint32_t kKeyboardDevice = 1;  // RemoteDesktop's device type

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// The callbacks of every `follow`, called under their mutex: a Following that ends waits for a
// call in progress, and none comes after it.
struct Listeners {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::vector<std::pair<std::uint64_t, PortalPresence::Changed>> list;
};

struct Entry {
    Entry(std::shared_ptr<Listeners> of, std::uint64_t number) : listeners(std::move(of)), id(number) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    const std::shared_ptr<Listeners> listeners;
    const std::uint64_t id;
    ~Entry() {
        std::lock_guard lock(listeners->mutex);
        std::erase_if(listeners->list, [&](const auto& l) { return l.first == id; });
    }
};

// One read of both, within one limit; a stop cuts it short.
PortalOffers read_offers(GDBusConnection* bus, const std::atomic<bool>& stop) {
    const Deadline deadline(kReadLimit);
    PortalOffers out;
    auto version = portal::portal_property(bus, kGlobalShortcutsInterface, "version", deadline);
    out.global_shortcuts = version && g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32) &&
                           g_variant_get_uint32(version.get()) >= 1;
    if (stop.load() || deadline.passed()) return out;
    auto types = portal::portal_property(bus, kRemoteDesktopInterface, "AvailableDeviceTypes", deadline);
    out.remote_desktop_keyboard = types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE_UINT32) &&
                                  (g_variant_get_uint32(types.get()) & kKeyboardDevice) != 0;
    return out;
}

class BusPortalPresence final : public PortalPresence {
public:
    BusPortalPresence() : m_context(g_main_context_new()) {}

    ~BusPortalPresence() override {
        m_stop.store(true);
        g_main_context_wakeup(m_context.get());
        m_thread.join();
    }

    bool start() {
        try {
            m_thread = NamedThread("portal-watch", [this](std::stop_token) { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    PortalOffers offers() const override {
        std::lock_guard lock(m_mutex);
        return m_offers;
    }

    PortalOffers wait_first(const Deadline& deadline) const override {
        std::unique_lock lock(m_mutex);
        m_read.wait_until(lock, deadline.end(), [&] { return m_first_read; });
        return m_offers;
    }

    Following follow(Changed changed, PortalOffers& now) override {
        // Under the listeners' lock a read in progress cannot tell its answer between the two.
        std::lock_guard listening(m_listeners->mutex);
        auto entry = std::make_shared<Entry>(m_listeners, m_listeners->next++);
        m_listeners->list.emplace_back(entry->id, std::move(changed));
        now = offers();
        return Following(std::move(entry));
    }

private:
    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
        // A portal that has gone offers nothing; one that has come is read once the signal is handled.
        auto* presence = static_cast<BusPortalPresence*>(self);
        if (owner && *owner) presence->m_read_again = true;
        else presence->publish({});
    }

    void publish(const PortalOffers& offers) {
        std::lock_guard listening(m_listeners->mutex);
        bool differs = false;
        {
            std::lock_guard lock(m_mutex);
            differs = !m_first_read || offers != m_offers;
            m_offers = offers;
            m_first_read = true;
        }
        m_read.notify_all();
        if (!differs) return;
        for (auto& [id, changed] : m_listeners->list) changed(offers);
    }

    void run() {
        // The bus's signals arrive on our own context.
        g_main_context_push_thread_default(m_context.get());
        follow_bus();
        g_main_context_pop_thread_default(m_context.get());
        // Whoever waits for the first answer has it: nothing, where the bus could not be read.
        std::lock_guard lock(m_mutex);
        m_first_read = true;
        m_read.notify_all();
    }

    void follow_bus() {
        auto bus = dbus::connect(dbus::Bus::session, kConnectMs);
        if (!bus || m_stop.load()) return;
        // Subscribed before the first read, so a portal that comes between the two is not missed.
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus->get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            portal::kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, &BusPortalPresence::on_owner_changed, this, nullptr);
        publish(read_offers(bus->get(), m_stop));
        while (!m_stop.load()) {
            g_main_context_iteration(m_context.get(), TRUE);
            if (m_read_again && !m_stop.load()) {
                m_read_again = false;
                publish(read_offers(bus->get(), m_stop));
            }
        }
        g_dbus_connection_signal_unsubscribe(bus->get(), subscription);
        bus->reset();
        while (g_main_context_iteration(m_context.get(), FALSE)) {
        }
    }

    std::unique_ptr<GMainContext, ContextUnref> m_context;
    const std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_read;
    PortalOffers m_offers;
    bool m_first_read = false;
    bool m_read_again = false;  // the watcher's thread only
    std::atomic<bool> m_stop{false};
    NamedThread m_thread;
};

class FixedPortalPresence final : public PortalPresence {
public:
    explicit FixedPortalPresence(PortalOffers offers) : m_offers(offers) {}
    PortalOffers offers() const override { return m_offers; }
    PortalOffers wait_first(const Deadline&) const override { return m_offers; }
    Following follow(Changed, PortalOffers& now) override {
        now = m_offers;
        return {};
    }

private:
    const PortalOffers m_offers;
};

}  // namespace

PortalPresence::Following::~Following() = default;

std::shared_ptr<PortalPresence> watch_portal_presence() {
    auto presence = std::make_shared<BusPortalPresence>();
    if (!presence->start()) return nullptr;
    return presence;
}

std::shared_ptr<PortalPresence> fixed_portal_presence(PortalOffers offers) {
    return std::make_shared<FixedPortalPresence>(offers);
}

}  // namespace brimvale::platform
