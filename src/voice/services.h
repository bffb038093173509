#pragma once
// What the voice runtime needs of the services attached to it in the set-up step: the assistant
// (questions, interruptions, its notices), the screen-region pictures and dictation.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brimvale::voice {

class VoiceAssistant {
public:
    virtual ~VoiceAssistant() = default;
    // 16 kHz mono samples and an optional picture; fewer than 4000 samples are answered with
    // "I did not hear anything." and the state idle. Returns at once.
    virtual void submit_voice_question(std::vector<std::int16_t> samples, std::optional<std::vector<std::uint8_t>> picture) = 0;
    virtual void interrupt_reply() = 0;
    virtual void close_session() = 0;
    // Through the assistant's own event sink.
    virtual void emit_assistant_notice(std::string_view text) = 0;
    virtual void emit_assistant_state_idle() = 0;
    // The picture prepared for a question (longer side at most 1280 pixels), or none.
    virtual std::optional<std::vector<std::uint8_t>> shrink_image_for_assistant(const std::vector<std::uint8_t>& png) = 0;
};

class RegionPictures {
public:
    virtual ~RegionPictures() = default;
    // Drops an expired capture first.
    virtual bool region_capture_ready() = 0;
    // The waiting capture's PNG bytes, handed over once.
    virtual std::optional<std::vector<std::uint8_t>> take_region_capture() = 0;
};

class VoiceDictation {
public:
    virtual ~VoiceDictation() = default;
    // Around the start of a dictation: the neutral key, the window in front, then the recogniser
    // once the microphone listens.
    virtual void neutral_key() = 0;
    virtual std::int64_t foreground_window() = 0;
    virtual void begin_speech_recognition() = 0;
    // A cancelled dictation: the recogniser stops and the live text is cleared.
    virtual void cancel_speech_recognition() = 0;
    virtual void submit_dictation(std::vector<std::int16_t> samples, std::int64_t target) = 0;
    // A dictation that ends without reaching the finishing step: its recogniser is stopped and the
    // live text cleared.
    virtual void end_unfinished_dictation() = 0;
    virtual void emit_assistant_notice(std::string_view text) = 0;
    virtual void emit_assistant_state_idle() = 0;
};

}  // namespace brimvale::voice
