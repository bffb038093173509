// Radios and airplane mode: NetworkManager's Wi-Fi and mobile-broadband switches (listed when such
// a device exists) and every BlueZ adapter's power. Each operation's calls, to both services, share
// its caller's one deadline and one connection. A service that is not running lists one radio of
// its kind in the unknown state: nothing is known of the hardware then, and nothing can switch it.
#include <algorithm>
#include <mutex>
#include <set>

#include "platform/linux/bluez_objects.h"
#include "platform/linux/dbus_values.h"
#include "platform/linux/network_manager.h"
#include "platform/linux/system_bus_backends.h"

namespace brimvale::platform {

namespace {

constexpr int kUnknown = 0;
constexpr int kWifi = 1;
constexpr int kMobile = 2;
constexpr int kBluetooth = 3;
constexpr int kOn = 1;
constexpr int kOff = 2;
constexpr int kDisabled = 3;
constexpr int kAllowed = 1;
constexpr int kDeniedByUser = 2;

struct Radio {
    int kind = 0;
    std::optional<int> state;
    std::string key;  // what switches it: "nm:wifi", "nm:wwan" or "bluez:<adapter path>"; empty for none
};

bool switchable(const Radio& r) { return !r.key.empty(); }

int switch_state(std::optional<bool> enabled, std::optional<bool> hardware) {
    if (hardware == false) return kDisabled;
    return enabled.value_or(false) ? kOn : kOff;
}

Result<std::vector<Radio>, std::string> read_radios(GDBusConnection* bus, const Deadline& deadline) {
    std::vector<Radio> out;
    auto devices = nm::devices(bus, deadline);
    if (!devices) return fail(dbus::describe(devices.error()));
    if (!*devices) out.push_back({kWifi, kUnknown, ""});
    if (*devices) {
        const bool wifi = nm::first_of_type(**devices, nm::kTypeWifi).has_value();
        const bool modem = nm::first_of_type(**devices, nm::kTypeModem).has_value();
        if (wifi || modem) {
            auto props = dbus::get_all(bus, nm::kName, nm::kPath, nm::kManager, deadline);
            if (!props) return fail(dbus::describe(props.error()));
            if (wifi)
                out.push_back({kWifi,
                               switch_state(dbus::bool_member(props->get(), "WirelessEnabled"),
                                            dbus::bool_member(props->get(), "WirelessHardwareEnabled")),
                               "nm:wifi"});
            if (modem)
                out.push_back({kMobile,
                               switch_state(dbus::bool_member(props->get(), "WwanEnabled"),
                                            dbus::bool_member(props->get(), "WwanHardwareEnabled")),
                               "nm:wwan"});
        }
    }
    auto scene = bluez::scene(bus, deadline);
    if (!scene) return fail(dbus::describe(scene.error()));
    if (!*scene) out.push_back({kBluetooth, kUnknown, ""});
    if (*scene) {
        for (const auto& a : (*scene)->adapters) {
            std::optional<int> state;
            if (a.blocked) state = kDisabled;
            else if (a.powered) state = *a.powered ? kOn : kOff;
            out.push_back({kBluetooth, state, "bluez:" + a.path});
        }
    }
    return out;
}

// Switches the radio of that key; the access answer, or the failure.
Result<int, std::string> switch_radio(GDBusConnection* bus, const std::string& key, bool on, const Deadline& deadline) {
    if (key.empty()) return fail(std::string("its service is not running"));
    Result<void, dbus::CallError> done;
    if (key == "nm:wifi" || key == "nm:wwan") {
        done = dbus::set_property(bus, nm::kName, nm::kPath, nm::kManager, key == "nm:wifi" ? "WirelessEnabled" : "WwanEnabled",
                                  g_variant_new_boolean(on), deadline);
    } else if (key.starts_with("bluez:") && g_variant_is_object_path(key.c_str() + 6)) {
        // An adapter that went away since the list was read answers that it is unknown.
        done = dbus::set_property(bus, bluez::kName, key.substr(6), bluez::kAdapter, "Powered", g_variant_new_boolean(on),
                                  deadline);
    } else {
        return fail(std::string("not a radio of this system"));
    }
    if (done) return kAllowed;
    if (dbus::denied(done.error())) return kDeniedByUser;
    return fail(dbus::describe(done.error()));
}

bool any_on(const std::vector<Radio>& radios) {
    return std::ranges::any_of(radios, [](const Radio& r) { return r.state == kOn; });
}

// Without a single radio that can be switched there is nothing airplane mode could switch.
std::optional<bool> enabled_of(const std::vector<Radio>& radios) {
    if (!std::ranges::any_of(radios, switchable)) return std::nullopt;
    return any_on(radios);
}

class Radios final : public RadioSystem, public AirplaneSwitch {
public:
    // Linux asks no one before a radio is read or switched; polkit answers at the switch.
    Result<int, std::string> request_access() override { return kAllowed; }

    Result<std::vector<RadioInfo>, std::string> radios(const Deadline& deadline) override {
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        std::vector<RadioInfo> out;
        for (auto& r : found) out.push_back({r.kind, r.state, std::move(r.key)});
        return out;
    }

    Result<int, std::string> set_radio(const std::string& key, bool on, const Deadline& deadline) override {
        if (key.empty()) return fail(std::string("its service is not running"));
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        return switch_radio(bus.get(), key, on, deadline);
    }

    Result<std::optional<bool>, std::string> radios_enabled(const Deadline& deadline) override {
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        return enabled_of(found);
    }

    Result<std::optional<bool>, std::string> set_radios_enabled(bool enabled, const Deadline& deadline) override {
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        if (!enabled_of(found)) return std::optional<bool>();
        for (const auto& key : targets(found, enabled)) {
            auto status = switch_radio(bus.get(), key, enabled, deadline);
            if (!status) return fail(status.error());
            if (*status != kAllowed) return fail(std::string("radio switch refused"));
        }
        // Read back at once, on the same connection and by the same deadline.
        BRIMVALE_TRY(auto now, read_radios(bus.get(), deadline));
        return enabled_of(now);
    }

private:
    // The keys of the radios to switch. Entering airplane mode remembers what was on; asked again
    // while in it, the memory stays.
    std::vector<std::string> targets(const std::vector<Radio>& found, bool enabled) {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        if (!enabled && any_on(found)) {
            m_were_on.clear();
            for (const auto& r : found) {
                if (r.state != kOn) continue;
                m_were_on.insert(r.key);
                out.push_back(r.key);
            }
        } else if (enabled && !any_on(found)) {
            // Back on: the radios that were on when airplane mode began; all of them when that is not
            // known (it began elsewhere, or before this program ran).
            for (const auto& r : found)
                if (r.state == kOff && m_were_on.contains(r.key)) out.push_back(r.key);
            if (out.empty())
                for (const auto& r : found)
                    if (r.state == kOff) out.push_back(r.key);
            m_were_on.clear();
        }
        return out;
    }

    std::mutex m_mutex;
    std::set<std::string> m_were_on;
};

}  // namespace

LinuxRadios make_linux_radios() {
    auto radios = std::make_shared<Radios>();
    return {radios, radios};
}

}  // namespace brimvale::platform
