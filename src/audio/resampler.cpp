#include "audio/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include <kissfft/kiss_fftr.h>

namespace brimvale::audio {

namespace {

struct FftrFree {
    void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};
using FftrPtr = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FftrFree>;

// Blackman-Harris: the side lobes sit near -92 dB, well under 16-bit quantisation.
double window(double x, double length) {
    const double t = (x / length) + 0.5;  // 0 … 1 across the taps
    if (t <= 0.0 || t >= 1.0) return 0.0;
    const double a = 2.0 * std::numbers::pi * t;
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

}  // namespace

BlockSizes resampler_block_sizes(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0 || input_rate == output_rate) return {};
    const std::uint64_t g = std::gcd(input_rate, output_rate);
    const std::uint64_t in_step = input_rate / g;
    const std::uint64_t out_step = output_rate / g;
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (kResamplerChunk + in_step - 1) / in_step);
    return {static_cast<std::size_t>(blocks * in_step), static_cast<std::size_t>(blocks * out_step)};
}

// One block of `block_in` samples is zero-padded to twice its length, filtered in the frequency
// domain, and its spectrum re-read at the output length; the second half of each block overlaps
// the next one. The filter is centred on tap block_in / 2, so the output lags by block_out / 2.
// Everything is sized at construction: running a block allocates nothing.
class FftCore {
public:
    FftCore(std::uint32_t in_rate, std::uint32_t out_rate, BlockSizes sizes)
        : m_block_in(sizes.block_in),
          m_block_out(sizes.block_out),
          m_keep(std::min(sizes.block_in, sizes.block_out)),  // bins below the lower Nyquist bin
          m_forward(kiss_fftr_alloc(static_cast<int>(2 * sizes.block_in), 0, nullptr, nullptr)),
          m_inverse(kiss_fftr_alloc(static_cast<int>(2 * sizes.block_out), 1, nullptr, nullptr)),
          m_time_in(2 * sizes.block_in, 0.0f),
          m_spectrum_in(sizes.block_in + 1),
          m_spectrum_out(sizes.block_out + 1, kiss_fft_cpx{0.0f, 0.0f}),
          m_filter(sizes.block_in + 1),
          m_time_out(2 * sizes.block_out, 0.0f),
          m_previous(2 * sizes.block_out, 0.0f) {
        // Cut-off a little under the lower Nyquist frequency, so the transition band ends below it.
        const double nyquist = 0.5 * std::min(in_rate, out_rate);
        const double cutoff = 0.9 * nyquist / in_rate;  // cycles per input sample
        const auto taps = static_cast<double>(m_block_in);
        std::vector<float> h(2 * m_block_in, 0.0f);
        double sum = 0.0;
        for (std::size_t n = 0; n < m_block_in; ++n) {
            const double x = static_cast<double>(n) - taps / 2.0;
            const double arg = 2.0 * cutoff * x;
            const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
            const double v = 2.0 * cutoff * sinc * window(x, taps);
            h[n] = static_cast<float>(v);
            sum += v;
        }
        // Unity gain at DC, and the 1 / (2 block_in) of the unscaled inverse folded in.
        const double scale = 1.0 / (sum * 2.0 * static_cast<double>(m_block_in));
        for (auto& v : h) v = static_cast<float>(v * scale);
        kiss_fftr(m_forward.get(), h.data(), m_filter.data());
    }

    std::size_t block_in() const { return m_block_in; }
    std::size_t block_out() const { return m_block_out; }

    // Appends block_out samples for every block the input completes; a partial block waits in
    // the first half of the FFT input, whose second half stays zero.
    void process(std::span<const float> input, std::vector<float>& output) {
        while (!input.empty()) {
            const std::size_t take = std::min(input.size(), m_block_in - m_filled);
            std::copy_n(input.begin(), take, m_time_in.begin() + static_cast<std::ptrdiff_t>(m_filled));
            m_filled += take;
            input = input.subspan(take);
            if (m_filled == m_block_in) {
                run_block(output);
                m_filled = 0;
            }
        }
    }

    void reset() {
        m_filled = 0;
        std::fill(m_previous.begin(), m_previous.end(), 0.0f);
    }

private:
    void run_block(std::vector<float>& output) {
        kiss_fftr(m_forward.get(), m_time_in.data(), m_spectrum_in.data());
        // The bins from m_keep up stay zero from construction.
        for (std::size_t k = 0; k < m_keep; ++k) {
            const kiss_fft_cpx a = m_spectrum_in[k];
            const kiss_fft_cpx b = m_filter[k];
            m_spectrum_out[k].r = a.r * b.r - a.i * b.i;
            m_spectrum_out[k].i = a.r * b.i + a.i * b.r;
        }
        kiss_fftri(m_inverse.get(), m_spectrum_out.data(), m_time_out.data());
        // This block's first half plus the previous block's second half.
        const std::size_t at = output.size();
        output.resize(at + m_block_out);
        float* out = output.data() + at;
        const float* head = m_time_out.data();
        const float* tail = m_previous.data() + m_block_out;
        for (std::size_t i = 0; i < m_block_out; ++i) out[i] = head[i] + tail[i];
        m_time_out.swap(m_previous);
    }

    std::size_t m_block_in;
    std::size_t m_block_out;
    std::size_t m_keep;
    std::size_t m_filled = 0;  // samples of the current block in m_time_in
    FftrPtr m_forward;
    FftrPtr m_inverse;
    std::vector<float> m_time_in;
    std::vector<kiss_fft_cpx> m_spectrum_in;
    std::vector<kiss_fft_cpx> m_spectrum_out;
    std::vector<kiss_fft_cpx> m_filter;
    std::vector<float> m_time_out;
    std::vector<float> m_previous;  // the last block's inverse; its second half is the overlap
};

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

std::size_t Resampler::block_in() const { return m_core ? m_core->block_in() : 0; }
std::size_t Resampler::block_out() const { return m_core ? m_core->block_out() : 0; }

std::optional<Resampler> new_resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0) return std::nullopt;
    Resampler r;
    r.m_in_rate = input_rate;
    r.m_out_rate = output_rate;
    r.m_ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
    r.m_pending.reserve(2 * kResamplerChunk);
    if (input_rate != output_rate) {
        r.m_core = std::make_unique<FftCore>(input_rate, output_rate, resampler_block_sizes(input_rate, output_rate));
        r.m_delay_left = r.m_core->block_out() / 2;
    }
    return r;
}

void Resampler::run_step(std::span<const float> step, std::vector<float>& output) {
    const std::size_t before = output.size();
    m_core->process(step, output);
    const std::size_t d = output.size() - before;
    const std::size_t m = std::min(d, m_delay_left);
    output.erase(output.begin() + static_cast<std::ptrdiff_t>(before),
                 output.begin() + static_cast<std::ptrdiff_t>(before + m));
    m_delay_left -= m;
    m_total_out += d - m;
}

void resample_samples(Resampler& r, std::span<const float> input, std::vector<float>& output) {
    if (r.pass_through()) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    r.m_total_in += input.size();
    // Top up a partial step first, then take whole steps straight from the input.
    if (!r.m_pending.empty()) {
        const std::size_t take = std::min(input.size(), kResamplerChunk - r.m_pending.size());
        r.m_pending.insert(r.m_pending.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
        input = input.subspan(take);
        if (r.m_pending.size() < kResamplerChunk) return;
        r.run_step(r.m_pending, output);
        r.m_pending.clear();
    }
    for (; input.size() >= kResamplerChunk; input = input.subspan(kResamplerChunk))
        r.run_step(input.first(kResamplerChunk), output);
    r.m_pending.assign(input.begin(), input.end());
}

void resampler_flush(Resampler& r, std::vector<float>& output) {
    if (r.pass_through()) return;
    // round(total_in × out / in), halves away from zero, in integers so no half is misjudged.
    const std::uint64_t in = r.m_in_rate, out = r.m_out_rate;
    const std::uint64_t whole = r.m_total_in / in, part = r.m_total_in % in;
    std::uint64_t target = 0;
    const std::uint64_t frac = part * out;  // both below 2^32
    std::uint64_t rounded = frac / in + (2 * (frac % in) >= in ? 1 : 0);
    if (__builtin_mul_overflow(whole, out, &target) || __builtin_add_overflow(target, rounded, &target))
        target = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::array<float, kResamplerChunk> silence{};
    for (int pass = 0; pass < 64 && r.m_total_out < target; ++pass) {
        if (pass == 0) {
            r.m_pending.resize(kResamplerChunk, 0.0f);  // within its reserved capacity
            r.run_step(r.m_pending, output);
        } else {
            r.run_step(silence, output);
        }
    }
    if (r.m_total_out > target) {
        const auto excess = static_cast<std::size_t>(std::min<std::uint64_t>(r.m_total_out - target, output.size()));
        output.resize(output.size() - excess);
        r.m_total_out = target;
    }
    r.m_pending.clear();
}

void resampler_reset(Resampler& r) {
    r.m_pending.clear();
    r.m_total_in = 0;
    r.m_total_out = 0;
    if (r.m_core) {
        r.m_core->reset();
        r.m_delay_left = r.m_core->block_out() / 2;
    }
}

}  // namespace brimvale::audio
