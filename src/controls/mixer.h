#pragma once
// The per-app volume mixer of the default output.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/sound_control.h"

namespace brimvale::controls {

struct MixerSession {
    std::string id;
    std::string name;
    float volume = 0;
    bool muted = false;
    bool system = false;
};
void to_json(nlohmann::ordered_json& j, const MixerSession& s);

enum class MixerError { session_gone, out_of_range, unavailable };
std::string to_string(MixerError error);

// The row name of an app from its program's path: the file stem with its first character
// upper-cased ("player.exe" → "Player"), or "App" when there is none.
std::string app_name_from_path(std::string_view path);

class AudioMixer {
public:
    explicit AudioMixer(std::shared_ptr<platform::SoundControl> sound) : m_sound(std::move(sound)) {}
    Result<std::vector<MixerSession>, MixerError> sessions() const;
    Result<void, MixerError> set_volume(const std::string& id, float level) const;
    Result<void, MixerError> set_muted(const std::string& id, bool muted) const;

private:
    Result<void, MixerError> find(const std::string& id) const;
    std::shared_ptr<platform::SoundControl> m_sound;
};

}  // namespace brimvale::controls
