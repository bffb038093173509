#include "controls/volume.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace brimvale::controls {

namespace {

ControlsError from(platform::SoundFault fault) {
    return fault == platform::SoundFault::no_device ? ControlsError::no_device : ControlsError::failed;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MixerState& s) {
    j = nlohmann::ordered_json{{"volume", f32_json(s.volume)}, {"muted", s.muted}, {"device", s.device}};
}

std::string to_string(ControlsError error) {
    switch (error) {
        case ControlsError::no_device: return "no audio output device";
        case ControlsError::failed: return "audio control failed";
        case ControlsError::out_of_range: return "volume must be between 0 and 1";
    }
    return "audio control failed";
}

bool volume_in_range(float level) { return std::isfinite(level) && level >= 0.0f && level <= 1.0f; }

Result<MixerState, ControlsError> AudioEndpoint::state() const {
    auto out = m_sound->default_output();
    if (!out) return fail(from(out.error()));
    // NaN is not a level the server gives; read it as silence rather than pass it on.
    const float level = std::isnan(out->level) ? 0.0f : std::clamp(out->level, 0.0f, 1.0f);
    return MixerState{level, out->muted, out->description.empty() ? "Speakers" : out->description};
}

Result<void, ControlsError> AudioEndpoint::set_volume(float level) const {
    if (!volume_in_range(level)) return fail(ControlsError::out_of_range);
    auto done = m_sound->set_default_output_level(level);
    if (!done) return fail(from(done.error()));
    return {};
}

Result<void, ControlsError> AudioEndpoint::set_muted(bool muted) const {
    auto done = m_sound->set_default_output_muted(muted);
    if (!done) return fail(from(done.error()));
    return {};
}

}  // namespace brimvale::controls
