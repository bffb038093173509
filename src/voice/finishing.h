#pragma once
// Where a finished recording goes: to dictation when a target is pending, otherwise to the echo on
// the speaker and to the assistant with a waiting screen-region picture.
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/capture_converter.h"

namespace brimvale::voice {

class VoiceRuntime;
class RegionPictures;
class VoiceAssistant;

inline constexpr std::size_t kShortestQuestion = 4000;
inline constexpr const char* kNothingHeard = "I did not hear anything.";
inline constexpr const char* kDictationNothingHeard = "Dictation: nothing was heard.";

// Runs on the thread that finished the recording.
void on_clip_finished(VoiceRuntime& runtime, const audio::CapturedClip& clip);
std::optional<std::vector<std::uint8_t>> take_region_picture(RegionPictures& region, VoiceAssistant& assistant);
// True when a clip was queued on the speaker.
bool play_last_clip(VoiceRuntime& runtime);

std::vector<std::int16_t> clip_to_16k_samples(const audio::CapturedClip& clip);
std::vector<std::int16_t> clip_to_playback_samples(const audio::CapturedClip& clip);

}  // namespace brimvale::voice
