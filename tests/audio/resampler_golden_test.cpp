// The resampler's block path against a plain rendering of the same arithmetic: each block of
// block_in samples zero-padded to twice its length, a real FFT, the windowed-sinc filter's
// spectrum applied below the lower Nyquist bin, an inverse real FFT at twice block_out and
// overlap-add. A faster block path must give the same samples, up to float rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include <kissfft/kiss_fftr.h>

#include "audio/resampler.h"

using namespace brimvale::audio;

namespace {

struct FftrFree {
    void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};
using FftrPtr = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FftrFree>;

double blackman_harris(double x, double length) {
    const double t = (x / length) + 0.5;
    if (t <= 0.0 || t >= 1.0) return 0.0;
    const double a = 2.0 * std::numbers::pi * t;
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

// The whole stream through the plain block path, lag not removed.
std::vector<float> plain_block_path(std::uint32_t in_rate, std::uint32_t out_rate, const std::vector<float>& stream) {
    const auto [block_in, block_out] = resampler_block_sizes(in_rate, out_rate);
    FftrPtr forward(kiss_fftr_alloc(static_cast<int>(2 * block_in), 0, nullptr, nullptr));
    FftrPtr inverse(kiss_fftr_alloc(static_cast<int>(2 * block_out), 1, nullptr, nullptr));

    const double cutoff = 0.9 * 0.5 * std::min(in_rate, out_rate) / in_rate;
    const auto taps = static_cast<double>(block_in);
    std::vector<float> h(2 * block_in, 0.0f);
    double sum = 0.0;
    for (std::size_t n = 0; n < block_in; ++n) {
        const double x = static_cast<double>(n) - taps / 2.0;
        const double arg = 2.0 * cutoff * x;
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        const double v = 2.0 * cutoff * sinc * blackman_harris(x, taps);
        h[n] = static_cast<float>(v);
        sum += v;
    }
    const double scale = 1.0 / (sum * 2.0 * taps);
    for (auto& v : h) v = static_cast<float>(v * scale);
    std::vector<kiss_fft_cpx> filter(block_in + 1), spectrum_in(block_in + 1), spectrum_out(block_out + 1);
    kiss_fftr(forward.get(), h.data(), filter.data());
    const std::size_t keep = std::min(block_in, block_out);

    std::vector<float> time_in(2 * block_in), time_out(2 * block_out), overlap(block_out, 0.0f), out;
    for (std::size_t at = 0; at + block_in <= stream.size(); at += block_in) {
        std::fill(time_in.begin(), time_in.end(), 0.0f);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), block_in, time_in.begin());
        kiss_fftr(forward.get(), time_in.data(), spectrum_in.data());
        for (std::size_t k = 0; k <= block_out; ++k) {
            const auto a = spectrum_in[std::min(k, block_in)], b = filter[std::min(k, block_in)];
            spectrum_out[k] = k < keep ? kiss_fft_cpx{a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r} : kiss_fft_cpx{0, 0};
        }
        kiss_fftri(inverse.get(), spectrum_out.data(), time_out.data());
        for (std::size_t i = 0; i < block_out; ++i) out.push_back(time_out[i] + overlap[i]);
        std::copy(time_out.begin() + static_cast<std::ptrdiff_t>(block_out), time_out.end(), overlap.begin());
    }
    return out;
}

}  // namespace

// Several seconds of loud noise fed in ragged pieces, for every rate pair the program meets and
// two whose blocks are not multiples of the 480-sample step.
TEST(ResamplerGolden, BlockPathMatchesThePlainArithmetic) {
    struct Case {
        std::uint32_t in, out;
    };
    const Case cases[] = {{48000, 16000}, {44100, 16000}, {96000, 16000}, {16000, 24000},
                          {24000, 48000}, {24000, 44100}, {22050, 16000}, {8000, 11025}};
    std::mt19937 rng(18);
    std::normal_distribution<float> noise(0.0f, 0.35f);
    std::uniform_int_distribution<std::size_t> piece(1, 5000);
    for (const auto& c : cases) {
        std::vector<float> input(std::size_t{c.in} * 4 + 1234);
        for (auto& v : input) v = std::clamp(noise(rng), -1.0f, 1.0f);

        auto r = new_resampler(c.in, c.out);
        ASSERT_TRUE(r);
        const std::size_t delay = r->delay_left();
        std::vector<float> got;
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min(piece(rng), input.size() - at);
            resample_samples(*r, std::span<const float>(input).subspan(at, n), got);
            at += n;
        }
        resampler_flush(*r, got);

        // The flush feeds silence after the input; so does the padded stream here.
        auto stream = input;
        stream.resize(input.size() + 4 * (r->block_in() + kResamplerChunk), 0.0f);
        const auto want = plain_block_path(c.in, c.out, stream);
        ASSERT_GE(want.size(), delay + got.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[delay + i]));
        EXPECT_LT(worst, 2e-6) << c.in << "->" << c.out;
        const auto expected_len = static_cast<std::size_t>(
            std::llround(static_cast<double>(input.size()) * c.out / static_cast<double>(c.in)));
        EXPECT_EQ(got.size(), expected_len) << c.in << "->" << c.out;
    }
}
