#include "voice/recorder.h"

namespace brimvale::voice {

VoiceRecorder::VoiceRecorder(std::shared_ptr<audio::AudioCapture> capture, std::shared_ptr<VoiceEvents> events)
    : m_capture(std::move(capture)), m_events(std::move(events)) {}

void VoiceRecorder::set_on_clip_finished(ClipFinishedCallback callback) {
    ClipFinishedCallback old;
    std::lock_guard lock(m_finished_mutex);
    old = std::exchange(m_on_finished, std::move(callback));
}

void VoiceRecorder::set_on_capture_started(CaptureStartedCallback callback) {
    CaptureStartedCallback old;
    std::lock_guard lock(m_started_mutex);
    old = std::exchange(m_on_started, std::move(callback));
}

std::optional<CaptureToken> VoiceRecorder::running_capture() const {
    std::lock_guard lock(m_token_mutex);
    return m_running;
}

bool clip_is_silent(float peak) { return peak < audio::kSilencePeak; }

VoiceClipSummary failed_clip_summary() { return {ClipOutcome::failed, 0, 0.0f, true, false, 0}; }
VoiceClipSummary cancelled_clip_summary() { return {ClipOutcome::cancelled, 0, 0.0f, true, false, 0}; }

VoiceClipSummary recorded_clip_summary(const audio::CapturedClip& clip, bool truncated) {
    VoiceClipSummary s;
    s.outcome = ClipOutcome::recorded;
    s.duration_ms = clip.sample_rate == 0 ? 0 : clip.samples.size() * 1000 / clip.sample_rate;
    s.peak = clip.peak;
    s.silent = clip_is_silent(clip.peak);
    s.truncated = truncated || clip.truncated;
    s.overruns = clip.overruns;
    return s;
}

void VoiceRecorder::publish_failure(audio::AudioError error) {
    m_events->publish_voice_state(VoiceState::error(audio::audio_error_to_string(error)));
    m_events->publish_voice_clip(failed_clip_summary());
}

void VoiceRecorder::start() {
    Result<audio::CaptureStarted, audio::AudioError> started;
    {
        std::lock_guard lock(m_capture_mutex);
        started = m_capture->start_capture();
        std::lock_guard tokens(m_token_mutex);
        if (started) m_running = m_next_token++;
    }
    if (!started) {
        publish_failure(started.error());
        return;
    }
    m_events->publish_voice_state(VoiceState::listening());
    CaptureStartedCallback callback;
    {
        std::lock_guard lock(m_started_mutex);
        callback = m_on_started;
    }
    if (callback) callback();
}

void VoiceRecorder::finish(bool truncated, std::optional<CaptureToken> only) {
    Result<audio::CapturedClip, audio::AudioError> clip;
    {
        std::lock_guard lock(m_capture_mutex);
        if (only && running_capture() != only) return;
        clip = m_capture->finish_capture();
        std::lock_guard tokens(m_token_mutex);
        m_running.reset();
    }
    if (!clip) {
        publish_failure(clip.error());
        return;
    }
    m_events->publish_voice_state(VoiceState::idle());
    m_events->publish_voice_clip(recorded_clip_summary(*clip, truncated));
    ClipFinishedCallback callback;
    {
        std::lock_guard lock(m_finished_mutex);
        callback = m_on_finished;
    }
    if (callback) callback(*clip);
    std::lock_guard lock(m_clip_mutex);
    m_last_clip = std::move(*clip);
}

void VoiceRecorder::cancel() {
    {
        std::lock_guard lock(m_capture_mutex);
        m_capture->cancel_capture();
        std::lock_guard tokens(m_token_mutex);
        m_running.reset();
    }
    m_events->publish_voice_state(VoiceState::idle());
    m_events->publish_voice_clip(cancelled_clip_summary());
}

void drive_voice_capture(VoiceRecorder& recorder, CaptureAction action, bool truncated) {
    switch (action) {
        case CaptureAction::start: recorder.start(); return;
        case CaptureAction::finish: recorder.finish(truncated, std::nullopt); return;
        case CaptureAction::cancel: recorder.cancel(); return;
    }
}

bool finish_voice_capture_if(VoiceRecorder& recorder, CaptureToken token) {
    if (recorder.running_capture() != token) return false;
    recorder.finish(false, token);
    return true;
}

namespace {
constexpr const char* kMicrophoneLostText = "The microphone was disconnected";

bool is_microphone_error(const VoiceState& state) {
    if (state.kind != VoiceState::Kind::error) return false;
    return state.message == audio::audio_error_to_string(audio::AudioError::no_microphone) ||
           state.message == audio::audio_error_to_string(audio::AudioError::device_open_failed) ||
           state.message == kMicrophoneLostText;
}
}  // namespace

bool clear_microphone_error(VoiceRecorder& recorder) {
    // Under the capture lock: a recording that starts now publishes its own state after this.
    std::lock_guard lock(recorder.m_capture_mutex);
    {
        std::lock_guard tokens(recorder.m_token_mutex);
        if (recorder.m_running) return false;
    }
    if (!is_microphone_error(recorder.m_events->current_voice_state())) return false;
    recorder.m_events->publish_voice_state(VoiceState::idle());
    return true;
}

void report_microphone_lost(VoiceRecorder& recorder) {
    // Runs on the engine thread: it must not wait for a request that waits for the engine.
    recorder.m_capture->cancel_capture();
    {
        std::lock_guard tokens(recorder.m_token_mutex);
        recorder.m_running.reset();
    }
    recorder.m_events->publish_voice_state(VoiceState::error(kMicrophoneLostText));
    recorder.m_events->publish_voice_clip(failed_clip_summary());
}

std::optional<audio::CapturedClip> recorder_last_clip(const VoiceRecorder& recorder) {
    std::lock_guard lock(recorder.m_clip_mutex);
    return recorder.m_last_clip;
}

}  // namespace brimvale::voice
