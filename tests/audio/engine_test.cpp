#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "audio/engine.h"
#include "platform/sim/sim_audio.h"

using namespace brimvale;
using namespace brimvale::audio;
using platform::AudioFormat;
using platform::SampleFormat;
using platform::sim::SimAudio;
using platform::sim::SimAudioDevice;
using namespace std::chrono_literals;

namespace {

class EventLog final : public AudioEventSink {
public:
    void report_audio_event(const AudioEvent& event) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<AudioEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int count(AudioEvent::Kind kind) const {
        int n = 0;
        for (const auto& e : events()) n += e.kind == kind;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<AudioEvent> m_events;
};

SimAudioDevice device(std::uint32_t rate, std::uint16_t channels, SampleFormat format, const char* name = "Mic") {
    SimAudioDevice d;
    d.name = name;
    d.format = AudioFormat{rate, channels, format};
    return d;
}

}  // namespace

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        sim->set_microphone(device(48000, 2, SampleFormat::f32, "USB Microphone"));
        sim->set_speaker(device(48000, 2, SampleFormat::f32, "Speakers"));
        engine = spawn_audio_engine(sim, sink, {.clock = clock, .reply_limit = 5s, .idle_close = 4s});
    }
    void TearDown() override {
        if (engine) stop_audio_engine(*engine);
    }
    // Two round trips: the upkeep pass after the first has run when the second answers.
    void settle() {
        (void)engine->input_device_name();
        (void)engine->input_device_name();
    }

    std::shared_ptr<SimAudio> sim = SimAudio::create();
    std::shared_ptr<EventLog> sink = std::make_shared<EventLog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<AudioEngine> engine;
};

TEST_F(Engine, StartTwiceKeepsTheFirstRecording) {
    auto started = engine->start_capture();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->device_name, "USB Microphone");
    EXPECT_EQ(started->sample_rate, 48000u);
    EXPECT_EQ(started->channels, 2);

    std::vector<float> stereo(2 * 4800, 0.25f);
    ASSERT_TRUE(sim->deliver_floats(stereo));
    auto again = engine->start_capture();
    ASSERT_FALSE(again);
    EXPECT_EQ(audio_error_to_string(again.error()), "the microphone is already recording");
    ASSERT_TRUE(sim->deliver_floats(stereo));

    auto clip = engine->finish_capture();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->samples.size(), 3200u);
    // A little above the level: the low-pass rings at the edges of the burst.
    EXPECT_GE(clip->peak, 0.25f);
    EXPECT_LT(clip->peak, 0.3f);
    EXPECT_GT(sink->count(AudioEvent::Kind::level), 0);
    EXPECT_FALSE(sim->input_running());

    auto none = engine->finish_capture();
    ASSERT_FALSE(none);
    EXPECT_EQ(audio_error_to_string(none.error()), "no recording is in progress");
}

TEST_F(Engine, StartFailuresLeaveNothingOpen) {
    struct Case {
        std::optional<SimAudioDevice> mic;
        const char* text;
    };
    auto with = [](SimAudioDevice d, auto change) {
        change(d);
        return d;
    };
    const auto base = device(44100, 1, SampleFormat::i16);
    std::vector<Case> cases = {
        {std::nullopt, "no microphone is available"},
        {with(base, [](auto& d) { d.format_readable = false; }), "no microphone is available"},
        {with(base, [](auto& d) { d.fail_build = true; }), "the audio device could not be opened"},
        {with(base, [](auto& d) { d.fail_start = true; }), "the audio device could not be opened"},
        {with(base, [](auto& d) { d.format.sample_rate = 0; }), "the audio device format is not supported"},
    };
    for (auto format : {SampleFormat::i8, SampleFormat::u8, SampleFormat::i24, SampleFormat::i64, SampleFormat::u32,
                        SampleFormat::f64})
        cases.push_back({device(48000, 1, format), "the audio device format is not supported"});
    for (const auto& c : cases) {
        sim->set_microphone(c.mic);
        auto r = engine->start_capture();
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(audio_error_to_string(r.error()), c.text);
        EXPECT_FALSE(sim->input_running());
    }
    sim->set_microphone(std::nullopt);
    auto name = engine->input_device_name();
    ASSERT_TRUE(name);
    EXPECT_FALSE(*name) << "no microphone is not an error";
    auto unnamed = device(16000, 1, SampleFormat::u16);
    unnamed.name.reset();
    sim->set_microphone(unnamed);
    EXPECT_EQ(engine->input_device_name().value(), "Microphone");
    auto started = engine->start_capture();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->device_name, "Microphone");
}

TEST_F(Engine, UnpluggingDiscardsTheRecordingAndReportsOnce) {
    ASSERT_TRUE(engine->start_capture());
    std::vector<float> stereo(2 * 4800, 0.5f);
    ASSERT_TRUE(sim->deliver_floats(stereo));
    sim->unplug_microphone();
    ASSERT_TRUE(sim->wait_until([](const SimAudio& s) { return !s.input_running(); }));
    settle();
    EXPECT_EQ(sink->count(AudioEvent::Kind::microphone_lost), 1);
    auto after = engine->finish_capture();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), AudioError::not_recording);
}

TEST_F(Engine, LongRecordingStopsAtTwoMinutes) {
    sim->set_microphone(device(16000, 1, SampleFormat::i16));
    ASSERT_TRUE(engine->start_capture());
    std::vector<float> second(16000, 0.1f);
    for (int s = 0; s < 125; ++s) {
        ASSERT_TRUE(sim->deliver_floats(second, 1600));
        settle();
    }
    auto clip = engine->finish_capture();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->samples.size(), 1'920'000u);
    EXPECT_TRUE(clip->truncated);
    EXPECT_EQ(clip->overruns, 0u);
}

TEST_F(Engine, FlushedUtteranceHasTheExactLengthOnEveryChannel) {
    engine->play(std::vector<std::int16_t>(1000, 16384));
    engine->play(std::vector<std::int16_t>(1001, 16384));
    engine->flush_playback();
    settle();
    ASSERT_TRUE(sim->output_running());
    ASSERT_TRUE(sim->pull_speaker(48000));
    const auto out = sim->take_speaker_output();
    // round(2001 × 48000 / 24000) = 4002 frames, then silence.
    std::size_t frames = 0;
    for (std::size_t f = 0; f < out.size() / 2; ++f)
        if (std::fabs(out[2 * f]) > 1e-4f) frames = f + 1;
    EXPECT_NEAR(static_cast<double>(frames), 4002.0, 3.0);
    EXPECT_NEAR(out[2 * 2000], 0.5f, 0.01f) << "the chunks do not join smoothly";
    EXPECT_EQ(out[2 * 2000], out[2 * 2000 + 1]) << "both channels carry the sample";
}

TEST_F(Engine, StopSilencesAtOnceAndTheNextPlayStartsClean) {
    engine->play(std::vector<std::int16_t>(24000 * 10, 8000));
    engine->flush_playback();
    settle();
    ASSERT_TRUE(sim->pull_speaker(480));
    engine->stop_playback();
    settle();
    // The next device buffer after the stop drops the queue.
    ASSERT_TRUE(sim->pull_speaker(480));
    engine->play(std::vector<std::int16_t>(2400, -8000));
    engine->flush_playback();
    settle();
    sim->take_speaker_output();
    ASSERT_TRUE(sim->pull_speaker(9600));
    const auto out = sim->take_speaker_output();
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_LE(out[i], 0.001f) << "a tail of the stopped reply at " << i;
    EXPECT_NEAR(out[2 * 2400], -8000.0f / 32767.0f, 0.01f);
}

TEST_F(Engine, SpeakerClosesMoreThanFourSecondsAfterTheLastRequest) {
    engine->play({});
    settle();
    ASSERT_TRUE(sim->output_running()) << "an empty play opens the speaker";
    clock->advance(4s);
    settle();
    EXPECT_TRUE(sim->output_running()) << "exactly 4.000 s keeps it open";
    clock->advance(1ms);
    settle();
    EXPECT_FALSE(sim->output_running());

    // Counted from the last request, not from when the ring ran dry.
    engine->play(std::vector<std::int16_t>(2400, 100));
    settle();
    ASSERT_TRUE(sim->pull_speaker(9600));
    clock->advance(3s);
    engine->flush_playback();
    settle();
    ASSERT_TRUE(sim->pull_speaker(9600));
    clock->advance(3s);
    settle();
    EXPECT_TRUE(sim->output_running());
    clock->advance(2s);
    settle();
    EXPECT_FALSE(sim->output_running());
    EXPECT_EQ(sim->output_streams_built(), 2u);
}

TEST_F(Engine, SpeakerFailuresAreSilent) {
    for (auto format : {SampleFormat::u16, SampleFormat::f64, SampleFormat::i24, SampleFormat::u8}) {
        sim->set_speaker(device(48000, 2, format));
        engine->play(std::vector<std::int16_t>(100, 1));
        settle();
        EXPECT_FALSE(sim->output_running()) << static_cast<int>(format);
    }
    sim->set_speaker(std::nullopt);
    engine->play(std::vector<std::int16_t>(100, 1));
    settle();
    EXPECT_FALSE(sim->output_running());

    sim->set_speaker(device(44100, 1, SampleFormat::i16));
    engine->play(std::vector<std::int16_t>(100, 1));
    settle();
    ASSERT_TRUE(sim->output_running());
    sim->fail_output_stream();
    settle();
    EXPECT_FALSE(sim->output_running());
    EXPECT_EQ(sink->count(AudioEvent::Kind::speaker_lost), 1);
    engine->play(std::vector<std::int16_t>(100, 1));
    settle();
    EXPECT_TRUE(sim->output_running()) << "the next play opens the speaker afresh";
}

TEST_F(Engine, RequestsAfterStopFailOrVanish) {
    ASSERT_TRUE(engine->start_capture());
    stop_audio_engine(*engine);
    EXPECT_FALSE(sim->input_running()) << "a running recording is discarded at shutdown";
    EXPECT_EQ(engine->start_capture().error(), AudioError::engine_not_running);
    EXPECT_EQ(engine->finish_capture().error(), AudioError::engine_not_running);
    EXPECT_EQ(engine->input_device_name().error(), AudioError::engine_not_running);
    engine->play(std::vector<std::int16_t>(10, 1));
    EXPECT_FALSE(sim->output_running());
    stop_audio_engine(*engine);  // returns at once
    EXPECT_EQ(audio_error_to_string(AudioError::engine_not_running), "the audio engine is not running");
}
