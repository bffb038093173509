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

// Pairing statuses: 0 paired, 3 already paired, 7 the wait for the pairing ran out (the device, or
// the person confirming a code, did not answer in time), others refused.
struct PairOutcome {
    int status = 0;
    // After a new pairing: whether the device connected then (a system that does not connect on
    // pairing says true).
    bool connected = true;
};

class BluetoothSystem {
public:
    virtual ~BluetoothSystem() = default;
    // One query: classic or low-energy devices, paired or not. A failed query gives none.
    virtual std::optional<std::vector<BluetoothEntry>> find(bool low_energy, bool paired) = 0;
    // Whether a device with that id exists (a failed lookup is false).
    virtual bool lookup(const std::string& id) = 0;
    // Unpairing status: 0 unpaired, 1 already.
    virtual Result<PairOutcome, std::string> pair(const std::string& id) = 0;
    virtual Result<int, std::string> unpair(const std::string& id) = 0;
};

}  // namespace brimvale::platform
