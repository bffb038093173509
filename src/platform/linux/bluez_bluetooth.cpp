// Bluetooth devices through BlueZ: listed from its ObjectManager, nearby ones after a short
// discovery, paired with Pair (then trusted and connected), removed with the adapter's RemoveDevice.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "platform/linux/bluez_objects.h"
#include "platform/linux/dbus_values.h"
#include "platform/linux/system_bus_backends.h"

namespace brimvale::platform {

namespace {

// Pairing statuses as the logic reads them.
constexpr int kPaired = 0;
constexpr int kAlreadyPaired = 3;
constexpr int kRejected = 4;
constexpr int kPairTimedOut = 7;
constexpr int kAuthenticationFailure = 8;
constexpr int kUnpaired = 0;
constexpr int kAlreadyUnpaired = 1;
// A second query right after a discovery (the low-energy one after the classic) needs none of its own.
constexpr auto kDiscoveryFresh = std::chrono::seconds(3);

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Ids in the form the logic checks: "Bluetooth#Bluetooth<adapter>-<device>", "BluetoothLE#BluetoothLE…".
std::string id_of(const bluez::Scene& scene, const bluez::Device& d) {
    std::string adapter;
    for (const auto& a : scene.adapters)
        if (a.path == d.adapter) adapter = a.address;
    const std::string bus = d.low_energy ? "BluetoothLE" : "Bluetooth";
    return bus + "#" + bus + lower(adapter) + "-" + lower(d.address);
}

const bluez::Device* device_of(const bluez::Scene& scene, const std::string& id) {
    for (const auto& d : scene.devices)
        if (id_of(scene, d) == id) return &d;
    return nullptr;
}

Result<bluez::Scene, std::string> read_scene(GDBusConnection* bus, const Deadline& deadline) {
    auto scene = bluez::scene(bus, deadline);
    if (!scene) return fail(dbus::describe(scene.error()));
    if (!*scene) return fail(std::string("BlueZ is not running"));
    return std::move(**scene);
}

class BluezBluetooth final : public BluetoothSystem {
public:
    BluezBluetooth(std::chrono::milliseconds discovery, BluezPairWaits waits) : m_discovery(discovery), m_waits(waits) {}

    std::optional<std::vector<BluetoothEntry>> find(bool low_energy, bool paired) override {
        // The discovery's own time is part of the operation, on top of the calls' limit.
        const auto discovery = paired ? std::chrono::milliseconds(0) : m_discovery;
        const Deadline deadline(std::chrono::milliseconds(dbus::kDefaultTimeoutMs) + discovery);
        auto bus = dbus::system_bus(deadline);
        if (!bus) return std::nullopt;
        auto scene = read_scene(bus->get(), deadline);
        if (!scene) return std::nullopt;
        if (!paired && discover(bus->get(), *scene, deadline)) {
            scene = read_scene(bus->get(), deadline);
            if (!scene) return std::nullopt;
        }
        std::vector<BluetoothEntry> out;
        for (const auto& d : scene->devices) {
            if (d.paired != paired || d.low_energy != low_energy) continue;
            out.push_back({id_of(*scene, d), d.name, d.connected});
        }
        return out;
    }

    bool lookup(const std::string& id) override {
        const auto deadline = dbus::call_deadline();
        auto bus = dbus::system_bus(deadline);
        if (!bus) return false;
        auto scene = read_scene(bus->get(), deadline);
        return scene && device_of(*scene, id) != nullptr;
    }

    Result<PairOutcome, std::string> pair(const std::string& id) override {
        const auto deadline = dbus::call_deadline();
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto scene, read_scene(bus.get(), deadline));
        const bluez::Device* device = device_of(scene, id);
        if (!device) return fail(std::string("no such device"));
        if (device->paired) return PairOutcome{kAlreadyPaired};
        // Pair waits on the other device and on the person confirming a code: a wait of its own.
        auto paired = dbus::call(bus.get(), bluez::kName, device->path, bluez::kDevice, "Pair", nullptr, nullptr,
                                 Deadline(m_waits.pair));
        if (!paired) {
            const auto& e = paired.error();
            if (e.service_missing()) return fail(dbus::describe(e));
            if (e.name == "org.bluez.Error.AlreadyExists") return PairOutcome{kAlreadyPaired};
            if (e.timed_out() || e.name == "org.bluez.Error.AuthenticationTimeout") {
                // Given up here, the pairing is not left to finish unseen.
                if (e.timed_out())
                    (void)dbus::call(bus.get(), bluez::kName, device->path, bluez::kDevice, "CancelPairing", nullptr,
                                     nullptr, Deadline(m_waits.after_pair));
                return PairOutcome{kPairTimedOut};
            }
            if (e.name.starts_with("org.bluez.Error.Authentication")) return PairOutcome{kAuthenticationFailure};
            return PairOutcome{kRejected};
        }
        // Trusted lets the device reconnect by itself later; connecting makes it usable now. Both
        // share one limit from here. Neither undoes the pairing when it fails.
        const Deadline after(m_waits.after_pair);
        (void)dbus::set_property(bus.get(), bluez::kName, device->path, bluez::kDevice, "Trusted",
                                 g_variant_new_boolean(TRUE), after);
        auto connected = dbus::call(bus.get(), bluez::kName, device->path, bluez::kDevice, "Connect", nullptr, nullptr, after);
        return PairOutcome{kPaired, connected || connected.error().name == "org.bluez.Error.AlreadyConnected"};
    }

    Result<int, std::string> unpair(const std::string& id) override {
        const auto deadline = dbus::call_deadline();
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto scene, read_scene(bus.get(), deadline));
        const bluez::Device* device = device_of(scene, id);
        if (!device || !device->paired) return kAlreadyUnpaired;
        auto removed = dbus::call(bus.get(), bluez::kName, device->adapter, bluez::kAdapter, "RemoveDevice",
                                  g_variant_new("(o)", device->path.c_str()), nullptr, deadline);
        if (!removed) return fail(dbus::describe(removed.error()));
        return kUnpaired;
    }

private:
    // Lets the powered adapters discover for a while; false when it did not (fresh, or none powered).
    // BlueZ ends a discovery of ours when our connection closes, so none outlives the call.
    bool discover(GDBusConnection* bus, const bluez::Scene& scene, const Deadline& deadline) {
        {
            std::lock_guard lock(m_mutex);
            if (m_last_discovery && std::chrono::steady_clock::now() - *m_last_discovery < kDiscoveryFresh) return false;
        }
        std::vector<std::string> started;
        for (const auto& a : scene.adapters)
            if (a.powered == true && dbus::call(bus, bluez::kName, a.path, bluez::kAdapter, "StartDiscovery", nullptr, nullptr, deadline))
                started.push_back(a.path);
        if (started.empty()) return false;
        std::this_thread::sleep_until(std::min(deadline.end(), Deadline::Clock::now() + m_discovery));
        for (const auto& path : started)
            (void)dbus::call(bus, bluez::kName, path, bluez::kAdapter, "StopDiscovery", nullptr, nullptr, deadline);
        std::lock_guard lock(m_mutex);
        m_last_discovery = std::chrono::steady_clock::now();
        return true;
    }

    std::chrono::milliseconds m_discovery;
    BluezPairWaits m_waits;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_last_discovery;
};

}  // namespace

std::shared_ptr<BluetoothSystem> make_bluez_bluetooth(std::chrono::milliseconds discovery, BluezPairWaits waits) {
    return std::make_shared<BluezBluetooth>(discovery, waits);
}

}  // namespace brimvale::platform
