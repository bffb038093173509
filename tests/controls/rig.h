#pragma once
// The quick controls over the simulated machine, with sections of its state replaced per test.
#include <memory>

#include <nlohmann/json.hpp>

#include "controls/controls.h"
#include "platform/facilities.h"
#include "platform/sim/sim_controls.h"

namespace brimvale::test {

struct ControlsRig {
    ControlsRig() : ControlsRig(nlohmann::json::object()) {}
    explicit ControlsRig(nlohmann::json::initializer_list_t sections) : ControlsRig(nlohmann::json(sections)) {}
    explicit ControlsRig(const nlohmann::json& sections) : sim(std::make_shared<platform::sim::SimControls>()) {
        EXPECT_TRUE(sim->replace_sections(sections));
        platform::Facilities f;
        platform::sim::fill_controls_slots(f, sim);
        controls = controls::Controls{
            std::make_shared<controls::AudioEndpoint>(f.sound_control),
            std::make_shared<controls::RadioControl>(f.radios),
            std::make_shared<controls::ThemeControl>(f.color_scheme),
            std::make_shared<controls::NetworkStatusSource>(f.network_info),
            std::make_shared<controls::WifiControl>(f.wifi),
            std::make_shared<controls::BluetoothControl>(f.bluetooth),
            std::make_shared<controls::AudioOutputs>(f.sound_control),
            std::make_shared<controls::AudioMixer>(f.sound_control),
            std::make_shared<controls::AirplaneMode>(f.airplane),
            std::make_shared<controls::EnergyControl>(f.power_schemes),
            std::make_shared<controls::DisplayModeControl>(f.display_config),
        };
    }
    // Ops of the journal, in order.
    std::vector<std::string> journal_ops() const {
        std::vector<std::string> out;
        for (const auto& e : sim->journal()) out.push_back(e["op"].get<std::string>());
        return out;
    }

    std::shared_ptr<platform::sim::SimControls> sim;
    controls::Controls controls;
};

template <class E>
std::string text(const E& e) {
    using controls::to_string;
    return to_string(e);
}

}  // namespace brimvale::test
