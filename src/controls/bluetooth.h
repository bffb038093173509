#pragma once
// Paired and nearby Bluetooth devices, pairing and unpairing.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/bluetooth_system.h"

namespace brimvale::controls {

struct BluetoothDevice {
    std::string id;
    std::string name;
    bool connected = false;
    bool low_energy = false;
};
void to_json(nlohmann::ordered_json& j, const BluetoothDevice& d);

enum class BluetoothError { not_bluetooth, pairing_refused, not_removed, unavailable, pairing_timed_out, not_connected };
std::string to_string(BluetoothError error);

// The classic entries, then the low-energy ones, merged into one list: connected first, by
// case-folded name; one entry per exact name, a classic one taking a low-energy one's place.
std::vector<BluetoothDevice> merge_bluetooth_lists(std::vector<BluetoothDevice> classic,
                                                   std::vector<BluetoothDevice> low_energy);

class BluetoothControl {
public:
    explicit BluetoothControl(std::shared_ptr<platform::BluetoothSystem> bt) : m_bt(std::move(bt)) {}
    std::vector<BluetoothDevice> paired_devices() const { return listing(true); }
    std::vector<BluetoothDevice> nearby_devices() const { return listing(false); }
    Result<void, BluetoothError> pair(const std::string& id) const;
    Result<void, BluetoothError> unpair(const std::string& id) const;

private:
    std::vector<BluetoothDevice> listing(bool paired) const;
    std::vector<BluetoothDevice> query(bool low_energy, bool paired) const;
    Result<void, BluetoothError> lookup(const std::string& id) const;
    std::shared_ptr<platform::BluetoothSystem> m_bt;
};

}  // namespace brimvale::controls
