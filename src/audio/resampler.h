#pragma once
// A fixed-ratio mono sample-rate converter: FFT overlap-add through a windowed-sinc low-pass,
// fed in steps of 480 input samples, with its own lag removed from the start of the stream and a
// flush that makes the whole output exactly round(input × ratio) samples long.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brimvale::audio {

inline constexpr std::size_t kResamplerChunk = 480;

class FftCore;

class Resampler {
public:
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;
    ~Resampler();

    bool pass_through() const { return m_core == nullptr; }
    double ratio() const { return m_ratio; }
    // The core's block sizes; 0 in pass-through.
    std::size_t block_in() const;
    std::size_t block_out() const;
    std::size_t delay_left() const { return m_delay_left; }
    std::uint64_t total_in() const { return m_total_in; }
    std::uint64_t total_out() const { return m_total_out; }

private:
    friend std::optional<Resampler> new_resampler(std::uint32_t input_rate, std::uint32_t output_rate);
    friend void resample_samples(Resampler& r, std::span<const float> input, std::vector<float>& output);
    friend void resampler_flush(Resampler& r, std::vector<float>& output);
    friend void resampler_reset(Resampler& r);

    Resampler() = default;
    void run_step(std::span<const float> step, std::vector<float>& output);

    std::vector<float> m_pending;
    std::unique_ptr<FftCore> m_core;
    std::uint32_t m_in_rate = 0;
    std::uint32_t m_out_rate = 0;
    double m_ratio = 1.0;
    std::size_t m_delay_left = 0;
    std::uint64_t m_total_in = 0;
    std::uint64_t m_total_out = 0;
};

// None when either rate is 0; pass-through when they are equal.
std::optional<Resampler> new_resampler(std::uint32_t input_rate, std::uint32_t output_rate);
// Appends what `input` converts to; what the core cannot process yet stays pending.
void resample_samples(Resampler& r, std::span<const float> input, std::vector<float>& output);
// Ends the stream: the total output becomes round(total_in × ratio).
void resampler_flush(Resampler& r, std::vector<float>& output);
// Back to the state of a new one.
void resampler_reset(Resampler& r);

// The block sizes for two rates, as the core uses them: {block_in, block_out}.
struct BlockSizes {
    std::size_t block_in = 0;
    std::size_t block_out = 0;
};
BlockSizes resampler_block_sizes(std::uint32_t input_rate, std::uint32_t output_rate);

}  // namespace brimvale::audio
