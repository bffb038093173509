#pragma once
// The one owner of the microphone and the speaker: the `audio-engine` thread. Everything else talks
// to it by requests over an unbounded channel; replies come on a one-shot channel per request.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture_converter.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/thread.h"
#include "platform/audio_host.h"

namespace brimvale::audio {

inline constexpr std::uint32_t kPlaybackRate = 24000;

enum class AudioError {
    no_microphone = 0,
    no_speaker = 1,
    unsupported_format = 2,
    already_recording = 3,
    not_recording = 4,
    device_open_failed = 5,
    engine_not_running = 6,
};

std::string audio_error_to_string(AudioError error);

struct CaptureStarted {
    std::string device_name;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

struct AudioEvent {
    enum class Kind { level, microphone_lost, speaker_lost };
    Kind kind = Kind::level;
    float level = 0.0f;  // for `level`: 0 … 1
};

// Where the engine reports levels and lost devices; called on the engine thread.
class AudioEventSink {
public:
    virtual ~AudioEventSink() = default;
    virtual void report_audio_event(const AudioEvent& event) = 0;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    virtual Result<CaptureStarted, AudioError> start_capture() = 0;
    virtual Result<CapturedClip, AudioError> finish_capture() = 0;
    virtual void cancel_capture() = 0;
};

class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    // Mono 16-bit PCM at 24 kHz.
    virtual void play(std::vector<std::int16_t> samples) = 0;
    virtual void flush_playback() = 0;
    virtual void stop_playback() = 0;
};

namespace request {
struct StartCapture {
    std::uint32_t max_seconds = kMaxClipSeconds;
    Sender<Result<CaptureStarted, AudioError>> reply;
};
struct FinishCapture {
    Sender<Result<CapturedClip, AudioError>> reply;
};
struct CancelCapture {};
struct Play {
    std::vector<std::int16_t> samples;
};
struct FlushPlayback {};
struct StopPlayback {};
struct InputDeviceName {
    Sender<std::optional<std::string>> reply;
};
struct OutputDeviceName {
    Sender<std::optional<std::string>> reply;
};
struct Shutdown {};
}  // namespace request

using AudioRequest = std::variant<request::StartCapture, request::FinishCapture, request::CancelCapture, request::Play,
                                  request::FlushPlayback, request::StopPlayback, request::InputDeviceName,
                                  request::OutputDeviceName,
                                  request::Shutdown>;

struct AudioEngineOptions {
    std::shared_ptr<const MonotonicClock> clock;  // for the speaker's idle time; the system's when null
    std::chrono::nanoseconds reply_limit = std::chrono::seconds(5);
    std::chrono::milliseconds idle_close = std::chrono::seconds(4);
};

class AudioEngine final : public AudioCapture, public AudioPlayback {
public:
    AudioEngine(Sender<AudioRequest> requests, std::chrono::nanoseconds reply_limit);
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    Result<CaptureStarted, AudioError> start_capture() override;
    Result<CapturedClip, AudioError> finish_capture() override;
    void cancel_capture() override;
    void play(std::vector<std::int16_t> samples) override;
    void flush_playback() override;
    void stop_playback() override;
    // The default microphone's display name; none when there is no microphone.
    Result<std::optional<std::string>, AudioError> input_device_name();
    // The default speaker's display name; none when there is no speaker (or no sound server).
    Result<std::optional<std::string>, AudioError> output_device_name();

private:
    friend std::shared_ptr<AudioEngine> spawn_audio_engine(std::shared_ptr<platform::AudioHost>,
                                                           std::shared_ptr<AudioEventSink>, AudioEngineOptions);
    friend void stop_audio_engine(AudioEngine& engine);

    template <class T, class Make>
    Result<T, AudioError> ask(Make make);

    Sender<AudioRequest> m_requests;
    std::chrono::nanoseconds m_reply_limit;
    std::mutex m_thread_mutex;
    NamedThread m_thread;
};

// Starts the `audio-engine` thread; when it cannot start, the handle has no thread behind it and every
// request fails or is lost.
std::shared_ptr<AudioEngine> spawn_audio_engine(std::shared_ptr<platform::AudioHost> host,
                                                std::shared_ptr<AudioEventSink> sink, AudioEngineOptions options = {});
// Sends Shutdown and joins the thread; a second call finds no thread.
void stop_audio_engine(AudioEngine& engine);

}  // namespace brimvale::audio
