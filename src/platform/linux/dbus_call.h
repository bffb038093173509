#pragma once
// Calls on the D-Bus system and session buses through GDBus: every call has a timeout, so a stalled
// service costs its caller that long and no more. An operation of several calls passes them its one
// Deadline: each call waits only for what is left of it, and one made after it passed fails at once.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "base/deadline.h"
#include "base/result.h"

namespace brimvale::platform::dbus {

inline constexpr int kDefaultTimeoutMs = 5000;

struct VariantFree {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

struct ConnectionFree {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionFree>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// `name` is the remote D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown"), empty for a
// local failure (no bus, timeout before any answer is still named by GIO). `message` is for logs.
struct CallError {
    std::string name;
    std::string message;
    // True when nobody owns the called name and the bus could not start it: the service is not on
    // this machine.
    bool service_missing() const;
    // True when no answer came in time: the call's own limit, or the bus's, ran out.
    bool timed_out() const;
    bool local_timeout = false;
};

enum class Bus { system, session };

// A connection of the caller's own to that bus: the address in DBUS_SYSTEM_BUS_ADDRESS /
// DBUS_SESSION_BUS_ADDRESS when set, else the bus's standard place.
Result<ConnectionPtr, CallError> connect(Bus bus, int timeout_ms = kDefaultTimeoutMs);
// The address `connect` would take, for a caller that connects on its own context.
Result<std::string, CallError> bus_address(Bus bus);
Result<ConnectionPtr, CallError> connect(Bus bus, const Deadline& deadline);

// The session bus address to give the process before any library looks for one, or nothing to
// leave the environment as it is. Without DBUS_SESSION_BUS_ADDRESS and with no bus at the runtime
// folder's standard place, GLib and libdbus start a bus of their own through the X display
// (dbus-launch), one that ends with that display and, as their shared connection closes, ends the
// program: the address given is that standard place, so a session without a bus has none, and a
// bus that appears there later is found. `set` is the variable's value, null when unset.
std::optional<std::string> session_bus_address_to_set(const char* set, const std::string& runtime_dir,
                                                      bool bus_there);
// The above for this process: reads and sets its environment, so it runs before any other thread.
void keep_session_bus_from_autolaunching();

// The process's shared session bus connection, the one GLib hands GTK, WebKit and any other
// library that asks: held while this lives, and kept from ending the process when the bus goes
// away (GLib's shared connection raises SIGTERM as it closes). Reached without blocking: the
// connection is made on GLib's worker and taken on the thread-default main context.
class SharedSessionBus {
public:
    SharedSessionBus();
    ~SharedSessionBus();
    SharedSessionBus(const SharedSessionBus&) = delete;
    SharedSessionBus& operator=(const SharedSessionBus&) = delete;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A deadline of the calls' usual limit from now.
inline Deadline call_deadline() { return Deadline(std::chrono::milliseconds(kDefaultTimeoutMs)); }

// A method call. `args` is a tuple (a floating reference is consumed) or null; `reply` the reply's
// type or null for any. The reply is the whole tuple. A service that the bus can activate is
// started by the call, within the call's limit.
Result<VariantPtr, CallError> call(GDBusConnection* bus, const std::string& name, const std::string& path,
                                   const std::string& interface, const std::string& method, GVariant* args,
                                   const GVariantType* reply = nullptr, int timeout_ms = kDefaultTimeoutMs);
Result<VariantPtr, CallError> call(GDBusConnection* bus, const std::string& name, const std::string& path,
                                   const std::string& interface, const std::string& method, GVariant* args,
                                   const GVariantType* reply, const Deadline& deadline);

// org.freedesktop.DBus.Properties: Get gives the value itself (unboxed), GetAll the a{sv}.
Result<VariantPtr, CallError> get_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                           const std::string& interface, const std::string& property,
                                           int timeout_ms = kDefaultTimeoutMs);
Result<VariantPtr, CallError> get_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                           const std::string& interface, const std::string& property,
                                           const Deadline& deadline);
Result<VariantPtr, CallError> get_all(GDBusConnection* bus, const std::string& name, const std::string& path,
                                      const std::string& interface, int timeout_ms = kDefaultTimeoutMs);
Result<VariantPtr, CallError> get_all(GDBusConnection* bus, const std::string& name, const std::string& path,
                                      const std::string& interface, const Deadline& deadline);
// `value` (a floating reference is consumed) is boxed as the property's variant.
Result<void, CallError> set_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                     const std::string& interface, const std::string& property, GVariant* value,
                                     int timeout_ms = kDefaultTimeoutMs);
Result<void, CallError> set_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                                     const std::string& interface, const std::string& property, GVariant* value,
                                     const Deadline& deadline);

// org.freedesktop.DBus.ObjectManager.GetManagedObjects: the a{oa{sa{sv}}}.
Result<VariantPtr, CallError> managed_objects(GDBusConnection* bus, const std::string& name, const std::string& path,
                                              int timeout_ms = kDefaultTimeoutMs);
Result<VariantPtr, CallError> managed_objects(GDBusConnection* bus, const std::string& name, const std::string& path,
                                              const Deadline& deadline);

// Whether someone owns that name on the bus now.
Result<bool, CallError> name_has_owner(GDBusConnection* bus, const std::string& name,
                                       int timeout_ms = kDefaultTimeoutMs);
// Whether the service is there for a call: owned now, or one the bus starts on demand.
Result<bool, CallError> name_present(GDBusConnection* bus, const std::string& name,
                                     int timeout_ms = kDefaultTimeoutMs);

// Helpers for reading a{sv} dictionaries: the member, or null when absent.
VariantPtr lookup(GVariant* dict, const char* key);

}  // namespace brimvale::platform::dbus
