#pragma once
// The microphone's samples at the device rate turned into the 16 kHz mono 16-bit clip, with the
// input level measured on the way for the page's meter.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "audio/resampler.h"
#include "audio/ring.h"

namespace brimvale::audio {

inline constexpr std::uint32_t kClipRate = 16000;
inline constexpr std::uint32_t kMaxClipSeconds = 120;
inline constexpr float kSilencePeak = 0.002f;

// A finished recording.
struct CapturedClip {
    std::vector<std::int16_t> samples;  // 16 kHz mono
    std::uint32_t sample_rate = kClipRate;
    float peak = 0.0f;  // of the 16 kHz float signal before clamping; may exceed 1
    std::uint32_t overruns = 0;
    bool truncated = false;
};

// −60 dBFS and below reads 0, 0 dBFS reads 1; a silent or non-finite window reads 0.
float level_from_mean_square(float mean);

// A float sample as a clip sample: not-a-number is 0, clamped to full scale, × 32767, rounded
// half away from zero.
std::int16_t float_to_clip_sample(float s);

using LevelCallback = std::function<void(float level)>;

class CaptureConverter {
public:
    std::size_t max_samples() const { return m_max_samples; }
    std::size_t level_window() const { return m_level_window; }
    const std::vector<std::int16_t>& samples() const { return m_samples; }
    float peak() const { return m_peak; }
    bool truncated() const { return m_truncated; }

private:
    friend std::optional<CaptureConverter> new_capture_converter(std::uint32_t device_rate, std::uint32_t max_seconds);
    friend void resample_and_measure_level(CaptureConverter& c, std::span<const float> block, const LevelCallback& on_level);
    friend CapturedClip finish_capture_converter(CaptureConverter&& c, std::uint32_t overruns);

    explicit CaptureConverter(Resampler resampler) : m_resampler(std::move(resampler)) {}
    void append(std::span<const float> produced);

    Resampler m_resampler;
    std::vector<std::int16_t> m_samples;
    std::vector<float> m_scratch;
    std::size_t m_max_samples = 0;
    std::size_t m_level_window = 1;
    std::uint64_t m_level_count = 0;
    float m_level_sum = 0.0f;
    float m_peak = 0.0f;
    bool m_truncated = false;
};

// None for a device rate of 0. A `max_seconds` of 0 means one second; above 120 it is 120.
std::optional<CaptureConverter> new_capture_converter(std::uint32_t device_rate, std::uint32_t max_seconds);
void resample_and_measure_level(CaptureConverter& c, std::span<const float> block, const LevelCallback& on_level);
CapturedClip finish_capture_converter(CaptureConverter&& c, std::uint32_t overruns);

inline constexpr std::size_t kDrainBlock = 4096;
// Moves everything in the ring through the converter, in blocks of up to 4096 samples.
void drain_capture_ring(SampleRing& ring, std::vector<float>& drain_buffer, CaptureConverter& c,
                        const LevelCallback& on_level);

}  // namespace brimvale::audio
