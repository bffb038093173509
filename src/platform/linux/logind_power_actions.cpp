#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/linux/dbus_call.h"
#include "platform/linux/system_power.h"

namespace brimvale::platform {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

std::optional<std::string> object_path_of(const Result<dbus::VariantPtr, dbus::CallError>& reply) {
    if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(o)"))) return std::nullopt;
    const char* path = nullptr;
    g_variant_get(reply->get(), "(&o)", &path);
    return std::string(path);
}

// Our own session: the one our process belongs to, else the one the environment names, else the
// one logind picks for the caller.
std::string own_session(GDBusConnection* bus, const Deadline& deadline) {
    if (auto path = object_path_of(dbus::call(bus, kLogin, kManagerPath, kManager, "GetSessionByPID",
                                              g_variant_new("(u)", static_cast<guint32>(::getpid())),
                                              G_VARIANT_TYPE("(o)"), deadline)))
        return *path;
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id)
        if (auto path = object_path_of(
                dbus::call(bus, kLogin, kManagerPath, kManager, "GetSession", g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"),
                           deadline)))
            return *path;
    return "/org/freedesktop/login1/session/auto";
}

// "yes", or "challenge" where polkit may still allow it; "no" and "na" refuse before the call.
bool allowed(GDBusConnection* bus, const char* can, const Deadline& deadline) {
    auto reply = dbus::call(bus, kLogin, kManagerPath, kManager, can, nullptr, G_VARIANT_TYPE("(s)"), deadline);
    if (!reply) return false;
    const char* answer = nullptr;
    g_variant_get(reply->get(), "(&s)", &answer);
    const std::string a = answer;
    return a == "yes" || a == "challenge";
}

bool manager_action(GDBusConnection* bus, const char* can, const char* method, const Deadline& deadline) {
    if (!allowed(bus, can, deadline)) return false;
    // Not interactive: a polkit denial is a refusal here, never a prompt behind the island.
    return dbus::call(bus, kLogin, kManagerPath, kManager, method, g_variant_new("(b)", FALSE), nullptr, deadline)
        .has_value();
}

const char* can_method(PowerAction action) {
    switch (action) {
        case PowerAction::lock: return nullptr;
        case PowerAction::sleep: return "CanSuspend";
        case PowerAction::restart: return "CanReboot";
        case PowerAction::shutdown: return "CanPowerOff";
    }
    return nullptr;
}

class LogindPowerActions final : public PowerActions {
public:
    // Without logind, or where it says "no" or "na", the action cannot happen.
    bool can_perform(PowerAction action) override {
        const char* can = can_method(action);
        if (!can) return true;  // lock is tried at once and answers for itself
        const auto deadline = dbus::call_deadline();
        auto bus = dbus::connect(dbus::Bus::system, deadline);
        return bus && allowed(bus->get(), can, deadline);
    }

    bool perform(PowerAction action) override {
        // Every call of the action, the checks before it included, ends by one deadline.
        const auto deadline = dbus::call_deadline();
        auto bus = dbus::connect(dbus::Bus::system, deadline);
        if (!bus) return false;
        switch (action) {
            case PowerAction::lock:
                return dbus::call(bus->get(), kLogin, own_session(bus->get(), deadline), kSession, "Lock", nullptr, nullptr,
                                  deadline)
                    .has_value();
            case PowerAction::sleep: return manager_action(bus->get(), "CanSuspend", "Suspend", deadline);
            case PowerAction::restart: return manager_action(bus->get(), "CanReboot", "Reboot", deadline);
            case PowerAction::shutdown: return manager_action(bus->get(), "CanPowerOff", "PowerOff", deadline);
        }
        return false;
    }
};

}  // namespace

std::shared_ptr<PowerActions> make_logind_power_actions() { return std::make_shared<LogindPowerActions>(); }

}  // namespace brimvale::platform
