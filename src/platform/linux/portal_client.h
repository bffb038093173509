#pragma once
// Calls on the desktop portal (org.freedesktop.portal.Desktop) from one thread of the caller's own:
// a session-bus connection whose signals arrive on that thread's own context, and requests whose
// answer comes later as a Request object's Response signal.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/linux/dbus_call.h"

namespace brimvale::platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Whether the portal on the session bus has that interface (its version property answers). A portal
// not running yet is started by the bus first, as the desktop starts it on demand.
bool portal_offers(const std::string& interface, int timeout_ms = 1000);

// The portal's property on `bus`, starting the portal first when nobody owns its name; null when
// it cannot be read within about `timeout_ms` twice over.
dbus::VariantPtr portal_property(GDBusConnection* bus, const std::string& interface, const std::string& property,
                                 int timeout_ms);
// The same, every call of it within `deadline`.
dbus::VariantPtr portal_property(GDBusConnection* bus, const std::string& interface, const std::string& property,
                                 const Deadline& deadline);

// Why a request gave no results.
enum class RequestFailure {
    missing,    // nobody serves the portal, and the bus cannot start it
    failed,     // the call failed otherwise
    timed_out,  // no answer by the limit, or the caller stopped waiting
    cancelled,  // the user cancelled the portal's dialog
    refused,    // the portal said no, or answered without results
};
struct RequestError {
    RequestFailure failure;
    std::string text;  // for the log
};

class PortalClient {
public:
    // Used by one thread at a time; its signals arrive on a context of its own, run by `run_for`.
    static Result<std::unique_ptr<PortalClient>, std::string> open(int timeout_ms = dbus::kDefaultTimeoutMs);
    ~PortalClient();
    PortalClient(const PortalClient&) = delete;
    PortalClient& operator=(const PortalClient&) = delete;

    // A token unique within this client, for handle_token and session_handle_token.
    std::string token(const char* prefix);

    // A plain method call of the portal.
    Result<dbus::VariantPtr, std::string> call(const std::string& interface, const std::string& method, GVariant* args,
                                               int timeout_ms = dbus::kDefaultTimeoutMs);
    // A method that answers with a Request handle: waits up to `limit` for its Response and gives
    // the results of a success; a refusal or cancel by the user is an error too. The call and the
    // wait for its answer share the limit.
    Result<dbus::VariantPtr, RequestError> ask(const std::string& interface, const std::string& method, GVariant* args,
                                               std::chrono::milliseconds limit);
    // The same, the error only as its text.
    Result<dbus::VariantPtr, std::string> request(const std::string& interface, const std::string& method,
                                                  GVariant* args, std::chrono::milliseconds limit);

    // Ends a portal session (org.freedesktop.portal.Session.Close), waiting at most a second.
    void close_session(const std::string& session);

    using SignalHandler = std::function<void(const std::string& path, GVariant* parameters)>;
    // A signal of the portal's, delivered while `run_for` runs. Subscriptions end with the client.
    void on_signal(const std::string& interface, const std::string& signal, SignalHandler handler);

    // Handles what has arrived, waiting up to `limit` for something.
    void run_for(std::chrono::milliseconds limit);
    // Ends a wait in run_for from another thread.
    void wake();
    // Read after each wake, and at least every few milliseconds while a request waits: once it
    // holds, the request gives up.
    void stop_when(std::function<bool()> stopping) { m_stopping = std::move(stopping); }

private:
    PortalClient(dbus::ConnectionPtr bus, GMainContext* context);
    void subscribe(const char* interface, const char* signal, GDBusSignalCallback callback, gpointer data);
    static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                            GVariant* parameters, gpointer self);
    static void on_any(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                       GVariant* parameters, gpointer handler);

    struct Response {
        std::uint32_t code = 2;
        dbus::VariantPtr results;
    };

    dbus::ConnectionPtr m_bus;
    GMainContext* m_context;
    std::vector<guint> m_subscriptions;
    std::vector<std::unique_ptr<SignalHandler>> m_handlers;
    // Responses by request path; a portal may answer before the call that made the request returns.
    std::map<std::string, Response> m_responses;
    unsigned m_next_token = 1;
    std::function<bool()> m_stopping;
};

}  // namespace brimvale::platform::portal
