#pragma once
// The work the audio layer's threads do for every device buffer: microphone frames averaged to mono
// floats into the capture ring, and the playback ring written to every channel of the speaker.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/ring.h"
#include "platform/audio_host.h"

namespace brimvale::audio {

// The four sample formats a microphone may have; others are refused before a stream is built.
bool capture_format_supported(platform::SampleFormat format);
// The three a speaker may have; others stay silent.
bool playback_format_supported(platform::SampleFormat format);

struct InputCallbackState {
    std::shared_ptr<SampleRing> ring;
    std::shared_ptr<std::atomic<std::uint32_t>> overruns;
    std::size_t channels = 1;
    std::array<float, 512> batch{};
};

struct OutputCallbackState {
    std::shared_ptr<SampleRing> ring;
    std::shared_ptr<std::atomic<std::uint32_t>> generation;
    std::uint32_t seen_generation = 0;
    std::size_t channels = 1;
    std::vector<float> scratch;  // channels × 512
};

// None for a format outside the supported ones.
std::optional<platform::InputDataCallback> make_input_callback(platform::SampleFormat format,
                                                               std::shared_ptr<InputCallbackState> state);
std::optional<platform::OutputDataCallback> make_output_callback(platform::SampleFormat format,
                                                                 std::shared_ptr<OutputCallbackState> state);

}  // namespace brimvale::audio
