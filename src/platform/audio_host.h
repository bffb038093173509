#pragma once
// The sound server as the audio engine needs it: the default microphone and speaker, their names and
// native formats, and streams that call back on the audio layer's own thread with device buffers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace brimvale::platform {

// Every sample format a device may report; the engine handles only some of them.
enum class SampleFormat { i8, u8, i16, u16, i24, i32, u32, i64, u64, f32, f64 };

std::size_t sample_format_bytes(SampleFormat format);
// The names the harness and the tests use ("i16", "f32", …); none for an unknown text.
std::optional<SampleFormat> sample_format_from_name(std::string_view name);
std::string_view sample_format_name(SampleFormat format);

struct AudioFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::f32;
    bool operator==(const AudioFormat&) const = default;
};

// Interleaved frames in the stream's sample format. Called on the audio layer's thread; must not
// block, lock or allocate.
using InputDataCallback = std::function<void(std::span<const std::byte> data)>;
using OutputDataCallback = std::function<void(std::span<std::byte> data)>;
// Any error the layer reports for a stream: the device was unplugged, disabled or became invalid.
using StreamErrorCallback = std::function<void()>;

// A built stream. Dropping it stops it and closes it; no callback runs after the destructor returns.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual Result<void, std::string> start() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Its friendly name, when the device can report one.
    virtual std::optional<std::string> friendly_name() const = 0;
    virtual Result<AudioFormat, std::string> default_format() const = 0;
    // With the device's default buffer size and no time-out.
    virtual Result<std::unique_ptr<AudioStream>, std::string> build_input_stream(const AudioFormat& format,
                                                                                 InputDataCallback data,
                                                                                 StreamErrorCallback error) = 0;
    virtual Result<std::unique_ptr<AudioStream>, std::string> build_output_stream(const AudioFormat& format,
                                                                                  OutputDataCallback data,
                                                                                  StreamErrorCallback error) = 0;
};

// The facility; the device calls are made from the audio-engine thread only.
class AudioHost {
public:
    virtual ~AudioHost() = default;
    // None when there is no such device.
    virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
    virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
};

// The desktop's sound server through libpulse (PipeWire serves the same protocol). Connects lazily;
// without a server there are simply no devices.
std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace brimvale::platform
