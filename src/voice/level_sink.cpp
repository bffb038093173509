#include "voice/level_sink.h"

#include "base/json.h"

namespace brimvale::voice {

void VoiceLevelSink::report_audio_event(const audio::AudioEvent& event) {
    switch (event.kind) {
        case audio::AudioEvent::Kind::level:
            if (!m_emit) return;
            try {
                m_emit("voice-level", nlohmann::ordered_json(f32_json(event.level)));
            } catch (...) {
            }
            return;
        case audio::AudioEvent::Kind::microphone_lost:
            if (auto recorder = m_recorder.get()) report_microphone_lost(*recorder);
            return;
        case audio::AudioEvent::Kind::speaker_lost: return;
    }
}

}  // namespace brimvale::voice
