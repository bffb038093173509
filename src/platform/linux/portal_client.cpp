#include "platform/linux/portal_client.h"

#include <algorithm>
#include <cstdint>

#include "platform/linux/dbus_values.h"

namespace brimvale::platform::portal {

namespace {

// Responses kept for requests this client has not asked about yet; a portal that sends more is
// not heard further.
constexpr std::size_t kResponseLimit = 16;
// How often a request that waits reads the caller's stop.
constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

dbus::VariantPtr portal_property(GDBusConnection* bus, const std::string& interface, const std::string& property,
                                 const Deadline& deadline) {
    auto owned = dbus::name_has_owner(bus, kPortalName, std::max(1, deadline.left_ms()));
    if (!owned) return nullptr;
    if (!*owned) {
        // Calls here never start a service themselves: ask the bus once, within the same deadline.
        auto started = dbus::call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "StartServiceByName", g_variant_new("(su)", kPortalName, 0u), G_VARIANT_TYPE("(u)"),
                                  deadline);
        if (!started) return nullptr;
    }
    auto value = dbus::get_property(bus, kPortalName, kPortalPath, interface, property, deadline);
    if (!value) return nullptr;
    return std::move(*value);
}

dbus::VariantPtr portal_property(GDBusConnection* bus, const std::string& interface, const std::string& property,
                                 int timeout_ms) {
    return portal_property(bus, interface, property, Deadline(std::chrono::milliseconds(2 * timeout_ms)));
}

bool portal_offers(const std::string& interface, int timeout_ms) {
    auto bus = dbus::connect(dbus::Bus::session, timeout_ms);
    if (!bus) return false;
    auto version = portal_property(bus->get(), interface, "version", timeout_ms);
    return version && g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(version.get()) >= 1;
}

Result<std::unique_ptr<PortalClient>, std::string> PortalClient::open(int timeout_ms) {
    auto bus = dbus::connect(dbus::Bus::session, timeout_ms);
    if (!bus) return fail(dbus::describe(bus.error()));
    return std::unique_ptr<PortalClient>(new PortalClient(std::move(*bus), g_main_context_new()));
}

PortalClient::PortalClient(dbus::ConnectionPtr bus, GMainContext* context) : m_bus(std::move(bus)), m_context(context) {
    subscribe("org.freedesktop.portal.Request", "Response", &PortalClient::on_response, this);
}

void PortalClient::subscribe(const char* interface, const char* signal, GDBusSignalCallback callback, gpointer data) {
    // A subscription delivers on the context that is the thread's default when it is made.
    g_main_context_push_thread_default(m_context);
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_bus.get(), kPortalName, interface, signal, nullptr,
                                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr));
    g_main_context_pop_thread_default(m_context);
}

PortalClient::~PortalClient() {
    for (guint id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
    m_bus.reset();
    // What the bus still had queued for this context goes with it.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_unref(m_context);
}

std::string PortalClient::token(const char* prefix) {
    // Request paths hold the caller's bus name already, so a count makes them unique.
    return std::string(prefix) + "_" + std::to_string(m_next_token++);
}

Result<dbus::VariantPtr, std::string> PortalClient::call(const std::string& interface, const std::string& method,
                                                         GVariant* args, int timeout_ms) {
    auto reply = dbus::call(m_bus.get(), kPortalName, kPortalPath, interface, method, args, nullptr, timeout_ms);
    if (!reply) return fail(dbus::describe(reply.error()));
    return std::move(*reply);
}

Result<dbus::VariantPtr, RequestError> PortalClient::ask(const std::string& interface, const std::string& method,
                                                        GVariant* args, std::chrono::milliseconds limit) {
    const Deadline deadline(limit);
    const auto stopped = [&] { return deadline.passed() || (m_stopping && m_stopping()); };
    auto reply = dbus::call(m_bus.get(), kPortalName, kPortalPath, interface, method, args, G_VARIANT_TYPE("(o)"),
                            deadline.sooner(std::chrono::milliseconds(dbus::kDefaultTimeoutMs)));
    if (!reply) {
        const auto failure = reply.error().service_missing() ? RequestFailure::missing
                             : stopped()                     ? RequestFailure::timed_out
                                                             : RequestFailure::failed;
        return fail(RequestError{failure, dbus::describe(reply.error())});
    }
    const gchar* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    const std::string path = handle;
    while (!m_responses.contains(path)) {
        if (stopped()) {
            // Nobody waits for it any more: the portal may drop the dialog.
            (void)dbus::call(m_bus.get(), kPortalName, path, "org.freedesktop.portal.Request", "Close", nullptr, nullptr, 1000);
            return fail(RequestError{RequestFailure::timed_out, method + ": the portal did not answer in time"});
        }
        auto wait = std::chrono::milliseconds(deadline.left_ms());
        if (m_stopping) wait = std::min(wait, kStopPoll);
        run_for(wait);
    }
    Response response = std::move(m_responses[path]);
    m_responses.erase(path);
    if (response.code == 1) return fail(RequestError{RequestFailure::cancelled, method + ": cancelled by the user"});
    if (response.code != 0 || !response.results) return fail(RequestError{RequestFailure::refused, method + ": refused"});
    return std::move(response.results);
}

Result<dbus::VariantPtr, std::string> PortalClient::request(const std::string& interface, const std::string& method,
                                                            GVariant* args, std::chrono::milliseconds limit) {
    auto results = ask(interface, method, args, limit);
    if (!results) return fail(std::move(results.error().text));
    return std::move(*results);
}

void PortalClient::close_session(const std::string& session) {
    (void)dbus::call(m_bus.get(), kPortalName, session, "org.freedesktop.portal.Session", "Close", nullptr, nullptr, 1000);
}

void PortalClient::on_signal(const std::string& interface, const std::string& signal, SignalHandler handler) {
    m_handlers.push_back(std::make_unique<SignalHandler>(std::move(handler)));
    subscribe(interface.c_str(), signal.c_str(), &PortalClient::on_any, m_handlers.back().get());
}

void PortalClient::run_for(std::chrono::milliseconds limit) {
    // A source of our own ends the wait at the limit.
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, limit.count())));
    bool fired = false;
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &fired, nullptr);
    g_source_attach(timer, m_context);
    g_main_context_iteration(m_context, TRUE);
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_source_destroy(timer);
    g_source_unref(timer);
}

void PortalClient::wake() { g_main_context_wakeup(m_context); }

void PortalClient::on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
    auto* client = static_cast<PortalClient*>(self);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    if (client->m_responses.size() >= kResponseLimit && !client->m_responses.contains(path)) return;
    Response response;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
    response.results.reset(results);
    client->m_responses[path] = std::move(response);
}

void PortalClient::on_any(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                          GVariant* parameters, gpointer handler) {
    (*static_cast<SignalHandler*>(handler))(path, parameters);
}

}  // namespace brimvale::platform::portal
