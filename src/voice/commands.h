#pragma once
// The eight voice commands of the page: the status, three settings, and the microphone and speaker
// checks (replay, stop, test recording, test tone).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/keyboard_hook.h"
#include "store/store_handle.h"
#include "voice/voice_events.h"
#include "voice/voice_runtime.h"

namespace brimvale::voice {

struct VoiceSettingsView {
    bool enabled = false;  // push-to-talk is being watched, whatever is stored
    bool echo = false;
    std::string hotkey;
    std::uint64_t hold_ms = 0;
    std::uint32_t max_seconds = 0;
    std::optional<std::string> input_device;
    VoiceState state;
    std::optional<VoiceClipSummary> last_clip;
    std::optional<std::string> keys_note;  // where the shortcut keys come from, when the user should know
    bool keys_everywhere = true;           // the talk key is heard whatever app is in front
    std::optional<std::string> output_device;
};

// The Voice tab's note on a Wayland desktop whose keys reach the program only through XWayland.
inline constexpr const char* kX11OnlyKeysNote =
    "On this Wayland desktop the voice shortcuts work only while an X11 app is in front.";

// Sent when what the Voice tab's note says, or whether the talk key is watched, may have changed;
// the page reads the status again.
inline constexpr const char* kVoiceNoteChangedEvent = "voice-note-changed";

// The Voice tab's note on the keys of `path`, after the shortcut portal's `refusal` (empty when it
// did not refuse); empty when the keys simply work.
std::string keys_note_for(platform::KeyPath path, const std::string& refusal);

void to_json(nlohmann::ordered_json& out, const VoiceSettingsView& view);

enum class VoiceSettingError { hold_out_of_range, database };
std::string voice_setting_error_to_string(VoiceSettingError error);
inline std::string to_string(VoiceSettingError error) { return voice_setting_error_to_string(error); }

// Waits up to the engine's reply limit for the microphone's name.
VoiceSettingsView voice_status_snapshot(VoiceRuntime& runtime);

Result<VoiceSettingsView, std::string> voice_status(Runtime& async, std::shared_ptr<VoiceRuntime> runtime);
Result<bool, std::string> voice_set_enabled(const store::StoreHandle& pool, VoiceRuntime& runtime, bool enabled);
Result<void, std::string> voice_set_echo(const store::StoreHandle& pool, VoiceRuntime& runtime, bool echo);
Result<std::uint64_t, VoiceSettingError> voice_set_hold(const store::StoreHandle& pool, VoiceRuntime& runtime,
                                                        std::uint64_t hold_ms);
bool voice_play_last(VoiceRuntime& runtime);
void voice_stop_playback(VoiceRuntime& runtime);
bool voice_test_record(VoiceRuntime& runtime);
void voice_test_tone(VoiceRuntime& runtime);

inline constexpr std::uint64_t kTestRecordingMs = 2000;
// Starts a test recording that a timer finishes after `duration_ms` (kept within 0.5 … 10 s). False
// while anything records, when the microphone does not start, or when the timer cannot start (the
// capture is then cancelled, as nothing else would end it).
bool start_voice_test_recording(VoiceRuntime& runtime, std::uint64_t duration_ms);
// The timer's body: waits, then finishes the capture it was given, and no other.
void run_voice_test_timer(std::shared_ptr<VoiceRecorder> recorder, CaptureToken token, std::uint64_t duration_ms,
                          const std::function<void(std::chrono::milliseconds)>& sleep);
std::uint64_t clamp_test_duration(std::uint64_t duration_ms);

// 0.4 s of a 440 Hz sine at 24 kHz, peak 0.05 of full scale, 12 ms linear fades.
std::vector<std::int16_t> make_test_tone();

}  // namespace brimvale::voice
