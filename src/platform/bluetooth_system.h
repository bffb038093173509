#pragma once
// Bluetooth device enumeration, pairing and unpairing, in the system's own terms.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

struct BluetoothEntry {
    std::optional<std::string> id;    // none when unreadable
    std::optional<std::string> name;  // none when unreadable
    std::optional<bool> connected;    // none when the property is absent or not a flag
};

class BluetoothSystem {
public:
    virtual ~BluetoothSystem() = default;
    // One query: classic or low-energy devices, paired or not. A failed query gives none.
    virtual std::optional<std::vector<BluetoothEntry>> find(bool low_energy, bool paired) = 0;
    // Whether a device with that id exists (a failed lookup is false).
    virtual bool lookup(const std::string& id) = 0;
    // Pairing status: 0 paired, 3 already paired, others refused. Unpairing: 0 unpaired, 1 already.
    virtual Result<int, std::string> pair(const std::string& id) = 0;
    virtual Result<int, std::string> unpair(const std::string& id) = 0;
};

}  // namespace brimvale::platform
