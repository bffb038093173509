#include "audio/engine.h"

#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "audio/stream_callbacks.h"

namespace brimvale::audio {

namespace {

using platform::AudioFormat;

constexpr std::chrono::milliseconds kPass{10};
constexpr std::size_t kPlaybackBuffer = 8192;

struct CaptureState {
    std::shared_ptr<SampleRing> ring;
    std::shared_ptr<std::atomic<std::uint32_t>> overruns;
    std::shared_ptr<std::atomic<bool>> lost;
    std::optional<CaptureConverter> converter;
    std::vector<float> drain;
    // Last: it goes first, so no callback touches the ring after the state is gone.
    std::unique_ptr<platform::AudioStream> stream;

    ~CaptureState() { stream.reset(); }
};

struct PlaybackState {
    std::shared_ptr<SampleRing> ring;
    std::shared_ptr<std::atomic<std::uint32_t>> generation;
    std::shared_ptr<std::atomic<bool>> lost;
    std::optional<Resampler> resampler;
    std::vector<float> output;
    MonoTime last_activity{};
    std::unique_ptr<platform::AudioStream> stream;

    ~PlaybackState() { stream.reset(); }
};

class EngineLoop {
public:
    EngineLoop(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<AudioEventSink> sink,
               std::shared_ptr<const MonotonicClock> clock, std::chrono::milliseconds idle_close)
        : m_host(std::move(host)), m_sink(std::move(sink)), m_clock(std::move(clock)), m_idle_close(idle_close) {}

    void run(Receiver<AudioRequest> requests) {
        for (;;) {
            AudioRequest next;
            // With no stream open a pass has nothing to tend, so the engine sleeps until asked.
            RecvStatus status = RecvStatus::closed;
            if (m_capture || m_playback) {
                status = requests.recv_for(kPass, next);
            } else if (auto request = requests.recv()) {
                next = std::move(*request);
                status = RecvStatus::value;
            }
            if (status == RecvStatus::closed) break;
            if (status == RecvStatus::value) {
                if (std::holds_alternative<request::Shutdown>(next)) break;
                std::visit([this](auto& r) { handle(r); }, next);
            }
            capture_upkeep();
            playback_upkeep();
        }
        m_playback.reset();
        m_capture.reset();
        m_sink.reset();
    }

private:
    void report(AudioEvent event) {
        if (m_sink) m_sink->report_audio_event(event);
    }

    LevelCallback level_reporter() {
        return [this](float level) { report({AudioEvent::Kind::level, level}); };
    }

    void capture_upkeep() {
        if (!m_capture) return;
        drain_capture_ring(*m_capture->ring, m_capture->drain, *m_capture->converter, level_reporter());
        if (m_capture->lost->load()) {
            m_capture.reset();
            report({AudioEvent::Kind::microphone_lost, 0.0f});
        }
    }

    void playback_upkeep() {
        if (!m_playback) return;
        if (m_playback->lost->load()) {
            m_playback.reset();
            report({AudioEvent::Kind::speaker_lost, 0.0f});
            return;
        }
        if (m_playback->ring->empty() && m_clock->now() - m_playback->last_activity > m_idle_close) m_playback.reset();
    }

    // A host-less engine (a host without sound) has no devices.
    std::shared_ptr<platform::AudioDevice> input_device() { return m_host ? m_host->default_input_device() : nullptr; }

    void handle(request::StartCapture& r) { (void)r.reply.try_send(start_capture(r.max_seconds)); }

    Result<CaptureStarted, AudioError> start_capture(std::uint32_t max_seconds) {
        if (m_capture) return fail(AudioError::already_recording);
        auto device = input_device();
        if (!device) return fail(AudioError::no_microphone);
        auto format = device->default_format();
        if (!format) return fail(AudioError::no_microphone);
        auto state = std::make_unique<CaptureState>();
        state->ring = std::make_shared<SampleRing>(std::max<std::size_t>(2048, 2 * std::size_t{format->sample_rate}));
        state->overruns = std::make_shared<std::atomic<std::uint32_t>>(0);
        state->lost = std::make_shared<std::atomic<bool>>(false);
        if (!capture_format_supported(format->format)) return fail(AudioError::unsupported_format);
        auto cb_state = std::make_shared<InputCallbackState>();
        cb_state->ring = state->ring;
        cb_state->overruns = state->overruns;
        cb_state->channels = std::max<std::size_t>(1, format->channels);
        auto callback = make_input_callback(format->format, cb_state);
        if (!callback) return fail(AudioError::unsupported_format);
        auto stream = device->build_input_stream(*format, std::move(*callback), [lost = state->lost] { lost->store(true); });
        if (!stream) return fail(AudioError::device_open_failed);
        state->stream = std::move(*stream);
        state->converter = new_capture_converter(format->sample_rate, max_seconds);
        if (!state->converter) return fail(AudioError::unsupported_format);
        state->drain.resize(kDrainBlock);
        if (!state->stream->start()) return fail(AudioError::device_open_failed);
        CaptureStarted started{device->friendly_name().value_or("Microphone"), format->sample_rate, format->channels};
        m_capture = std::move(state);
        return started;
    }

    void handle(request::FinishCapture& r) {
        if (!m_capture) {
            (void)r.reply.try_send(fail(AudioError::not_recording));
            return;
        }
        auto state = std::move(m_capture);
        drain_capture_ring(*state->ring, state->drain, *state->converter, level_reporter());
        const std::uint32_t overruns = state->overruns->load();
        CapturedClip clip = finish_capture_converter(std::move(*state->converter), overruns);
        state.reset();
        (void)r.reply.try_send(std::move(clip));
    }

    void handle(request::CancelCapture&) { m_capture.reset(); }

    bool open_playback() {
        auto device = m_host ? m_host->default_output_device() : nullptr;
        if (!device) return false;
        auto format = device->default_format();
        if (!format) return false;
        auto state = std::make_unique<PlaybackState>();
        state->ring = std::make_shared<SampleRing>(20 * std::size_t{format->sample_rate});
        state->generation = std::make_shared<std::atomic<std::uint32_t>>(0);
        state->lost = std::make_shared<std::atomic<bool>>(false);
        auto cb_state = std::make_shared<OutputCallbackState>();
        cb_state->ring = state->ring;
        cb_state->generation = state->generation;
        cb_state->channels = std::max<std::size_t>(1, format->channels);
        auto callback = make_output_callback(format->format, cb_state);
        if (!callback) return false;
        auto stream = device->build_output_stream(*format, std::move(*callback), [lost = state->lost] { lost->store(true); });
        if (!stream) return false;
        state->stream = std::move(*stream);
        state->resampler = new_resampler(kPlaybackRate, format->sample_rate);
        if (!state->resampler) return false;
        state->output.reserve(kPlaybackBuffer);
        if (!state->stream->start()) return false;
        state->last_activity = m_clock->now();
        m_playback = std::move(state);
        return true;
    }

    void push_output() {
        const std::size_t pushed = m_playback->ring->push(m_playback->output);
        (void)pushed;  // what does not fit is dropped
    }

    void handle(request::Play& r) {
        if (!m_playback && !open_playback()) return;
        std::vector<float> floats(r.samples.size());
        for (std::size_t i = 0; i < r.samples.size(); ++i) floats[i] = static_cast<float>(r.samples[i]) / 32767.0f;
        m_playback->output.clear();
        resample_samples(*m_playback->resampler, floats, m_playback->output);
        push_output();
        m_playback->last_activity = m_clock->now();
    }

    void handle(request::FlushPlayback&) {
        if (!m_playback) return;
        m_playback->output.clear();
        resampler_flush(*m_playback->resampler, m_playback->output);
        push_output();
        resampler_reset(*m_playback->resampler);
        m_playback->last_activity = m_clock->now();
    }

    void handle(request::StopPlayback&) {
        if (!m_playback) return;
        resampler_reset(*m_playback->resampler);
        m_playback->generation->fetch_add(1, std::memory_order_acq_rel);
        m_playback->last_activity = m_clock->now();
    }

    void handle(request::InputDeviceName& r) {
        auto device = input_device();
        std::optional<std::string> name;
        if (device) name = device->friendly_name().value_or("Microphone");
        (void)r.reply.try_send(std::move(name));
    }

    void handle(request::OutputDeviceName& r) {
        auto device = m_host ? m_host->default_output_device() : nullptr;
        std::optional<std::string> name;
        if (device) name = device->friendly_name().value_or("Speaker");
        (void)r.reply.try_send(std::move(name));
    }

    void handle(request::Shutdown&) {}

    std::shared_ptr<platform::AudioHost> m_host;
    std::shared_ptr<AudioEventSink> m_sink;
    std::shared_ptr<const MonotonicClock> m_clock;
    std::chrono::milliseconds m_idle_close;
    std::unique_ptr<PlaybackState> m_playback;
    std::unique_ptr<CaptureState> m_capture;
};

}  // namespace

std::string audio_error_to_string(AudioError error) {
    switch (error) {
        case AudioError::no_microphone: return "no microphone is available";
        case AudioError::no_speaker: return "no speaker is available";
        case AudioError::unsupported_format: return "the audio device format is not supported";
        case AudioError::already_recording: return "the microphone is already recording";
        case AudioError::not_recording: return "no recording is in progress";
        case AudioError::device_open_failed: return "the audio device could not be opened";
        case AudioError::engine_not_running: return "the audio engine is not running";
    }
    return "the audio engine is not running";
}

AudioEngine::AudioEngine(Sender<AudioRequest> requests, std::chrono::nanoseconds reply_limit)
    : m_requests(std::move(requests)), m_reply_limit(reply_limit) {}

AudioEngine::~AudioEngine() { stop_audio_engine(*this); }

template <class T, class Make>
Result<T, AudioError> AudioEngine::ask(Make make) {
    auto [tx, rx] = make_channel<T>(1);
    if (m_requests.try_send(make(std::move(tx))) != SendStatus::sent) return fail(AudioError::engine_not_running);
    T reply;
    if (rx.recv_for(m_reply_limit, reply) != RecvStatus::value) return fail(AudioError::engine_not_running);
    return reply;
}

Result<CaptureStarted, AudioError> AudioEngine::start_capture() {
    using Reply = Result<CaptureStarted, AudioError>;
    auto answer = ask<Reply>([](Sender<Reply> tx) { return AudioRequest(request::StartCapture{kMaxClipSeconds, std::move(tx)}); });
    if (!answer) return fail(answer.error());
    return std::move(*answer);
}

Result<CapturedClip, AudioError> AudioEngine::finish_capture() {
    using Reply = Result<CapturedClip, AudioError>;
    auto answer = ask<Reply>([](Sender<Reply> tx) { return AudioRequest(request::FinishCapture{std::move(tx)}); });
    if (!answer) return fail(answer.error());
    return std::move(*answer);
}

void AudioEngine::cancel_capture() { (void)m_requests.try_send(request::CancelCapture{}); }
void AudioEngine::play(std::vector<std::int16_t> samples) { (void)m_requests.try_send(request::Play{std::move(samples)}); }
void AudioEngine::flush_playback() { (void)m_requests.try_send(request::FlushPlayback{}); }
void AudioEngine::stop_playback() { (void)m_requests.try_send(request::StopPlayback{}); }

Result<std::optional<std::string>, AudioError> AudioEngine::input_device_name() {
    using Reply = std::optional<std::string>;
    return ask<Reply>([](Sender<Reply> tx) { return AudioRequest(request::InputDeviceName{std::move(tx)}); });
}

Result<std::optional<std::string>, AudioError> AudioEngine::output_device_name() {
    using Reply = std::optional<std::string>;
    return ask<Reply>([](Sender<Reply> tx) { return AudioRequest(request::OutputDeviceName{std::move(tx)}); });
}

std::shared_ptr<AudioEngine> spawn_audio_engine(std::shared_ptr<platform::AudioHost> host,
                                                std::shared_ptr<AudioEventSink> sink, AudioEngineOptions options) {
    auto [tx, rx] = make_channel<AudioRequest>(std::numeric_limits<std::size_t>::max());
    auto engine = std::make_shared<AudioEngine>(std::move(tx), options.reply_limit);
    auto clock = options.clock ? options.clock : std::make_shared<SystemMonotonicClock>();
    auto loop = std::make_shared<EngineLoop>(std::move(host), std::move(sink), std::move(clock), options.idle_close);
    try {
        engine->m_thread = NamedThread("audio-engine", [loop, rx = std::move(rx)](std::stop_token) mutable {
            loop->run(std::move(rx));
        });
    } catch (const std::system_error&) {
        // The receiver went with the lambda: every request now fails or is lost.
    }
    return engine;
}

void stop_audio_engine(AudioEngine& engine) {
    (void)engine.m_requests.try_send(request::Shutdown{});
    std::lock_guard lock(engine.m_thread_mutex);
    // The last share of the handle can go on the engine thread itself (its sink may hold the
    // recorder that holds the handle): that thread is ending anyway and cannot wait for itself.
    if (engine.m_thread.id() == std::this_thread::get_id()) {
        engine.m_thread.detach();
        return;
    }
    engine.m_thread.join();
}

}  // namespace brimvale::audio
