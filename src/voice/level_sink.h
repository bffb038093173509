#pragma once
// Where the audio engine's reports go: the input level to the page as "voice-level", a lost
// microphone to the recorder once it exists.
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/engine.h"
#include "voice/recorder.h"
#include "voice/set_once.h"

namespace brimvale::voice {

class VoiceLevelSink final : public audio::AudioEventSink {
public:
    using Emit = std::function<void(std::string_view event, nlohmann::ordered_json payload)>;
    explicit VoiceLevelSink(Emit emit) : m_emit(std::move(emit)) {}

    // Filled once, right after the recorder is built; a lost microphone before that is dropped.
    bool set_recorder(std::shared_ptr<VoiceRecorder> recorder) { return m_recorder.set(std::move(recorder)); }
    void report_audio_event(const audio::AudioEvent& event) override;

private:
    Emit m_emit;
    SetOnce<VoiceRecorder> m_recorder;
};

}  // namespace brimvale::voice
