#pragma once
// The sound server as the quick controls see it: the default output's level and mute, the output
// devices and which one is the default, and the per-app streams playing on the default output.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

enum class SoundFault {
    failed,      // the server could not be reached or refused the call
    no_device,   // there is no default output
    no_session,  // no live stream has that id
};

struct OutputLevel {
    float level = 0;  // the slider scale, 0 to 1 (may read outside it)
    bool muted = false;
    std::string description;  // may be empty
};

struct OutputInfo {
    std::string id;
    std::string description;  // may be empty
};

struct OutputList {
    std::vector<OutputInfo> outputs;  // the active outputs, in the server's order
    std::optional<std::string> default_id;
};

struct SoundSession {
    std::string id;
    std::string display_name;                 // the stream's own name for its app; may be empty
    std::optional<std::string> process_path;  // the owning program, when it can be found
    bool system = false;                      // the desktop's event sounds
    bool expired = false;
    std::optional<float> level;  // none when unreadable
    std::optional<bool> muted;
};

class SoundControl {
public:
    virtual ~SoundControl() = default;
    virtual Result<OutputLevel, SoundFault> default_output() = 0;
    virtual Result<void, SoundFault> set_default_output_level(float level) = 0;
    virtual Result<void, SoundFault> set_default_output_muted(bool muted) = 0;
    virtual Result<OutputList, SoundFault> outputs() = 0;
    // Makes the active output with that id the default and moves the playing streams to it, all
    // within one limit; no_device when no active output has that id.
    virtual Result<void, SoundFault> make_default_output(const std::string& id) = 0;
    // The streams on the default output, in the server's order.
    virtual Result<std::vector<SoundSession>, SoundFault> sessions() = 0;
    virtual Result<void, SoundFault> set_session_level(const std::string& id, float level) = 0;
    virtual Result<void, SoundFault> set_session_muted(const std::string& id, bool muted) = 0;
};

// The desktop's sound server through libpulse; without a server every call fails.
std::shared_ptr<SoundControl> make_pulse_sound_control();

}  // namespace brimvale::platform
