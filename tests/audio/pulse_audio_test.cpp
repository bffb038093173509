// The PulseAudio backend against a real daemon started here: private runtime folder and home, two
// null sinks and no hardware. A sink's monitor source is a microphone that hears the sink.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/engine.h"
#include "audio/resampler.h"
#include "audio/wav.h"
#include "store/temp_dir.h"
#include "support/private_pulse.h"
#include "voice/commands.h"

using namespace brimvale;
using namespace brimvale::audio;
using namespace std::chrono_literals;

namespace {

int sh(const std::string& command) { return std::system(command.c_str()); }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The best normalised correlation of `needle` inside `hay`, and where it is.
std::pair<double, std::ptrdiff_t> find(const std::vector<float>& hay, const std::vector<float>& needle) {
    double needle_energy = 0.0;
    for (float v : needle) needle_energy += double(v) * v;
    double best = -2.0;
    std::ptrdiff_t at = -1;
    for (std::size_t lag = 0; lag + needle.size() <= hay.size(); ++lag) {
        double dot = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < needle.size(); ++i) {
            dot += double(hay[lag + i]) * needle[i];
            energy += double(hay[lag + i]) * hay[lag + i];
        }
        const double score = energy > 0 ? dot / std::sqrt(energy * needle_energy) : 0.0;
        if (score > best) {
            best = score;
            at = static_cast<std::ptrdiff_t>(lag);
        }
    }
    return {best, at};
}

std::vector<float> mono(const WavAudio& wav) {
    std::vector<float> out(wav.samples.size() / wav.channels);
    for (std::size_t f = 0; f < out.size(); ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < wav.channels; ++c) sum += wav.samples[f * wav.channels + c];
        out[f] = sum / wav.channels;
    }
    return out;
}

}  // namespace

class PulseAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        started = brimvale::testing::start_private_pulse(dir->path(),
                                               "load-module module-null-sink sink_name=speaker sink_properties=device.description=Test-Speaker\n"
                                               "load-module module-null-sink sink_name=headset\n"
                                               "set-default-sink speaker\n"
                                               "set-default-source speaker.monitor\n");
    }
    static void TearDownTestSuite() {
        brimvale::testing::stop_private_pulse();
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << "pulseaudio did not start";
        engine = spawn_audio_engine(platform::make_pulse_audio_host(), nullptr);
    }
    void TearDown() override {
        if (engine) stop_audio_engine(*engine);
    }

    static inline test::TempDir* dir = nullptr;
    static inline bool started = false;
    std::shared_ptr<AudioEngine> engine;
};

TEST_F(PulseAudio, DefaultDevicesHaveTheirNamesAndFormats) {
    auto host = platform::make_pulse_audio_host();
    auto source = host->default_input_device();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->friendly_name(), "Monitor of Test-Speaker");
    auto format = source->default_format();
    ASSERT_TRUE(format);
    EXPECT_GT(format->sample_rate, 0u);
    EXPECT_GT(format->channels, 0);
    auto sink = host->default_output_device();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->friendly_name(), "Test-Speaker");
    EXPECT_EQ(engine->input_device_name().value(), "Monitor of Test-Speaker");
}

TEST_F(PulseAudio, AWavPlayedIntoTheSinkIsRecordedFromItsMonitor) {
    // 0.8 s of a chirp at 22,050 Hz, the rate of the speech the harness tests use.
    std::vector<std::int16_t> chirp(17640);
    for (std::size_t i = 0; i < chirp.size(); ++i) {
        const double t = double(i) / 22050;
        chirp[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * (200 * t + 2500 * t * t)));
    }
    const auto wav_path = dir->path() / "chirp.wav";
    write_bytes(wav_path, make_wav_i16(22050, 1, chirp));

    auto started = engine->start_capture();
    ASSERT_TRUE(started) << audio_error_to_string(started.error());
    EXPECT_EQ(started->device_name, "Monitor of Test-Speaker");
    ASSERT_EQ(sh("paplay " + wav_path.string()), 0);
    std::this_thread::sleep_for(300ms);
    auto clip = engine->finish_capture();
    ASSERT_TRUE(clip);
    ASSERT_GT(clip->samples.size(), 12800u);

    // What the clip should hold: the chirp brought to 16 kHz by the same resampler.
    auto r = new_resampler(22050, 16000);
    std::vector<float> floats(chirp.size()), want;
    for (std::size_t i = 0; i < chirp.size(); ++i) floats[i] = chirp[i] / 32768.0f;
    resample_samples(*r, floats, want);
    resampler_flush(*r, want);
    std::vector<float> got(clip->samples.size());
    for (std::size_t i = 0; i < got.size(); ++i) got[i] = clip->samples[i] / 32767.0f;
    // Two pieces of the chirp are found where they belong: as far apart as in the file, to the
    // sample, so nothing was lost, repeated or stretched on the way.
    const auto [score, lag] = find(got, std::vector<float>(want.begin() + 800, want.begin() + 4800));
    const auto [later_score, later_lag] = find(got, std::vector<float>(want.begin() + 8000, want.begin() + 12000));
    EXPECT_GT(score, 0.95) << "the recording does not match what was played";
    EXPECT_GT(later_score, 0.95);
    EXPECT_EQ(later_lag - lag, 7200);
    EXPECT_NEAR(clip->peak, 12000.0 / 32768.0, 0.05);
}

TEST_F(PulseAudio, TheTestToneReachesTheSpeaker) {
    const auto out_path = dir->path() / "tone.wav";
    // In the foreground of its own shell, so the interrupt that ends it (and writes the header) arrives;
    // what it still buffers then is lost, hence the long run.
    std::thread recorder([&] {
        sh("timeout -s INT 4 parecord --device=speaker.monitor --file-format=wav --format=s16le --rate=24000 "
           "--channels=1 " + out_path.string());
    });
    std::this_thread::sleep_for(400ms);
    const auto tone = voice::make_test_tone();
    engine->play(tone);
    engine->flush_playback();
    recorder.join();

    const auto bytes = read_bytes(out_path);
    auto wav = parse_wav(bytes);
    ASSERT_GT(bytes.size(), 44u + 2 * tone.size()) << "parecord wrote " << bytes.size() << " bytes";
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->sample_rate, 24000u);
    const auto got = mono(*wav);
    ASSERT_GT(got.size(), tone.size()) << "parecord kept too little";
    std::vector<float> want(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) want[i] = tone[i] / 32767.0f;
    const auto [score, lag] = find(got, want);
    EXPECT_GT(score, 0.99) << "the recorded tone differs from the test tone";
    ASSERT_GE(lag, 0);
    float peak = 0.0f;
    for (std::size_t i = 0; i < want.size(); ++i) peak = std::max(peak, std::fabs(got[static_cast<std::size_t>(lag) + i]));
    EXPECT_NEAR(peak, 0.05f, 0.005f);
}

TEST_F(PulseAudio, LosingTheDeviceEndsTheRecording) {
    class Lost final : public AudioEventSink {
    public:
        void report_audio_event(const AudioEvent& e) override {
            if (e.kind == AudioEvent::Kind::microphone_lost) ++count;
        }
        std::atomic<int> count{0};
    };
    auto sink = std::make_shared<Lost>();
    stop_audio_engine(*engine);
    engine = spawn_audio_engine(platform::make_pulse_audio_host(), sink);
    const std::string index = (dir->path() / "usb.index").string();
    ASSERT_EQ(sh("pactl load-module module-null-sink sink_name=usb > " + index + " && pactl set-default-source usb.monitor"), 0);
    ASSERT_TRUE(engine->start_capture());
    // Only this sink goes; the others stay for the other tests.
    ASSERT_EQ(sh("pactl unload-module $(cat " + index + ") && pactl set-default-source speaker.monitor"), 0);
    for (int i = 0; i < 200 && sink->count == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sink->count.load(), 1);
    EXPECT_EQ(engine->finish_capture().error(), AudioError::not_recording);
}
