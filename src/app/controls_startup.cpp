// The quick controls' start-up steps: the volume, theme and radio backends registered on their own
// (their commands take them so), then the other eight and the `Controls` record that holds all
// eleven. Nothing here runs a thread, so there is no exit step.
#include "app/startup.h"
#include "controls/controls.h"

namespace brimvale::app {

void register_controls_startup(StartupPlan& plan) {
    using namespace controls;
    plan.step({8, 1}, "AudioEndpoint", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<AudioEndpoint>(c.facilities.sound_control));
        return {};
    });
    plan.step({8, 2}, "ThemeControl", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<ThemeControl>(c.facilities.color_scheme));
        return {};
    });
    plan.step({8, 3}, "RadioControl", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<RadioControl>(c.facilities.radios));
        return {};
    });
    plan.step({9}, "Controls", [](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& f = c.facilities;
        auto controls = std::make_shared<Controls>(Controls{
            c.states.state<AudioEndpoint>(),
            c.states.state<RadioControl>(),
            c.states.state<ThemeControl>(),
            std::make_shared<NetworkStatusSource>(f.network_info),
            std::make_shared<WifiControl>(f.wifi),
            std::make_shared<BluetoothControl>(f.bluetooth),
            std::make_shared<AudioOutputs>(f.sound_control),
            std::make_shared<AudioMixer>(f.sound_control),
            std::make_shared<AirplaneMode>(f.airplane),
            std::make_shared<EnergyControl>(f.power_schemes),
            std::make_shared<DisplayModeControl>(f.display_config),
        });
        c.states.manage(std::move(controls));
        return {};
    });
}

}  // namespace brimvale::app
