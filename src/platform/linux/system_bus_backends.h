#pragma once
// The desktop's radios, Wi-Fi and Bluetooth on the system bus: NetworkManager and BlueZ. Where a
// service is not running, the radios list its kind in the unknown state (so the page can tell it
// from missing hardware) and Wi-Fi and Bluetooth answer as a machine without that hardware.
#include <chrono>
#include <memory>

#include "platform/bluetooth_system.h"
#include "platform/radio_system.h"
#include "platform/wifi_adapter.h"

namespace brimvale::platform {

// One object serves both: airplane mode is every radio off, and leaving it restores the radios
// that were on.
struct LinuxRadios {
    std::shared_ptr<RadioSystem> radios;
    std::shared_ptr<AirplaneSwitch> airplane;
};
LinuxRadios make_linux_radios();

std::shared_ptr<WifiSystem> make_network_manager_wifi();

// A pairing's waits: Pair's own, on the other device and on a person confirming a code; then one
// limit for trusting and connecting the device.
struct BluezPairWaits {
    std::chrono::milliseconds pair{60'000};
    std::chrono::milliseconds after_pair{15'000};
};

// `discovery` is how long a search for unpaired devices lets the adapters discover.
std::shared_ptr<BluetoothSystem> make_bluez_bluetooth(std::chrono::milliseconds discovery = std::chrono::seconds(5),
                                                      BluezPairWaits waits = {});

}  // namespace brimvale::platform
