#pragma once
// The output devices and switching the default one.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/sound_control.h"

namespace brimvale::controls {

struct AudioDevice {
    std::string id;
    std::string name;
    bool is_default = false;
};
void to_json(nlohmann::ordered_json& j, const AudioDevice& d);

enum class OutputDeviceError { not_available, failed };
std::string to_string(OutputDeviceError error);

class AudioOutputs {
public:
    explicit AudioOutputs(std::shared_ptr<platform::SoundControl> sound) : m_sound(std::move(sound)) {}
    // The default first, then by name in byte order; equal keys keep the server's order.
    Result<std::vector<AudioDevice>, OutputDeviceError> list() const;
    Result<void, OutputDeviceError> set_default(const std::string& id) const;

private:
    std::shared_ptr<platform::SoundControl> m_sound;
};

}  // namespace brimvale::controls
