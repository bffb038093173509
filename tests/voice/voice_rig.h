#pragma once
// A voice runtime on a real audio engine over the simulated sound card, with the page's events,
// the assistant, the region pictures and dictation recorded.
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine.h"
#include "platform/sim/sim_audio.h"
#include "voice/level_sink.h"
#include "voice/recorder.h"
#include "voice/services.h"
#include "voice/voice_events.h"
#include "voice/voice_runtime.h"

namespace brimvale::voice::test {

struct PageEvents {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> list;  // name, payload text
    std::string assistant_state = "idle";

    void add(std::string_view name, const nlohmann::ordered_json& payload) {
        std::lock_guard lock(mutex);
        list.emplace_back(std::string(name), payload.dump());
    }
    std::vector<std::string> named(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [n, p] : list)
            if (n == name) out.push_back(p);
        return out;
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [n, p] : list) out.push_back(n + " " + p);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex);
        list.clear();
    }
};

struct FakeAssistant final : VoiceAssistant {
    std::mutex mutex;
    std::vector<std::vector<std::int16_t>> questions;
    std::vector<bool> with_picture;
    std::vector<std::string> notices;
    int idles = 0, interrupts = 0, closes = 0;

    void submit_voice_question(std::vector<std::int16_t> samples, std::optional<std::vector<std::uint8_t>> picture) override {
        std::lock_guard lock(mutex);
        questions.push_back(std::move(samples));
        with_picture.push_back(picture.has_value());
    }
    void interrupt_reply() override { ++interrupts; }
    void close_session() override { ++closes; }
    void emit_assistant_notice(std::string_view text) override {
        std::lock_guard lock(mutex);
        notices.emplace_back(text);
    }
    void emit_assistant_state_idle() override { ++idles; }
    std::optional<std::vector<std::uint8_t>> shrink_image_for_assistant(const std::vector<std::uint8_t>& png) override {
        return png;
    }
};

struct FakeRegion final : RegionPictures {
    std::optional<std::vector<std::uint8_t>> waiting;
    bool region_capture_ready() override { return waiting.has_value(); }
    std::optional<std::vector<std::uint8_t>> take_region_capture() override { return std::exchange(waiting, std::nullopt); }
};

struct FakeDictation final : VoiceDictation {
    std::vector<std::pair<std::size_t, std::int64_t>> submitted;  // samples, target
    std::vector<std::string> notices;
    int idles = 0, neutral_keys = 0, begins = 0, cancels = 0, unfinished = 0;
    std::int64_t foreground = 0;
    void neutral_key() override { ++neutral_keys; }
    std::int64_t foreground_window() override { return foreground; }
    void begin_speech_recognition() override { ++begins; }
    void cancel_speech_recognition() override { ++cancels; }
    void end_unfinished_dictation() override { ++unfinished; }
    void submit_dictation(std::vector<std::int16_t> samples, std::int64_t target) override {
        submitted.emplace_back(samples.size(), target);
    }
    void emit_assistant_notice(std::string_view text) override { notices.emplace_back(text); }
    void emit_assistant_state_idle() override { ++idles; }
};

class VoiceRig {
public:
    explicit VoiceRig(VoiceInputSpawner spawner = {}, TimerStarter timer = {}) {
        platform::sim::SimAudioDevice mic;
        mic.name = "Desk Mic";
        mic.format = {16000, 1, platform::SampleFormat::f32};
        sim->set_microphone(mic);
        platform::sim::SimAudioDevice speaker;
        speaker.format = {24000, 1, platform::SampleFormat::f32};
        sim->set_speaker(speaker);
        auto emit = [page = page](std::string_view name, nlohmann::ordered_json payload) { page->add(name, payload); };
        level_sink = std::make_shared<VoiceLevelSink>(emit);
        engine = audio::spawn_audio_engine(sim, level_sink);
        events = new_voice_events({emit, [page = page](std::string_view state) {
                                       std::lock_guard lock(page->mutex);
                                       return std::exchange(page->assistant_state, std::string(state)) != state;
                                   }});
        recorder = std::make_shared<VoiceRecorder>(engine, events);
        level_sink->set_recorder(recorder);
        runtime = build_voice_runtime({engine, recorder, events, nullptr, std::move(spawner), std::move(timer),
                                       [this](std::string_view line) { log.emplace_back(line); }});
    }
    ~VoiceRig() { stop_voice_runtime(*runtime); }

    // Waits for the engine to have drained what the microphone delivered.
    void settle() {
        (void)engine->input_device_name();
        (void)engine->input_device_name();
    }
    void record(const std::vector<float>& samples) {
        drive_voice_capture(*recorder, CaptureAction::start);
        sim->deliver_floats(samples);
        settle();
        drive_voice_capture(*recorder, CaptureAction::finish);
    }

    std::vector<std::string> log;
    std::shared_ptr<platform::sim::SimAudio> sim = platform::sim::SimAudio::create();
    std::shared_ptr<PageEvents> page = std::make_shared<PageEvents>();
    std::shared_ptr<VoiceLevelSink> level_sink;
    std::shared_ptr<audio::AudioEngine> engine;
    std::shared_ptr<VoiceEvents> events;
    std::shared_ptr<VoiceRecorder> recorder;
    std::shared_ptr<VoiceRuntime> runtime;
};

inline std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = amplitude * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    return out;
}

}  // namespace brimvale::voice::test
