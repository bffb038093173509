#pragma once
// A dbus-daemon of the test's own, named in DBUS_SYSTEM_BUS_ADDRESS while it lives, with
// python3-dbusmock templates (networkmanager, bluez5, upower, logind, ...) started on it. Nothing
// reaches the machine's own system bus: when the daemon does not start, the address names no bus.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus_call.h"
#include "support/process.h"

namespace brimvale::testing {

class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // False when dbus-daemon is missing or did not start.
    bool ok() const { return m_bus != nullptr; }
    const std::string& address() const { return m_address; }
    GDBusConnection* connection() const { return m_bus.get(); }

    // Starts `/usr/bin/python3 -m dbusmock --system --template <name>` (a template's name or its
    // file's path; with `parameters`, a JSON object, when given) and waits until it owns
    // `bus_name`; false when it did not in time.
    bool start_template(const std::string& name, const std::string& bus_name, const std::string& parameters = {});
    // The logind template, holding one active session `id` of this user on seat0.
    bool start_logind_with_session(const std::string& id);
    // Makes `bus_name` activatable: the bus runs `argv` on the first call for it.
    bool add_service(const std::string& bus_name, const std::vector<std::string>& argv);
    // The same for a dbusmock template (as `start_template` names it), on this bus, logging to `log`.
    bool add_template_service(const std::string& name, const std::string& bus_name);
    // Ends that template's process; its name is released.
    void stop_template(const std::string& name);
    // Sends that template's process a signal: SIGSTOP stalls it with its name kept, SIGCONT lets it go on.
    void signal_template(const std::string& name, int sig);

    // A call on a mock's object, e.g. its org.freedesktop.DBus.Mock or template methods.
    Result<platform::dbus::VariantPtr, platform::dbus::CallError> call(const std::string& bus_name, const std::string& path,
                                                                       const std::string& interface, const std::string& method,
                                                                       GVariant* args = nullptr);

    // The method calls an object of a mock received, oldest first: the method and its arguments as
    // GVariant text, e.g. ("Pair", "()"). Property reads and writes are only in `log`.
    struct Call {
        std::string method;
        std::string args;
    };
    std::vector<Call> calls(const std::string& bus_name, const std::string& path);
    void clear_calls(const std::string& bus_name, const std::string& path);
    // The template's log, a line per call without its time: method calls, and property writes as
    // e.g. "Set /org/bluez/hci0 org.bluez.Adapter1.Powered False".
    std::vector<std::string> log(const std::string& name) const;

private:
    std::filesystem::path log_path(const std::string& name) const;

    std::filesystem::path m_dir;
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
    platform::dbus::ConnectionPtr m_bus;
    std::map<std::string, std::unique_ptr<ChildProcess>> m_mocks;
    std::optional<std::string> m_previous;
};

}  // namespace brimvale::testing
