#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/capture_converter.h"
#include "audio/resampler.h"
#include "audio/stream_callbacks.h"
#include "audio/wav.h"

using namespace brimvale::audio;
using brimvale::platform::SampleFormat;

namespace {

// A chirp from 100 Hz to 6 kHz over one second: band-limited for 16 kHz, with one sharp
// correlation peak.
double chirp(double t) { return 0.5 * std::sin(2.0 * std::numbers::pi * (100.0 * t + 2950.0 * t * t)); }

std::vector<float> chirp_at(std::uint32_t rate, std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(chirp(static_cast<double>(i) / rate));
    return out;
}

std::vector<float> run(std::uint32_t in, std::uint32_t out, const std::vector<float>& input, std::size_t block) {
    auto r = new_resampler(in, out);
    std::vector<float> result;
    for (std::size_t at = 0; at < input.size(); at += block)
        resample_samples(*r, std::span<const float>(input).subspan(at, std::min(block, input.size() - at)), result);
    resampler_flush(*r, result);
    return result;
}

// The lag (within ±limit) at which `got` best matches `want`.
int best_lag(const std::vector<float>& want, const std::vector<float>& got, int limit) {
    int best = 0;
    double best_score = -1e300;
    for (int lag = -limit; lag <= limit; ++lag) {
        double score = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const auto j = static_cast<std::ptrdiff_t>(i) + lag;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(got.size())) score += want[i] * got[static_cast<std::size_t>(j)];
        }
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

}  // namespace

TEST(Resampler, BlockSizesFollowFromTheRates) {
    struct Case {
        std::uint32_t in, out;
        std::size_t block_in, block_out, delay;
    };
    const Case cases[] = {
        {48000, 16000, 480, 160, 80}, {44100, 16000, 882, 320, 160}, {96000, 16000, 480, 80, 40},
        {24000, 48000, 480, 960, 480}, {24000, 44100, 480, 882, 441}, {16000, 24000, 480, 720, 360},
    };
    for (const auto& c : cases) {
        auto r = new_resampler(c.in, c.out);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->block_in(), c.block_in) << c.in << "->" << c.out;
        EXPECT_EQ(r->block_out(), c.block_out) << c.in << "->" << c.out;
        EXPECT_EQ(r->delay_left(), c.delay) << c.in << "->" << c.out;
    }
    EXPECT_TRUE(new_resampler(16000, 16000)->pass_through());
    EXPECT_FALSE(new_resampler(0, 16000));
    EXPECT_FALSE(new_resampler(16000, 0));
}

TEST(Resampler, SecondAt48kBecomesExactlyOneAlignedSecondAt16k) {
    const auto input = chirp_at(48000, 48000);
    const auto output = run(48000, 16000, input, 4096);
    ASSERT_EQ(output.size(), 16000u);
    const auto want = chirp_at(16000, 16000);
    EXPECT_EQ(best_lag(want, output, 120), 0) << "the core's lag is not removed";
    // Away from the ends the band-limited signal comes through nearly unchanged.
    double worst = 0.0;
    for (std::size_t i = 400; i < 15600; ++i) worst = std::max(worst, std::fabs(double(output[i]) - want[i]));
    EXPECT_LT(worst, 0.02);
}

TEST(Resampler, FlushMakesTheExactLength) {
    struct Case {
        std::uint32_t in, out;
        std::size_t n, block, want;
    };
    const Case cases[] = {
        {44100, 16000, 1000, 1000, 363},  {48000, 16000, 1, 1, 0},        {48000, 16000, 2, 2, 1},
        {24000, 48000, 7, 7, 14},         {24000, 44100, 24001, 333, 44102}, {16000, 24000, 3200, 4096, 4800},
        {96000, 16000, 100000, 4096, 16667}, {48000, 16000, 0, 1, 0},
    };
    for (const auto& c : cases) {
        const auto input = chirp_at(c.in, c.n);
        EXPECT_EQ(run(c.in, c.out, input, c.block).size(), c.want) << c.in << "->" << c.out << " n=" << c.n;
    }
}

TEST(Resampler, PassThroughAndResetStartClean) {
    const auto tone = chirp_at(16000, 16000);
    EXPECT_EQ(run(16000, 16000, tone, 4096), tone);

    auto r = new_resampler(24000, 48000);
    std::vector<float> first, second;
    const auto speech = chirp_at(24000, 5000);
    resample_samples(*r, speech, first);
    resampler_flush(*r, first);
    resampler_reset(*r);
    resample_samples(*r, speech, second);
    resampler_flush(*r, second);
    EXPECT_EQ(first, second) << "a reset resampler carries something of the last utterance";
    EXPECT_EQ(first.size(), 10000u);
}

TEST(CaptureConverter, ClipsLimitsAndPeaks) {
    auto c = new_capture_converter(16000, 120);
    std::vector<float> loud(1600, 1.5f);
    resample_and_measure_level(*c, loud, nullptr);
    auto clip = finish_capture_converter(std::move(*c), 3);
    ASSERT_EQ(clip.samples.size(), 1600u);
    EXPECT_EQ(clip.samples.front(), 32767);
    EXPECT_FLOAT_EQ(clip.peak, 1.5f);
    EXPECT_EQ(clip.overruns, 3u);
    EXPECT_EQ(clip.sample_rate, 16000u);
    EXPECT_FALSE(clip.truncated);

    struct Limit {
        std::uint32_t max_seconds;
        std::size_t want;
    };
    for (auto [max_seconds, want] : {Limit{0, 16000}, Limit{1, 16000}, Limit{500, 1'920'000}}) {
        auto limited = new_capture_converter(16000, max_seconds);
        EXPECT_EQ(limited->max_samples(), want);
        std::vector<float> block(want + 10, 0.1f);
        resample_and_measure_level(*limited, block, nullptr);
        auto out = finish_capture_converter(std::move(*limited), 0);
        EXPECT_EQ(out.samples.size(), want) << max_seconds;
        EXPECT_TRUE(out.truncated) << max_seconds;
    }
    EXPECT_FALSE(new_capture_converter(0, 10));
}

TEST(CaptureConverter, NotANumberNeverReachesTheClip) {
    auto c = new_capture_converter(16000, 1);
    std::vector<float> block{NAN, -2.0f, 0.25f};
    resample_and_measure_level(*c, block, nullptr);
    auto clip = finish_capture_converter(std::move(*c), 0);
    EXPECT_EQ(clip.samples, (std::vector<std::int16_t>{0, -32767, 8192}));
    EXPECT_FLOAT_EQ(clip.peak, 2.0f);
}

TEST(LevelMeter, ReadsDecibelsOnALinearScale) {
    struct Case {
        float rms, want;
    };
    for (auto [rms, want] : {Case{0.0f, 0.0f}, Case{0.0005f, 0.0f}, Case{0.001f, 0.0f}, Case{0.1f, 0.6667f},
                             Case{1.0f, 1.0f}, Case{2.0f, 1.0f}})
        EXPECT_NEAR(level_from_mean_square(rms * rms), want, 1e-3) << rms;
    EXPECT_EQ(level_from_mean_square(INFINITY), 0.0f);
    EXPECT_EQ(level_from_mean_square(NAN), 0.0f);

    // One level per 50 ms of device audio: 48 kHz gives a window of 2400 samples.
    auto c = new_capture_converter(48000, 10);
    EXPECT_EQ(c->level_window(), 2400u);
    std::vector<float> levels;
    std::vector<float> square(2400 * 3);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i < 2400 ? 0.0f : (i % 2 ? 0.1f : -0.1f);
    resample_and_measure_level(*c, std::span<const float>(square).first(5000), [&](float l) { levels.push_back(l); });
    resample_and_measure_level(*c, std::span<const float>(square).subspan(5000), [&](float l) { levels.push_back(l); });
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_NEAR(levels[1], 0.6667f, 1e-3);
    EXPECT_NEAR(levels[2], 0.6667f, 1e-3);
    // The square wave sits at 24 kHz, far above the clip's band: the low-pass keeps it out.
    auto clip = finish_capture_converter(std::move(*c), 0);
    EXPECT_LT(clip.peak, 0.03f);
}

TEST(StreamCallbacks, InputAveragesFramesAndDropsAHalfFrame) {
    struct Case {
        SampleFormat format;
        std::vector<std::uint8_t> bytes;  // two stereo frames and half a third
        float first, second;
    };
    auto le16 = [](std::int32_t v) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>((v >> 8) & 0xff)};
    };
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto f32 = [](float v) {
        std::vector<std::uint8_t> out(4);
        std::memcpy(out.data(), &v, 4);
        return out;
    };
    auto i32 = [](std::int32_t v) {
        std::vector<std::uint8_t> out(4);
        std::memcpy(out.data(), &v, 4);
        return out;
    };
    const Case cases[] = {
        {SampleFormat::i16, join({le16(16384), le16(0), le16(-32768), le16(-32768), le16(1000)}), 0.25f, -1.0f},
        {SampleFormat::u16, join({le16(65535), le16(32768), le16(0), le16(0), le16(7)}), 32767.0f / 65536.0f, -1.0f},
        {SampleFormat::i32, join({i32(1 << 30), i32(1 << 30), i32(-(1 << 30)), i32(0), i32(5)}), 0.5f, -0.25f},
        {SampleFormat::f32, join({f32(0.5f), f32(-0.5f), f32(1.0f), f32(0.5f), f32(9.0f)}), 0.0f, 0.75f},
    };
    for (const auto& c : cases) {
        auto state = std::make_shared<InputCallbackState>();
        state->ring = std::make_shared<SampleRing>(16);
        state->overruns = std::make_shared<std::atomic<std::uint32_t>>(0);
        state->channels = 2;
        auto callback = make_input_callback(c.format, state);
        ASSERT_TRUE(callback);
        // The half frame is the first half of a frame in the format's own width.
        const std::size_t width = c.bytes.size() / 5;
        (*callback)(std::as_bytes(std::span(c.bytes)).first(4 * width + width / 2 + 1));
        std::vector<float> got(4);
        ASSERT_EQ(state->ring->pop(got), 2u) << static_cast<int>(c.format);
        EXPECT_FLOAT_EQ(got[0], c.first) << static_cast<int>(c.format);
        EXPECT_FLOAT_EQ(got[1], c.second) << static_cast<int>(c.format);
    }
    for (auto format : {SampleFormat::i8, SampleFormat::u8, SampleFormat::i24, SampleFormat::u32, SampleFormat::i64,
                        SampleFormat::u64, SampleFormat::f64})
        EXPECT_FALSE(make_input_callback(format, std::make_shared<InputCallbackState>())) << static_cast<int>(format);
}

TEST(StreamCallbacks, InputCountsWhatTheRingRefuses) {
    auto state = std::make_shared<InputCallbackState>();
    state->ring = std::make_shared<SampleRing>(1000);
    state->overruns = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto callback = make_input_callback(SampleFormat::f32, state);
    std::vector<float> samples(1500, 0.5f);
    (*callback)(std::as_bytes(std::span(samples)));
    EXPECT_EQ(state->ring->queued(), 1000u);
    EXPECT_EQ(state->overruns->load(), 500u);
}

TEST(StreamCallbacks, OutputFillsEveryChannelAndHonoursAStop) {
    auto state = std::make_shared<OutputCallbackState>();
    state->ring = std::make_shared<SampleRing>(10 * 48000);
    state->generation = std::make_shared<std::atomic<std::uint32_t>>(0);
    state->channels = 6;
    auto callback = make_output_callback(SampleFormat::i16, state);
    ASSERT_TRUE(callback);
    std::vector<float> queued(10 * 48000 - 1, 0.5f);
    queued[0] = 2.0f;
    queued[1] = -2.0f;
    state->ring->push(queued);

    std::vector<std::int16_t> device(6 * 1000);
    (*callback)(std::as_writable_bytes(std::span(device)));
    EXPECT_EQ(device[0], 32767);
    EXPECT_EQ(device[5], 32767);
    EXPECT_EQ(device[6], -32768);
    EXPECT_EQ(device[11], -32768);
    EXPECT_EQ(device[12], 16384);
    EXPECT_EQ(device[6 * 999 + 5], 16384);

    state->generation->fetch_add(1);
    (*callback)(std::as_writable_bytes(std::span(device)));
    EXPECT_EQ(std::count(device.begin(), device.end(), 0), static_cast<long>(device.size()))
        << "queued samples survived the stop";
    EXPECT_TRUE(state->ring->empty());

    for (auto format : {SampleFormat::u16, SampleFormat::f64, SampleFormat::i24, SampleFormat::u8})
        EXPECT_FALSE(make_output_callback(format, std::make_shared<OutputCallbackState>())) << static_cast<int>(format);
}

TEST(StreamCallbacks, OutputConversions) {
    auto state = std::make_shared<OutputCallbackState>();
    state->ring = std::make_shared<SampleRing>(8);
    state->generation = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto callback = make_output_callback(SampleFormat::i32, state);
    std::vector<float> queued{1.0f, -1.0f, 0.5f, NAN, -0.999999f};
    state->ring->push(queued);
    std::vector<std::int32_t> device(6, 7);
    (*callback)(std::as_writable_bytes(std::span(device)));
    const auto cut = static_cast<std::int32_t>(static_cast<double>(-0.999999f) * 2147483648.0);
    EXPECT_EQ(device, (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 1073741824, 0, cut, 0}));
}

TEST(Wav, ReadsWhatItWritesAndRefusesDamage) {
    const std::vector<std::int16_t> samples{0, 16384, -32768, 32767, 1, -1};
    auto bytes = make_wav_i16(22050, 2, samples);
    auto wav = parse_wav(bytes);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->sample_rate, 22050u);
    EXPECT_EQ(wav->channels, 2);
    ASSERT_EQ(wav->samples.size(), 6u);
    EXPECT_FLOAT_EQ(wav->samples[1], 0.5f);
    EXPECT_FLOAT_EQ(wav->samples[2], -1.0f);

    for (std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{30}})
        EXPECT_FALSE(parse_wav(std::span(bytes).first(cut))) << cut;
    auto bad_format = bytes;
    bad_format[34] = 12;  // 12 bits per sample
    EXPECT_FALSE(parse_wav(bad_format));
    auto huge_chunk = bytes;
    huge_chunk[16] = 0xff;
    huge_chunk[17] = 0xff;
    EXPECT_FALSE(parse_wav(huge_chunk));
}
