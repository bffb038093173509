// Radios and airplane mode: NetworkManager's Wi-Fi and mobile-broadband switches (listed when such
// a device exists) and every BlueZ adapter's power. Each operation's calls, to both services, share
// one deadline. A service that is not running lists one radio of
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

// Switches one radio; the access answer, or the failure.
Result<int, std::string> switch_radio(GDBusConnection* bus, const Radio& radio, bool on, const Deadline& deadline) {
    if (radio.key.empty()) return fail(std::string("its service is not running"));
    Result<void, dbus::CallError> done;
    if (radio.key == "nm:wifi" || radio.key == "nm:wwan") {
        done = dbus::set_property(bus, nm::kName, nm::kPath, nm::kManager,
                                  radio.key == "nm:wifi" ? "WirelessEnabled" : "WwanEnabled", g_variant_new_boolean(on), deadline);
    } else {
        done = dbus::set_property(bus, bluez::kName, radio.key.substr(6), bluez::kAdapter, "Powered",
                                  g_variant_new_boolean(on), deadline);
    }
    if (done) return kAllowed;
    if (dbus::denied(done.error())) return kDeniedByUser;
    return fail(dbus::describe(done.error()));
}

class Radios final : public RadioSystem, public AirplaneSwitch {
public:
    // Linux asks no one before a radio is read or switched; polkit answers at the switch.
    Result<int, std::string> request_access() override { return kAllowed; }

    Result<std::vector<RadioInfo>, std::string> radios() override {
        const auto deadline = dbus::call_deadline();
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        std::vector<RadioInfo> out;
        for (const auto& r : found) out.push_back({r.kind, r.state});
        return out;
    }

    Result<int, std::string> set_radio(std::size_t index, bool on) override {
        const auto deadline = dbus::call_deadline();
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        if (index >= found.size()) return fail(std::string("that radio is gone"));
        return switch_radio(bus.get(), found[index], on, deadline);
    }

    // Without a single radio that can be switched there is nothing airplane mode could switch. A
    // failed read is left to the read that follows, which reports it.
    bool available() override {
        const auto deadline = dbus::call_deadline();
        auto bus = dbus::system_bus(deadline);
        if (!bus) return true;
        auto found = read_radios(bus->get(), deadline);
        return !found || std::ranges::any_of(*found, switchable);
    }

    Result<bool, std::string> radios_enabled() override {
        const auto deadline = dbus::call_deadline();
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        return std::ranges::any_of(found, [](const Radio& r) { return r.state == kOn; });
    }

    Result<void, std::string> set_radios_enabled(bool enabled) override {
        const auto deadline = dbus::call_deadline();
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto found, read_radios(bus.get(), deadline));
        std::lock_guard lock(m_mutex);
        const bool any_on = std::ranges::any_of(found, [](const Radio& r) { return r.state == kOn; });
        std::vector<const Radio*> targets;
        // Entering airplane mode remembers what was on; asked again while in it, the memory stays.
        if (!enabled && any_on) {
            m_were_on.clear();
            for (const auto& r : found) {
                if (r.state != kOn) continue;
                m_were_on.insert(r.key);
                targets.push_back(&r);
            }
        } else if (enabled && !any_on) {
            // Back on: the radios that were on when airplane mode began; all of them when that is not
            // known (it began elsewhere, or before this program ran).
            for (const auto& r : found)
                if (r.state == kOff && m_were_on.contains(r.key)) targets.push_back(&r);
            if (targets.empty())
                for (const auto& r : found)
                    if (r.state == kOff) targets.push_back(&r);
            m_were_on.clear();
        }
        for (const Radio* r : targets) {
            auto status = switch_radio(bus.get(), *r, enabled, deadline);
            if (!status) return fail(status.error());
            if (*status != kAllowed) return fail(std::string("radio switch refused"));
        }
        return {};
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_were_on;
};

}  // namespace

LinuxRadios make_linux_radios() {
    auto radios = std::make_shared<Radios>();
    return {radios, radios};
}

}  // namespace brimvale::platform
