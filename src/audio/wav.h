#pragma once
// WAV files as the microphone tests feed them and the recordings are checked: PCM of 8, 16, 24 or
// 32 bits and 32- or 64-bit float, any rate and channel count.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace brimvale::audio {

struct WavAudio {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;  // interleaved, −1 … 1
};

// Refuses anything that is not a complete, plain WAV file; never reads past `bytes`.
Result<WavAudio, std::string> parse_wav(std::span<const std::uint8_t> bytes);
// 16-bit PCM.
std::vector<std::uint8_t> make_wav_i16(std::uint32_t sample_rate, std::uint16_t channels,
                                       std::span<const std::int16_t> samples);

}  // namespace brimvale::audio
