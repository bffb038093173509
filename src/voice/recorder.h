#pragma once
// The program's one capture controller: every recording (push-to-talk, dictation, the microphone
// test) is started, finished and cancelled here, and every change is published as events.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/capture_converter.h"
#include "audio/engine.h"
#include "voice/voice_events.h"

namespace brimvale::voice {

enum class CaptureAction { start, finish, cancel };

using ClipFinishedCallback = std::function<void(const audio::CapturedClip& clip)>;
using CaptureStartedCallback = std::function<void()>;

// Identifies one started capture, so a timer can finish only the recording it started.
using CaptureToken = std::uint64_t;

class VoiceRecorder {
public:
    VoiceRecorder(std::shared_ptr<audio::AudioCapture> capture, std::shared_ptr<VoiceEvents> events);

    void set_on_clip_finished(ClipFinishedCallback callback);
    void set_on_capture_started(CaptureStartedCallback callback);
    const std::shared_ptr<VoiceEvents>& events() const { return m_events; }

    // The token of the capture this recorder started last and that is still running, if any.
    std::optional<CaptureToken> running_capture() const;

private:
    friend void drive_voice_capture(VoiceRecorder& recorder, CaptureAction action, bool truncated);
    friend bool finish_voice_capture_if(VoiceRecorder& recorder, CaptureToken token);
    friend void report_microphone_lost(VoiceRecorder& recorder);
    friend bool clear_microphone_error(VoiceRecorder& recorder);
    friend std::optional<audio::CapturedClip> recorder_last_clip(const VoiceRecorder& recorder);

    void start();
    void finish(bool truncated, std::optional<CaptureToken> only);
    void cancel();
    void publish_failure(audio::AudioError error);

    std::shared_ptr<audio::AudioCapture> m_capture;
    std::shared_ptr<VoiceEvents> m_events;
    // Held around each request to the engine, so a finish that names a token cannot meet a newer
    // capture in between its check and its request. Never taken on the engine thread.
    std::mutex m_capture_mutex;
    mutable std::mutex m_token_mutex;
    CaptureToken m_next_token = 1;
    std::optional<CaptureToken> m_running;
    mutable std::mutex m_clip_mutex;
    std::optional<audio::CapturedClip> m_last_clip;
    mutable std::mutex m_finished_mutex;
    ClipFinishedCallback m_on_finished;
    mutable std::mutex m_started_mutex;
    CaptureStartedCallback m_on_started;
};

// Results travel as events; `truncated` matters only for finish.
void drive_voice_capture(VoiceRecorder& recorder, CaptureAction action, bool truncated = false);
// Finishes the capture only while `token` is the one running; false (and nothing published) otherwise.
bool finish_voice_capture_if(VoiceRecorder& recorder, CaptureToken token);
void report_microphone_lost(VoiceRecorder& recorder);
// With no recording running and the last state an error about the microphone (none, lost, or it
// would not open), publishes idle: the caller has seen a microphone again. True when it did.
bool clear_microphone_error(VoiceRecorder& recorder);
std::optional<audio::CapturedClip> recorder_last_clip(const VoiceRecorder& recorder);

// Summaries of the three ways a recording ends without a clip, and of a clip.
VoiceClipSummary failed_clip_summary();
VoiceClipSummary cancelled_clip_summary();
VoiceClipSummary recorded_clip_summary(const audio::CapturedClip& clip, bool truncated);
// Peak strictly below 0.002; a peak that is not a number is not silent.
bool clip_is_silent(float peak);

}  // namespace brimvale::voice
