#include <gtest/gtest.h>

#include <cmath>

#include "voice/finishing.h"
#include "voice/voice_rig.h"

using namespace brimvale;
using namespace brimvale::voice;
using voice::test::FakeAssistant;
using voice::test::FakeDictation;
using voice::test::FakeRegion;
using voice::test::tone;
using voice::test::VoiceRig;

TEST(Recording, StartFinishAndCancelReachThePage) {
    VoiceRig rig;
    std::vector<float> square(8000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 0.5f : -0.5f;
    rig.record(square);
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    drive_voice_capture(*rig.recorder, CaptureAction::cancel);
    drive_voice_capture(*rig.recorder, CaptureAction::finish);
    auto events = rig.page->all();
    // Levels are the engine's and come in between; the rest in order.
    std::erase_if(events, [](const std::string& e) { return e.starts_with("voice-level"); });
    const std::vector<std::string> want = {
        R"(assistant-state "listening")",
        R"(voice-state {"state":"listening"})",
        R"(assistant-state "idle")",
        R"(voice-state {"state":"idle"})",
        R"(voice-clip {"outcome":"recorded","duration_ms":500,"peak":0.5,"silent":false,"truncated":false,"overruns":0})",
        R"(assistant-state "listening")",
        R"(voice-state {"state":"listening"})",
        R"(assistant-state "idle")",
        R"(voice-state {"state":"idle"})",
        R"(voice-clip {"outcome":"cancelled","duration_ms":0,"peak":0.0,"silent":true,"truncated":false,"overruns":0})",
        R"(assistant-state "error")",
        R"(voice-state {"state":"error","message":"no recording is in progress"})",
        R"(voice-clip {"outcome":"failed","duration_ms":0,"peak":0.0,"silent":true,"truncated":false,"overruns":0})",
    };
    EXPECT_EQ(events, want);
    EXPECT_EQ(rig.page->named("voice-level").size(), 10u) << "one level per 50 ms";
}

TEST(Recording, ListeningTwiceIsAnnouncedToTheMascotOnce) {
    VoiceRig rig;
    rig.events->publish_voice_state(VoiceState::listening());
    rig.events->publish_voice_state(VoiceState::listening());
    EXPECT_EQ(rig.page->named("voice-state").size(), 2u);
    EXPECT_EQ(rig.page->named("assistant-state").size(), 1u);
}

TEST(Recording, AMissingMicrophoneAndALostOneAreErrors) {
    VoiceRig rig;
    rig.sim->set_microphone(std::nullopt);
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::error("no microphone is available"));

    platform::sim::SimAudioDevice mic;
    mic.format = {48000, 2, platform::SampleFormat::i16};
    rig.sim->set_microphone(mic);
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    ASSERT_EQ(rig.events->current_voice_state(), VoiceState::listening());
    rig.page->clear();
    rig.sim->unplug_microphone();
    ASSERT_TRUE(rig.sim->wait_until([](const auto& s) { return !s.input_running(); }));
    rig.settle();
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::error("The microphone was disconnected"));
    EXPECT_EQ(rig.page->named("voice-clip"),
              std::vector<std::string>{R"({"outcome":"failed","duration_ms":0,"peak":0.0,"silent":true,"truncated":false,"overruns":0})"});
    drive_voice_capture(*rig.recorder, CaptureAction::finish);
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::error("no recording is in progress"));
}

TEST(Recording, StartingSilencesTheSpeakerAndInterruptsTheReply) {
    VoiceRig rig;
    auto assistant = std::make_shared<FakeAssistant>();
    rig.runtime->assistant.set(assistant);
    rig.engine->play(std::vector<std::int16_t>(24000, 9000));
    rig.settle();
    ASSERT_TRUE(rig.sim->pull_speaker(10));
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    rig.settle();
    rig.sim->take_speaker_output();
    ASSERT_TRUE(rig.sim->pull_speaker(2400));
    for (float v : rig.sim->take_speaker_output()) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(assistant->interrupts, 1);
}

TEST(Finishing, SilenceAndQuestionsAndEcho) {
    struct Case {
        const char* name;
        bool echo, assistant_on;
        float amplitude;
        std::size_t samples;
        bool echoed;
        std::size_t questions;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"quiet recording, echo on: neither echoed nor sent", true, true, 0.001f, 16000, false, 0, {"I did not hear anything."}},
        {"assistant off, echo on: only played back", true, false, 0.5f, 16000, true, 0, {}},
        {"a short clip with speech still reaches the assistant", false, true, 0.5f, 3200, false, 1, {}},
        {"a normal question, echo off", false, true, 0.5f, 16000, false, 1, {}},
        {"a silent clip with the assistant off: nothing at all", false, false, 0.0f, 16000, false, 0, {}},
    };
    for (const auto& c : cases) {
        VoiceRig rig;
        auto assistant = std::make_shared<FakeAssistant>();
        rig.runtime->assistant.set(assistant);
        rig.runtime->echo = c.echo;
        rig.runtime->assistant_enabled = c.assistant_on;
        rig.record(tone(c.samples, c.amplitude));
        rig.settle();
        EXPECT_EQ(rig.sim->output_running(), c.echoed) << c.name;
        ASSERT_EQ(assistant->questions.size(), c.questions) << c.name;
        if (c.questions) {
            EXPECT_EQ(assistant->questions[0].size(), c.samples) << c.name;
        }
        EXPECT_EQ(assistant->notices, c.notices) << c.name;
        EXPECT_EQ(assistant->idles, static_cast<int>(c.notices.size())) << c.name;
    }
}

TEST(Finishing, ANonFinitePeakIsNotSilence) {
    VoiceRig rig;
    auto assistant = std::make_shared<FakeAssistant>();
    rig.runtime->assistant.set(assistant);
    rig.runtime->echo = true;
    auto samples = tone(8000, 0.0f);
    samples.back() = INFINITY;
    rig.record(samples);
    rig.settle();
    EXPECT_EQ(rig.page->named("voice-clip").back(),
              R"({"outcome":"recorded","duration_ms":500,"peak":null,"silent":false,"truncated":false,"overruns":0})");
    EXPECT_TRUE(rig.sim->output_running()) << "echoed";
    EXPECT_EQ(assistant->questions.size(), 1u);
}

TEST(Finishing, TheWaitingPictureGoesWithOneQuestionOnly) {
    VoiceRig rig;
    auto assistant = std::make_shared<FakeAssistant>();
    auto region = std::make_shared<FakeRegion>();
    region->waiting = std::vector<std::uint8_t>{1, 2, 3};
    rig.runtime->assistant.set(assistant);
    rig.runtime->region.set(region);
    rig.record(tone(8000, 0.5f));
    rig.record(tone(8000, 0.5f));
    EXPECT_EQ(assistant->with_picture, (std::vector<bool>{true, false}));
}

TEST(Finishing, APendingDictationTargetTakesTheClip) {
    VoiceRig rig;
    auto assistant = std::make_shared<FakeAssistant>();
    rig.runtime->assistant.set(assistant);
    rig.runtime->set_dictation_target(77);
    rig.record(tone(8000, 0.5f));
    EXPECT_TRUE(assistant->questions.empty());
    EXPECT_EQ(rig.log, std::vector<std::string>{"recording finished target=77 silent=false ms=500"})
        << "logged even before dictation is attached";

    auto dictation = std::make_shared<FakeDictation>();
    rig.runtime->dictation.set(dictation);
    rig.runtime->set_dictation_target(-5);
    rig.record(tone(8000, 0.5f));
    rig.runtime->set_dictation_target(9);
    rig.record(tone(8000, 0.0f));
    ASSERT_EQ(dictation->submitted.size(), 1u);
    EXPECT_EQ(dictation->submitted[0], (std::pair<std::size_t, std::int64_t>{8000, -5}));
    EXPECT_EQ(dictation->notices, std::vector<std::string>{"Dictation: nothing was heard."});
    EXPECT_EQ(rig.log.back(), "recording finished target=9 silent=true ms=500");
    EXPECT_TRUE(assistant->questions.empty()) << "a dictation clip never reaches the assistant";
    rig.record(tone(8000, 0.5f));
    EXPECT_EQ(assistant->questions.size(), 1u) << "the target is taken once";
}

TEST(Finishing, PlayingTheLastClipAgain) {
    VoiceRig rig;
    EXPECT_FALSE(play_last_clip(*rig.runtime));
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    drive_voice_capture(*rig.recorder, CaptureAction::cancel);
    EXPECT_FALSE(play_last_clip(*rig.runtime)) << "a cancelled recording leaves nothing to play";
    rig.record(tone(1600, 0.5f));
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    drive_voice_capture(*rig.recorder, CaptureAction::cancel);
    EXPECT_TRUE(play_last_clip(*rig.runtime));
    rig.settle();
    ASSERT_TRUE(rig.sim->pull_speaker(4800));
    const auto out = rig.sim->take_speaker_output();
    std::size_t loud = 0;
    for (float v : out) loud += std::fabs(v) > 0.05f;
    EXPECT_GT(loud, 1500u) << "0.1 s at 24 kHz is 2400 samples";
}

TEST(Finishing, ConversionsKeepLengthAndRate) {
    audio::CapturedClip clip;
    clip.samples.assign(16000, 1000);
    EXPECT_EQ(clip_to_16k_samples(clip), clip.samples);
    EXPECT_EQ(clip_to_playback_samples(clip).size(), 24000u);
    clip.sample_rate = 0;
    EXPECT_TRUE(clip_to_16k_samples(clip).empty());
    clip.sample_rate = 48000;
    EXPECT_EQ(clip_to_16k_samples(clip).size(), 5333u);
}
