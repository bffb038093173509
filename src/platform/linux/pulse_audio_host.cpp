// Microphone and speaker through the sound server's native protocol (PulseAudio, or PipeWire's
// server for it). One threaded main loop per host; every call into libpulse holds its lock, and the
// stream callbacks run on its thread with the lock held, so a stream that is disconnected under the
// lock never calls back again.
#include "platform/audio_host.h"
#include "platform/linux/pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace brimvale::platform {

namespace {

std::optional<SampleFormat> from_pulse(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return SampleFormat::u8;
        case PA_SAMPLE_S16LE: return SampleFormat::i16;
        case PA_SAMPLE_S32LE: return SampleFormat::i32;
        case PA_SAMPLE_FLOAT32LE: return SampleFormat::f32;
        case PA_SAMPLE_S24LE: return SampleFormat::i24;
        // Big-endian, companded and 24-in-32 layouts: a format the engine does not take.
        default: return std::nullopt;
    }
}

pa_sample_format_t to_pulse(SampleFormat format) {
    switch (format) {
        case SampleFormat::u8: return PA_SAMPLE_U8;
        case SampleFormat::i16: return PA_SAMPLE_S16LE;
        case SampleFormat::i32: return PA_SAMPLE_S32LE;
        case SampleFormat::f32: return PA_SAMPLE_FLOAT32LE;
        case SampleFormat::i24: return PA_SAMPLE_S24LE;
        default: return PA_SAMPLE_INVALID;
    }
}

struct DeviceInfo {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
};

class PulseStream final : public AudioStream {
public:
    PulseStream(std::shared_ptr<PulseLoop> loop, pa_stream* stream, bool input, std::string device, InputDataCallback in,
                OutputDataCallback out, StreamErrorCallback error, std::size_t frame_bytes)
        : m_loop(std::move(loop)),
          m_stream(stream),
          m_input(input),
          m_device(std::move(device)),
          m_in(std::move(in)),
          m_out(std::move(out)),
          m_error(std::move(error)),
          m_frame_bytes(frame_bytes) {
        pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
        if (m_input)
            pa_stream_set_read_callback(m_stream, &PulseStream::on_read, this);
        else
            pa_stream_set_write_callback(m_stream, &PulseStream::on_write, this);
    }

    ~PulseStream() override {
        LoopLock lock(*m_loop);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (m_connected) pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    Result<void, std::string> start() override {
        LoopLock lock(*m_loop);
        // Not moved to another device when this one goes: its loss is the stream's error.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
        // About 20 ms per buffer, as a sound card's default period.
        const auto bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, spec));
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = m_input ? static_cast<std::uint32_t>(-1) : 2 * bytes;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = m_input ? static_cast<std::uint32_t>(-1) : bytes;
        attr.fragsize = m_input ? bytes : static_cast<std::uint32_t>(-1);
        const int rc = m_input ? pa_stream_connect_record(m_stream, m_device.c_str(), &attr, flags)
                               : pa_stream_connect_playback(m_stream, m_device.c_str(), &attr, flags, nullptr, nullptr);
        if (rc < 0) return fail(std::string(pa_strerror(pa_context_errno(m_loop->context()))));
        m_connected = true;
        const bool settled = m_loop->wait_for(
            [&] {
                const auto state = pa_stream_get_state(m_stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            m_loop->deadline());
        if (!settled) return fail(std::string("the stream did not start in time"));
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY) return {};
        return fail(std::string(pa_strerror(pa_context_errno(m_loop->context()))));
    }

private:
    static void on_state(pa_stream* s, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        const auto state = pa_stream_get_state(s);
        if (self->m_ready_seen && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->m_error)
            self->m_error();
        if (state == PA_STREAM_READY) self->m_ready_seen = true;
        pa_threaded_mainloop_signal(self->m_loop->get(), 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data) in the record stream carries nothing to hand on.
            if (data) self->m_in(std::span<const std::byte>(static_cast<const std::byte*>(data), bytes));
            pa_stream_drop(s);
        }
    }

    static void on_write(pa_stream* s, std::size_t requested, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        while (requested > 0) {
            void* data = nullptr;
            std::size_t bytes = requested;
            if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data || bytes == 0) return;
            bytes -= bytes % self->m_frame_bytes;
            if (bytes == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            self->m_out(std::span<std::byte>(static_cast<std::byte*>(data), bytes));
            if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            requested = requested > bytes ? requested - bytes : 0;
        }
    }

    std::shared_ptr<PulseLoop> m_loop;
    pa_stream* m_stream;
    bool m_input;
    std::string m_device;
    InputDataCallback m_in;
    OutputDataCallback m_out;
    StreamErrorCallback m_error;
    std::size_t m_frame_bytes;
    bool m_connected = false;
    bool m_ready_seen = false;
};

class PulseDevice final : public AudioDevice {
public:
    PulseDevice(std::shared_ptr<PulseLoop> loop, bool input, DeviceInfo info)
        : m_loop(std::move(loop)), m_input(input), m_info(std::move(info)) {}

    std::optional<std::string> friendly_name() const override { return m_info.description; }

    Result<AudioFormat, std::string> default_format() const override {
        if (!pa_sample_spec_valid(&m_info.spec)) return fail(std::string("the device reports no format"));
        auto format = from_pulse(m_info.spec.format);
        // An unknown layout reads as one the engine refuses.
        return AudioFormat{m_info.spec.rate, m_info.spec.channels, format.value_or(SampleFormat::i8)};
    }

    Result<std::unique_ptr<AudioStream>, std::string> build_input_stream(const AudioFormat& format, InputDataCallback data,
                                                                         StreamErrorCallback error) override {
        if (!m_input) return fail(std::string("not a capture device"));
        return build(format, std::move(data), {}, std::move(error));
    }

    Result<std::unique_ptr<AudioStream>, std::string> build_output_stream(const AudioFormat& format, OutputDataCallback data,
                                                                          StreamErrorCallback error) override {
        if (m_input) return fail(std::string("not a playback device"));
        return build(format, {}, std::move(data), std::move(error));
    }

private:
    Result<std::unique_ptr<AudioStream>, std::string> build(const AudioFormat& format, InputDataCallback in,
                                                            OutputDataCallback out, StreamErrorCallback error) {
        pa_sample_spec spec{to_pulse(format.format), format.sample_rate, static_cast<std::uint8_t>(format.channels)};
        if (format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return fail(std::string("unsupported stream format"));
        LoopLock lock(*m_loop);
        if (!m_loop->context() || pa_context_get_state(m_loop->context()) != PA_CONTEXT_READY)
            return fail(std::string("the sound server is gone"));
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* stream = pa_stream_new(m_loop->context(), m_input ? "Brimvale microphone" : "Brimvale speaker", &spec, &map);
        if (!stream) return fail(std::string(pa_strerror(pa_context_errno(m_loop->context()))));
        return std::unique_ptr<AudioStream>(new PulseStream(m_loop, stream, m_input, m_info.name, std::move(in),
                                                            std::move(out), std::move(error), pa_frame_size(&spec)));
    }

    std::shared_ptr<PulseLoop> m_loop;
    bool m_input;
    DeviceInfo m_info;
};

class PulseAudioHost final : public AudioHost {
public:
    explicit PulseAudioHost(std::shared_ptr<PulseLoop> loop = nullptr) : m_loop(std::move(loop)) {}
    std::shared_ptr<AudioDevice> default_input_device() override { return device(true); }
    std::shared_ptr<AudioDevice> default_output_device() override { return device(false); }

private:
    struct Query {
        PulseLoop* loop;
        std::optional<std::string> name;
        std::optional<DeviceInfo> info;
    };

    // Keeps the first device a source or sink lookup reports, then wakes the waiting caller.
    template <class Info>
    static void on_device_info(pa_context*, const Info* info, int eol, void* p) {
        auto* q = static_cast<Query*>(p);
        if (eol == 0 && info && !q->info)
            q->info = DeviceInfo{info->name, info->description ? std::optional<std::string>(info->description) : std::nullopt,
                                 info->sample_spec};
        pa_threaded_mainloop_signal(q->loop->get(), 0);
    }

    std::shared_ptr<AudioDevice> device(bool input) {
        std::lock_guard guard(m_mutex);
        if (!m_loop) m_loop = std::make_shared<PulseLoop>();
        if (!m_loop->get()) return nullptr;
        // Connecting, the server's defaults and the device's own information share one limit.
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        if (!m_loop->ensure_connected(until)) return nullptr;
        Query q{m_loop.get(), {}, {}};
        struct ServerQuery {
            PulseLoop* loop;
            bool input;
            std::optional<std::string> name;
        } sq{m_loop.get(), input, {}};
        if (!m_loop->finish(pa_context_get_server_info(
                m_loop->context(),
                [](pa_context*, const pa_server_info* info, void* p) {
                    auto* sq = static_cast<ServerQuery*>(p);
                    const char* name = info ? (sq->input ? info->default_source_name : info->default_sink_name) : nullptr;
                    if (name && *name) sq->name = name;
                    pa_threaded_mainloop_signal(sq->loop->get(), 0);
                },
                &sq),
                until))
            return nullptr;
        if (!sq.name) return nullptr;
        q.name = sq.name;
        pa_operation* op = nullptr;
        if (input) {
            op = pa_context_get_source_info_by_name(
                m_loop->context(), sq.name->c_str(),
                on_device_info<pa_source_info>,
                &q);
        } else {
            op = pa_context_get_sink_info_by_name(
                m_loop->context(), sq.name->c_str(),
                on_device_info<pa_sink_info>,
                &q);
        }
        if (!m_loop->finish(op, until) || !q.info) return nullptr;
        return std::make_shared<PulseDevice>(m_loop, input, std::move(*q.info));
    }

    std::mutex m_mutex;
    std::shared_ptr<PulseLoop> m_loop;
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(); }

std::shared_ptr<AudioHost> make_pulse_audio_host(std::shared_ptr<PulseLoop> loop) {
    return std::make_shared<PulseAudioHost>(std::move(loop));
}

}  // namespace brimvale::platform
