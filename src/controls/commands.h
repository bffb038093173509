#pragma once
// The quick controls' page commands. Each runs its one backend call on the blocking pool; a step
// that ends abnormally answers the runtime's task text, a backend failure its domain's text.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"
#include "controls/controls.h"

namespace brimvale::controls {

struct ControlsSnapshot {
    std::optional<MixerState> volume;
    std::optional<std::string> volume_error;
    std::vector<RadioState> radios;
    std::optional<std::string> radios_error;
    std::optional<bool> dark;
    NetworkStatus network;
    std::optional<bool> airplane;
    // Null where the power service lists no plans (energy saver is one of them) or was not read
    // in time.
    std::optional<bool> energy_saver;
    // Null where the battery was not read in time.
    std::optional<bool> has_battery = false;
    DisplayState display;
};
void to_json(nlohmann::ordered_json& j, const ControlsSnapshot& s);

using Text = std::string;

// How long the snapshot waits for its reads, all of them together: a little past the backends' own
// limit, so that a read that ran out of time for one of its parts still brings the others.
inline constexpr std::chrono::milliseconds kControlsSnapshotLimit{5500};

// The seven reads start at once and are awaited until `limit` from the start: a read still running
// then leaves its tile in its unavailable state, and its answer, when it comes, is dropped. The
// first read that ended abnormally, in the order volume, radios, energy, dark mode, network,
// airplane mode, display, fails the command.
Result<ControlsSnapshot, Text> controls_state_within(Runtime& rt, const Controls& c, std::chrono::milliseconds limit);
inline Result<ControlsSnapshot, Text> controls_state(Runtime& rt, const Controls& c) {
    return controls_state_within(rt, c, kControlsSnapshotLimit);
}

Result<void, Text> volume_set(Runtime& rt, std::shared_ptr<AudioEndpoint> audio, float volume);
Result<void, Text> mute_set(Runtime& rt, std::shared_ptr<AudioEndpoint> audio, bool muted);
Result<std::vector<AudioDevice>, Text> audio_outputs(Runtime& rt, const Controls& c);
Result<void, Text> audio_output_set(Runtime& rt, const Controls& c, std::string id);
Result<std::vector<MixerSession>, Text> mixer_list(Runtime& rt, const Controls& c);
Result<void, Text> mixer_set_volume(Runtime& rt, const Controls& c, std::string id, float volume);
Result<void, Text> mixer_set_mute(Runtime& rt, const Controls& c, std::string id, bool muted);
Result<void, Text> radio_set(Runtime& rt, std::shared_ptr<RadioControl> radio, RadioName name, bool on);
Result<void, Text> airplane_set(Runtime& rt, const Controls& c, bool on);
Result<WifiScan, Text> wifi_scan(Runtime& rt, const Controls& c);
Result<void, Text> wifi_connect(Runtime& rt, const Controls& c, std::string ssid, std::optional<std::string> password);
Result<void, Text> wifi_disconnect(Runtime& rt, const Controls& c);
Result<std::vector<BluetoothDevice>, Text> bluetooth_devices(Runtime& rt, const Controls& c, bool discover);
Result<void, Text> bluetooth_pair(Runtime& rt, const Controls& c, std::string id);
Result<void, Text> bluetooth_unpair(Runtime& rt, const Controls& c, std::string id);
Result<void, Text> display_set_mode(Runtime& rt, const Controls& c, ProjectMode mode);
Result<void, Text> dark_set(Runtime& rt, std::shared_ptr<ThemeControl> theme, bool dark);
Result<EnergyState, Text> energy_state(Runtime& rt, const Controls& c);
Result<void, Text> energy_set_plan(Runtime& rt, const Controls& c, std::string id);
Result<void, Text> energy_saver_set(Runtime& rt, const Controls& c, bool on);

}  // namespace brimvale::controls
