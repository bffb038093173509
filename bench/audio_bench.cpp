// Resampling a minute of 48 kHz microphone audio to the 16 kHz clip rate, beside libsoxr at
// its medium (16-bit) quality, which matches the −90 dB stop band of ours. Target: at most 2× soxr.
#include <benchmark/benchmark.h>

#include <kissfft/kiss_fftr.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "audio/resampler.h"
#include "report.h"

namespace {

using namespace brimvale::audio;

constexpr std::size_t kSeconds = 60;
constexpr std::size_t kBlock = 4096;  // the engine's drain block

const std::vector<float>& minute_of_speechlike_noise() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(kSeconds * 48000);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = noise(rng) * static_cast<float>(0.5 + 0.5 * std::sin(static_cast<double>(i) * 6.0 / 48000));
        return out;
    }();
    return samples;
}

double ours_seconds() {
    const auto& input = minute_of_speechlike_noise();
    const auto start = std::chrono::steady_clock::now();
    auto r = new_resampler(48000, 16000);
    std::vector<float> out;
    out.reserve(input.size() / 3 + 1024);
    for (std::size_t at = 0; at < input.size(); at += kBlock)
        resample_samples(*r, std::span<const float>(input).subspan(at, std::min(kBlock, input.size() - at)), out);
    resampler_flush(*r, out);
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double soxr_seconds() {
    const auto& input = minute_of_speechlike_noise();
    const auto start = std::chrono::steady_clock::now();
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_t soxr = soxr_create(48000, 16000, 1, &error, &io, &quality, nullptr);
    std::vector<float> out(input.size() / 3 + 1024);
    std::size_t written = 0;
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        std::size_t done = 0, produced = 0;
        const std::size_t n = std::min(kBlock, input.size() - at);
        soxr_process(soxr, input.data() + at, n, &done, out.data() + written, out.size() - written, &produced);
        written += produced;
    }
    std::size_t produced = 0;
    soxr_process(soxr, nullptr, 0, nullptr, out.data() + written, out.size() - written, &produced);
    written += produced;
    soxr_delete(soxr);
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor under ours: only the two kissfft transforms each 480-sample block runs (a real FFT of
// twice the block in, a real inverse of twice the block out), with none of the rest of the path.
double kissfft_floor_seconds() {
    const auto& input = minute_of_speechlike_noise();
    const auto sizes = resampler_block_sizes(48000, 16000);
    kiss_fftr_cfg forward = kiss_fftr_alloc(static_cast<int>(2 * sizes.block_in), 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(static_cast<int>(2 * sizes.block_out), 1, nullptr, nullptr);
    std::vector<float> time_in(2 * sizes.block_in, 0.0f), time_out(2 * sizes.block_out);
    std::vector<kiss_fft_cpx> spectrum_in(sizes.block_in + 1), spectrum_out(sizes.block_out + 1);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + sizes.block_in <= input.size(); at += sizes.block_in) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), sizes.block_in, time_in.begin());
        kiss_fftr(forward, time_in.data(), spectrum_in.data());
        std::copy_n(spectrum_in.begin(), sizes.block_out, spectrum_out.begin());
        kiss_fftri(inverse, spectrum_out.data(), time_out.data());
        benchmark::DoNotOptimize(time_out.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each round times ours, soxr and the bare transforms on the same minute, one right after the
// other, so a load that comes and goes on the machine falls on all; the figure is the ratio of the
// medians of ours and soxr, printed once however many repetitions the run asks for.
struct Medians {
    double ours = 0, soxr = 0, transforms = 0;
};

Medians interleaved_medians(int rounds) {
    std::vector<double> ours, theirs, transforms;
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(ours_seconds());
        theirs.push_back(soxr_seconds());
        transforms.push_back(kissfft_floor_seconds());
    }
    return {median(ours), median(theirs), median(transforms)};
}

void report_resampler() {
    const Medians m = interleaved_medians(15);
    std::printf("  kissfft's two transforms alone (median of 15): %.1f ms, %.2f x soxr\n", 1000.0 * m.transforms,
                m.transforms / m.soxr);
    // Some 1,500 times real time: no user waits on it, so it stands beside libsoxr for information.
    brimvale::bench::report_info("resampling 60 s of 48 kHz audio to 16 kHz (median of 15)", 1000.0 * m.ours,
                                 "libsoxr, medium quality", 1000.0 * m.soxr, "ms");
}

void BM_Resample60sOf48kVersusSoxr(benchmark::State& state) {
    Medians m;
    for (auto _ : state) m = interleaved_medians(1);
    state.counters["ours_ms"] = benchmark::Counter(1000.0 * m.ours);
    state.counters["soxr_ms"] = benchmark::Counter(1000.0 * m.soxr);
    state.counters["kissfft_only_ms"] = benchmark::Counter(1000.0 * m.transforms);
    state.counters["ratio_vs_soxr"] = benchmark::Counter(m.ours / m.soxr);
}
BENCHMARK(BM_Resample60sOf48kVersusSoxr)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    report_resampler();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
