#include "audio/capture_converter.h"

#include <algorithm>
#include <cmath>

namespace brimvale::audio {

float level_from_mean_square(float mean) {
    const float rms = std::sqrt(mean);
    if (mean == 0.0f || !std::isfinite(rms)) return 0.0f;
    return std::clamp((20.0f * std::log10(rms) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

std::int16_t float_to_clip_sample(float s) {
    const float v = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::clamp(std::round(v * 32767.0f), -32768.0f, 32767.0f));
}

std::optional<CaptureConverter> new_capture_converter(std::uint32_t device_rate, std::uint32_t max_seconds) {
    auto resampler = new_resampler(device_rate, kClipRate);
    if (!resampler) return std::nullopt;
    CaptureConverter c(std::move(*resampler));
    c.m_max_samples = max_seconds == 0 ? kClipRate : std::size_t{kClipRate} * std::min(max_seconds, kMaxClipSeconds);
    c.m_level_window = std::max<std::size_t>(1, device_rate / 20);
    c.m_samples.reserve(64000);
    c.m_scratch.reserve(2048);
    return c;
}

void CaptureConverter::append(std::span<const float> produced) {
    for (float s : produced) {
        if (m_samples.size() >= m_max_samples) {
            m_truncated = true;
            return;
        }
        const float magnitude = std::fabs(s);
        if (std::isnan(m_peak) || magnitude > m_peak) m_peak = magnitude;
        m_samples.push_back(float_to_clip_sample(s));
    }
}

void resample_and_measure_level(CaptureConverter& c, std::span<const float> block, const LevelCallback& on_level) {
    for (float v : block) {
        c.m_level_sum += v * v;
        if (++c.m_level_count == c.m_level_window) {
            const float mean = c.m_level_sum / static_cast<float>(c.m_level_count);
            if (on_level) on_level(level_from_mean_square(mean));
            c.m_level_sum = 0.0f;
            c.m_level_count = 0;
        }
    }
    c.m_scratch.clear();
    resample_samples(c.m_resampler, block, c.m_scratch);
    c.append(c.m_scratch);
}

CapturedClip finish_capture_converter(CaptureConverter&& c, std::uint32_t overruns) {
    std::vector<float> tail;
    resampler_flush(c.m_resampler, tail);
    c.append(tail);
    return CapturedClip{std::move(c.m_samples), kClipRate, c.m_peak, overruns, c.m_truncated};
}

void drain_capture_ring(SampleRing& ring, std::vector<float>& drain_buffer, CaptureConverter& c,
                        const LevelCallback& on_level) {
    drain_buffer.resize(kDrainBlock);
    for (;;) {
        const std::size_t n = ring.pop(drain_buffer);
        if (n == 0) return;
        resample_and_measure_level(c, std::span<const float>(drain_buffer).first(n), on_level);
        if (n < kDrainBlock) return;
    }
}

}  // namespace brimvale::audio
