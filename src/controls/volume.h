#pragma once
// The default output's master volume and mute.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/sound_control.h"

namespace brimvale::controls {

struct MixerState {
    float volume = 0;
    bool muted = false;
    std::string device;
};
void to_json(nlohmann::ordered_json& j, const MixerState& s);

enum class ControlsError { no_device, failed, out_of_range };
std::string to_string(ControlsError error);

// Finite and within [0, 1] (negative zero passes); the setters' check before any system call.
bool volume_in_range(float level);

class AudioEndpoint {
public:
    explicit AudioEndpoint(std::shared_ptr<platform::SoundControl> sound) : m_sound(std::move(sound)) {}
    Result<MixerState, ControlsError> state() const;
    Result<void, ControlsError> set_volume(float level) const;
    Result<void, ControlsError> set_muted(bool muted) const;

private:
    std::shared_ptr<platform::SoundControl> m_sound;
};

}  // namespace brimvale::controls
