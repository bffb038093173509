#include "platform/linux/dbus_call.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace brimvale::platform::dbus {

namespace {

CallError error_of(GError* raw) {
    ErrorPtr error(raw);
    if (!error) return {"", "unknown failure"};
    CallError out;
    if (gchar* remote = g_dbus_error_get_remote_error(error.get())) {
        out.name = remote;
        g_free(remote);
        g_dbus_error_strip_remote_error(error.get());
    }
    out.message = error->message ? error->message : "";
    out.local_timeout = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    return out;
}

struct ContextFree {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct CancellableFree {
    void operator()(GCancellable* c) const { g_object_unref(c); }
};
struct SourceFree {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};

struct Pending {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->connection = g_dbus_connection_new_for_address_finish(result, &pending->error);
    pending->done = true;
}

gboolean on_timeout(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

std::string address_of(Bus bus, CallError& error) {
    const char* variable = bus == Bus::system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    if (const char* set = std::getenv(variable); set && *set) return set;
    GError* raw = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(bus == Bus::system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION,
                                                   nullptr, &raw);
    if (!found) {
        error = error_of(raw);
        return {};
    }
    std::string out = found;
    g_free(found);
    return out;
}

Deadline deadline_in(int timeout_ms) { return Deadline(std::chrono::milliseconds(std::max(timeout_ms, 0))); }

// What a call finds once its operation's time is up: nothing is sent.
CallError out_of_time() { return {"", "Timeout was reached", true}; }

void drop(GVariant* args) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
}

}  // namespace

bool CallError::service_missing() const {
    // An activatable service whose program would not start, died before taking its name or whose
    // unit is missing or masked is no more there than one that is not installed.
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           name.starts_with("org.freedesktop.DBus.Error.Spawn.") || name == "org.freedesktop.systemd1.NoSuchUnit" ||
           name == "org.freedesktop.systemd1.UnitMasked";
}

bool CallError::timed_out() const {
    return local_timeout || name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
           name == "org.freedesktop.DBus.Error.TimedOut";
}

std::optional<std::string> session_bus_address_to_set(const char* set, const std::string& runtime_dir,
                                                      bool bus_there) {
    if (set || bus_there || runtime_dir.empty()) return std::nullopt;
    gchar* escaped = g_dbus_address_escape_value((runtime_dir + "/bus").c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

void keep_session_bus_from_autolaunching() {
    const std::string runtime_dir = g_get_user_runtime_dir();
    struct stat st {};
    const bool bus_there = ::stat((runtime_dir + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    if (auto address = session_bus_address_to_set(std::getenv("DBUS_SESSION_BUS_ADDRESS"), runtime_dir, bus_there))
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), TRUE);
}

struct SharedSessionBus::State {
    std::unique_ptr<GCancellable, CancellableFree> cancellable{g_cancellable_new()};
    ConnectionPtr bus;
};

SharedSessionBus::SharedSessionBus() : m_state(std::make_shared<State>()) {
    g_bus_get(G_BUS_TYPE_SESSION, m_state->cancellable.get(),
              [](GObject*, GAsyncResult* result, gpointer data) {
                  std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                  ConnectionPtr bus(g_bus_get_finish(result, nullptr));
                  if (!bus) return;
                  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
                  if (!g_cancellable_is_cancelled((*state)->cancellable.get())) (*state)->bus = std::move(bus);
              },
              new std::shared_ptr<State>(m_state));
}

SharedSessionBus::~SharedSessionBus() {
    g_cancellable_cancel(m_state->cancellable.get());
    m_state->bus.reset();
}

Result<ConnectionPtr, CallError> connect(Bus bus, int timeout_ms) { return connect(bus, deadline_in(timeout_ms)); }

Result<std::string, CallError> bus_address(Bus bus) {
    CallError error;
    std::string address = address_of(bus, error);
    if (address.empty()) return fail(error.message.empty() ? CallError{"", "no bus address"} : error);
    return address;
}

Result<ConnectionPtr, CallError> connect(Bus bus, const Deadline& deadline) {
    const int timeout_ms = deadline.left_ms();
    if (timeout_ms == 0) return fail(out_of_time());
    CallError error;
    const std::string address = address_of(bus, error);
    if (address.empty()) return fail(error.message.empty() ? CallError{"", "no bus address"} : error);
    // Connecting and the bus's hello may stall like any call: they run on a context of this call's
    // own, cancelled at the deadline.
    std::unique_ptr<GMainContext, ContextFree> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    std::unique_ptr<GCancellable, CancellableFree> cancellable(g_cancellable_new());
    std::unique_ptr<GSource, SourceFree> timer(g_timeout_source_new(static_cast<guint>(timeout_ms)));
    g_source_set_callback(timer.get(), on_timeout, cancellable.get(), nullptr);
    g_source_attach(timer.get(), context.get());
    Pending pending;
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), on_connected, &pending);
    while (!pending.done) g_main_context_iteration(context.get(), TRUE);
    timer.reset();
    g_main_context_pop_thread_default(context.get());
    if (!pending.connection) return fail(error_of(pending.error));
    return ConnectionPtr(pending.connection);
}

Result<VariantPtr, CallError> call(GDBusConnection* bus, const std::string& name, const std::string& path,
                                   const std::string& interface, const std::string& method, GVariant* args,
                                   const GVariantType* reply, int timeout_ms) {
    return call(bus, name, path, interface, method, args, reply, deadline_in(timeout_ms));
}

Result<VariantPtr, CallError> call(GDBusConnection* bus, const std::string& name, const std::string& path,
                                   const std::string& interface, const std::string& method, GVariant* args,
                                   const GVariantType* reply, const Deadline& deadline) {
    const int timeout_ms = deadline.left_ms();
    if (timeout_ms == 0) {
        drop(args);
        return fail(out_of_time());
    }
    GError* error = nullptr;
    // The bus starts a service that it can activate and answers ServiceUnknown at once for one it
    // cannot; an activation that stalls ends at this call's own limit.
    GVariant* out = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                                args, reply, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    if (!out) return fail(error_of(error));
    return VariantPtr(out);
}

Result<VariantPtr, CallError> get_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                           const std::string& interface, const std::string& property,
                                           int timeout_ms) {
    return get_property(bus, name, path, interface, property, deadline_in(timeout_ms));
}

Result<VariantPtr, CallError> get_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                           const std::string& interface, const std::string& property,
                                           const Deadline& deadline) {
    BRIMVALE_TRY(auto reply, call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface.c_str(), property.c_str()), G_VARIANT_TYPE("(v)"),
                                  deadline));
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

Result<VariantPtr, CallError> get_all(GDBusConnection* bus, const std::string& name, const std::string& path,
                                      const std::string& interface, int timeout_ms) {
    return get_all(bus, name, path, interface, deadline_in(timeout_ms));
}

Result<VariantPtr, CallError> get_all(GDBusConnection* bus, const std::string& name, const std::string& path,
                                      const std::string& interface, const Deadline& deadline) {
    BRIMVALE_TRY(auto reply, call(bus, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", interface.c_str()), G_VARIANT_TYPE("(a{sv})"), deadline));
    return VariantPtr(g_variant_get_child_value(reply.get(), 0));
}

Result<void, CallError> set_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                     const std::string& interface, const std::string& property, GVariant* value,
                                     int timeout_ms) {
    return set_property(bus, name, path, interface, property, value, deadline_in(timeout_ms));
}

Result<void, CallError> set_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                     const std::string& interface, const std::string& property, GVariant* value,
                                     const Deadline& deadline) {
    BRIMVALE_TRY_VOID(call(bus, name, path, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", interface.c_str(), property.c_str(), value), nullptr, deadline));
    return {};
}

Result<VariantPtr, CallError> managed_objects(GDBusConnection* bus, const std::string& name, const std::string& path,
                                              int timeout_ms) {
    return managed_objects(bus, name, path, deadline_in(timeout_ms));
}

Result<VariantPtr, CallError> managed_objects(GDBusConnection* bus, const std::string& name, const std::string& path,
                                              const Deadline& deadline) {
    BRIMVALE_TRY(auto reply, call(bus, name, path, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                                  G_VARIANT_TYPE("(a{oa{sa{sv}}})"), deadline));
    return VariantPtr(g_variant_get_child_value(reply.get(), 0));
}

Result<bool, CallError> name_has_owner(GDBusConnection* bus, const std::string& name, int timeout_ms) {
    BRIMVALE_TRY(auto reply, call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                  timeout_ms));
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

Result<bool, CallError> name_present(GDBusConnection* bus, const std::string& name, int timeout_ms) {
    BRIMVALE_TRY(bool owned, name_has_owner(bus, name, timeout_ms));
    if (owned) return true;
    BRIMVALE_TRY(auto reply, call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), timeout_ms));
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    bool activatable = false;
    const gchar* listed = nullptr;
    while (!activatable && g_variant_iter_next(iter, "&s", &listed)) activatable = name == listed;
    g_variant_iter_free(iter);
    return activatable;
}

VariantPtr lookup(GVariant* dict, const char* key) {
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return nullptr;
    return VariantPtr(g_variant_lookup_value(dict, key, nullptr));
}

}  // namespace brimvale::platform::dbus
