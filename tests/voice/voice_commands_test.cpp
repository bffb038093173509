#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "store/migrations.h"
#include "store/settings.h"
#include "store/temp_dir.h"
#include "voice/commands.h"
#include "voice/voice_rig.h"

using namespace brimvale;
using namespace brimvale::voice;
using voice::test::tone;
using voice::test::VoiceRig;

namespace {

struct NullWorker final : VoiceInputWorker {};

}  // namespace

class VoiceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        db = *opened;
    }
    std::string stored(const char* key) { return store::settings_get_or(db, key, "(none)").value(); }

    brimvale::test::TempDir dir;
    store::StoreHandle db;
    bool hook_works = true;
    std::vector<std::function<void()>> timers;
    bool timers_start = true;
    VoiceRig rig{[this](const VoiceInputSettings&) -> std::unique_ptr<VoiceInputWorker> {
                     if (!hook_works) return nullptr;
                     return std::make_unique<NullWorker>();
                 },
                 [this](std::function<void()> body) {
                     if (!timers_start) return false;
                     timers.push_back(std::move(body));
                     return true;
                 }};
};

TEST_F(VoiceCommands, StatusBeforeAnyRecording) {
    auto async = Runtime::create();
    auto view = voice_status(*async, rig.runtime);
    ASSERT_TRUE(view);
    EXPECT_EQ(nlohmann::ordered_json(*view).dump(),
              R"({"enabled":false,"echo":false,"hotkey":"Right Ctrl","hold_ms":300,"max_seconds":60,)"
              R"("input_device":"Desk Mic","state":{"state":"idle"},"last_clip":null,"keys_note":null,)"
              R"("keys_everywhere":true,"output_device":"Simulated device"})");
    rig.sim->set_microphone(std::nullopt);
    rig.record(tone(10, 0.5f));
    view = voice_status(*async, rig.runtime);
    EXPECT_EQ(nlohmann::ordered_json(*view).dump(),
              R"({"enabled":false,"echo":false,"hotkey":"Right Ctrl","hold_ms":300,"max_seconds":60,)"
              R"("input_device":null,"state":{"state":"error","message":"no recording is in progress"},)"
              R"("last_clip":{"outcome":"failed","duration_ms":0,"peak":0.0,"silent":true,"truncated":false,"overruns":0},)"
              R"("keys_note":null,"keys_everywhere":true,"output_device":"Simulated device"})");
    async->shutdown();
}

// A microphone error stays while there is none and goes, for every page, once one is back; the
// speaker is named while there is one, so the speaker test can say when there is not.
TEST_F(VoiceCommands, TheStatusFollowsTheSoundServersDevices) {
    auto async = Runtime::create();
    rig.sim->set_microphone(std::nullopt);
    rig.sim->set_speaker(std::nullopt);
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    auto view = voice_status(*async, rig.runtime);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, VoiceState::error("no microphone is available"));
    EXPECT_EQ(view->output_device, std::nullopt);
    EXPECT_EQ(nlohmann::ordered_json(*view)["output_device"], nullptr);

    platform::sim::SimAudioDevice mic;
    mic.name = "Desk Mic";
    mic.format = {16000, 1, platform::SampleFormat::f32};
    rig.sim->set_microphone(mic);
    platform::sim::SimAudioDevice speaker;
    speaker.name = "Desk Speaker";
    speaker.format = {24000, 1, platform::SampleFormat::f32};
    rig.sim->set_speaker(speaker);
    view = voice_status(*async, rig.runtime);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, VoiceState::idle());
    EXPECT_EQ(view->output_device, "Desk Speaker");
    EXPECT_EQ(rig.page->named("voice-state").back(), R"({"state":"idle"})");
    async->shutdown();
}

// Any other error is the runtime's to clear with its next state, microphone or not.
TEST_F(VoiceCommands, OnlyAMicrophoneErrorGoesWithTheStatus) {
    rig.events->publish_voice_state(VoiceState::error("the audio device format is not supported"));
    EXPECT_FALSE(clear_microphone_error(*rig.recorder));
    rig.events->publish_voice_state(VoiceState::error("The microphone was disconnected"));
    EXPECT_TRUE(clear_microphone_error(*rig.recorder));
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::idle());
    // While a recording runs its state is its own.
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    rig.events->publish_voice_state(VoiceState::error("no microphone is available"));
    EXPECT_FALSE(clear_microphone_error(*rig.recorder));
    drive_voice_capture(*rig.recorder, CaptureAction::cancel);
}

// The note on where the keys come from travels as a text when there is one.
TEST(VoiceStatusView, TheKeysNoteIsItsText) {
    VoiceSettingsView view;
    view.keys_note = kX11OnlyKeysNote;
    const auto json = nlohmann::ordered_json(view);
    EXPECT_EQ(json["keys_note"], kX11OnlyKeysNote);
}

// The note is read at each status: a key source that falls back later is told then, and a note
// that becomes empty goes.
TEST(VoiceStatusView, TheNoteIsReadAfreshForEachStatus) {
    VoiceRig rig;
    auto note = std::make_shared<std::string>();
    auto runtime = build_voice_runtime({rig.engine, rig.recorder, rig.events, nullptr, {}, {}, {}, [note] { return *note; }});
    EXPECT_EQ(voice_status_snapshot(*runtime).keys_note, std::nullopt);
    *note = keys_note_for(platform::KeyPath::kernel_keyboards, "cancelled by the user");
    EXPECT_EQ(voice_status_snapshot(*runtime).keys_note, *note);
    *note = "";
    EXPECT_EQ(voice_status_snapshot(*runtime).keys_note, std::nullopt);
}

// Whether the talk key works whatever app is in front is read afresh too; yes without a reader.
TEST(VoiceStatusView, WhereTheKeysWorkIsReadAfresh) {
    VoiceRig rig;
    EXPECT_TRUE(voice_status_snapshot(*rig.runtime).keys_everywhere);
    auto everywhere = std::make_shared<bool>(false);
    auto runtime = build_voice_runtime(
        {rig.engine, rig.recorder, rig.events, nullptr, {}, {}, {}, {}, [everywhere] { return *everywhere; }});
    EXPECT_FALSE(voice_status_snapshot(*runtime).keys_everywhere);
    *everywhere = true;
    EXPECT_TRUE(voice_status_snapshot(*runtime).keys_everywhere);
}

// Which keys work and why, for each way the keys come.
TEST(VoiceStatusView, TheKeysNoteSaysWhichKeysWorkAndWhy) {
    using platform::KeyPath;
    EXPECT_EQ(keys_note_for(KeyPath::desktop, ""), "");
    EXPECT_EQ(keys_note_for(KeyPath::shortcut_portal, ""), "");
    EXPECT_EQ(keys_note_for(KeyPath::kernel_keyboards, ""), "");
    EXPECT_EQ(keys_note_for(KeyPath::x11_windows_only, ""), kX11OnlyKeysNote);
    EXPECT_EQ(keys_note_for(KeyPath::kernel_keyboards, "refused"),
              "The desktop did not bind the voice shortcuts (refused), so they are read from the keyboards directly "
              "and work everywhere.");
    EXPECT_EQ(keys_note_for(KeyPath::x11_windows_only, "the portal did not answer in time"),
              "The desktop did not bind the voice shortcuts (the portal did not answer in time), so they work only "
              "while an X11 app is in front.");
}

TEST_F(VoiceCommands, SettersChangeTheRuntimeThenTheStore) {
    hook_works = false;
    auto enabled = voice_set_enabled(db, *rig.runtime, true);
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(*enabled) << "the hook did not start";
    EXPECT_EQ(stored("voice_enabled"), "1");
    EXPECT_FALSE(voice_status_snapshot(*rig.runtime).enabled);
    hook_works = true;
    EXPECT_TRUE(voice_set_enabled(db, *rig.runtime, true).value());
    EXPECT_FALSE(voice_set_enabled(db, *rig.runtime, false).value());
    EXPECT_EQ(stored("voice_enabled"), "0");

    ASSERT_TRUE(voice_set_echo(db, *rig.runtime, true));
    EXPECT_TRUE(rig.runtime->echo.load());
    EXPECT_EQ(stored("voice_echo"), "1");

    struct Hold {
        std::uint64_t ms;
        const char* answer;
    };
    for (auto [ms, answer] : {Hold{149, "the hold time must be between 0.15 and 1.5 seconds"}, Hold{150, "150"},
                              Hold{1500, "1500"}, Hold{1501, "the hold time must be between 0.15 and 1.5 seconds"}}) {
        auto r = voice_set_hold(db, *rig.runtime, ms);
        EXPECT_EQ(r ? std::to_string(*r) : voice_setting_error_to_string(r.error()), answer) << ms;
    }
    EXPECT_EQ(rig.runtime->settings().hold_ms, 1500u);
    EXPECT_EQ(stored("voice_hold_ms"), "1500");

    db.close();
    auto failed = voice_set_echo(db, *rig.runtime, false);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(rig.runtime->echo.load()) << "the switch changes even when storing fails";
    auto hold = voice_set_hold(db, *rig.runtime, 700);
    EXPECT_EQ(voice_setting_error_to_string(hold.error()), "database error");
    EXPECT_EQ(rig.runtime->settings().hold_ms, 700u);
}

TEST_F(VoiceCommands, TheTestToneIsShortQuietAndFaded) {
    const auto tone_samples = make_test_tone();
    ASSERT_EQ(tone_samples.size(), 9600u);
    EXPECT_EQ(tone_samples.front(), 0);
    EXPECT_EQ(tone_samples.back(), 0);
    const auto loudest = std::ranges::max(tone_samples, {}, [](std::int16_t v) { return std::abs(v); });
    EXPECT_LE(std::abs(loudest), 1638);
    EXPECT_GE(std::abs(loudest), 1630);
    // 12 ms fades: sample 144 is half way up.
    EXPECT_LE(std::abs(tone_samples[144]), 820);

    voice_test_tone(*rig.runtime);
    rig.settle();
    ASSERT_TRUE(rig.sim->pull_speaker(9600));
    const auto played = rig.sim->take_speaker_output();
    for (std::size_t i = 0; i < 9600; ++i)
        ASSERT_NEAR(played[i], static_cast<float>(tone_samples[i]) / 32767.0f, 1e-6f) << i;
}

TEST_F(VoiceCommands, TestRecordingFinishesOnlyItsOwnCapture) {
    ASSERT_TRUE(voice_test_record(*rig.runtime));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_FALSE(voice_test_record(*rig.runtime)) << "refused while listening";
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::listening()) << "the running recording is undisturbed";

    // Push-to-talk ends the test capture and starts one of its own before the timer fires.
    drive_voice_capture(*rig.recorder, CaptureAction::finish);
    drive_voice_capture(*rig.recorder, CaptureAction::start);
    timers[0]();
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::listening()) << "the timer ended someone else's recording";
    drive_voice_capture(*rig.recorder, CaptureAction::finish);

    ASSERT_TRUE(voice_test_record(*rig.runtime));
    rig.sim->deliver_floats(tone(4000, 0.5f));
    rig.settle();
    timers[1]();
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::idle());
    EXPECT_EQ(rig.events->last_clip_summary()->duration_ms, 250u);
    EXPECT_TRUE(voice_play_last(*rig.runtime));
}

TEST_F(VoiceCommands, ATimerThatCannotStartCancelsTheTestRecording) {
    timers_start = false;
    EXPECT_FALSE(voice_test_record(*rig.runtime));
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::idle());
    EXPECT_EQ(rig.events->last_clip_summary()->outcome, ClipOutcome::cancelled);
    rig.settle();
    EXPECT_FALSE(rig.sim->input_running());

    timers_start = true;
    rig.sim->set_microphone(std::nullopt);
    EXPECT_FALSE(voice_test_record(*rig.runtime));
    EXPECT_TRUE(timers.empty());
}

TEST_F(VoiceCommands, TestTimerWaitsWithinItsLimits) {
    std::vector<std::int64_t> slept;
    auto sleep = [&](std::chrono::milliseconds d) { slept.push_back(d.count()); };
    for (std::uint64_t ms : {0ull, 2000ull, 60'000ull}) run_voice_test_timer(rig.recorder, 99, ms, sleep);
    EXPECT_EQ(slept, (std::vector<std::int64_t>{500, 2000, 10'000}));
    EXPECT_FALSE(rig.events->last_clip_summary()) << "no capture with that token: nothing published";
}
