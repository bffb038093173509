#pragma once
// The record of the eleven quick-control backends. Copies share the same objects: the assistant's
// tools and the page's commands reach the very same backends.
#include <memory>

#include "controls/bluetooth.h"
#include "controls/dark_mode.h"
#include "controls/display_mode.h"
#include "controls/energy.h"
#include "controls/mixer.h"
#include "controls/network_status.h"
#include "controls/outputs.h"
#include "controls/radios.h"
#include "controls/volume.h"
#include "controls/wifi.h"

namespace brimvale::controls {

struct Controls {
    std::shared_ptr<AudioEndpoint> audio;
    std::shared_ptr<RadioControl> radio;
    std::shared_ptr<ThemeControl> theme;
    std::shared_ptr<NetworkStatusSource> network;
    std::shared_ptr<WifiControl> wifi;
    std::shared_ptr<BluetoothControl> bluetooth;
    std::shared_ptr<AudioOutputs> outputs;
    std::shared_ptr<AudioMixer> mixer;
    std::shared_ptr<AirplaneMode> airplane;
    std::shared_ptr<EnergyControl> energy;
    std::shared_ptr<DisplayModeControl> display;
};

}  // namespace brimvale::controls
