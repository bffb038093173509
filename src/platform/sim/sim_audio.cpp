#include "platform/sim/sim_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace brimvale::platform::sim {

namespace {

// What the speaker keeps of its output: about three minutes of 48 kHz mono, the oldest dropped first.
constexpr std::size_t kSpeakerKeep = std::size_t{1} << 23;

template <class T>
void put(std::byte* out, T v) {
    std::memcpy(out, &v, sizeof v);
}
template <class T>
T get(const std::byte* in) {
    T v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

template <class T>
T scaled(float value) {
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    const double v = std::isnan(value) ? 0.0 : static_cast<double>(value) * (hi + 1.0);
    return static_cast<T>(std::clamp(std::round(v), lo, hi));
}

}  // namespace

void write_sample(SampleFormat format, float value, std::byte* out) {
    switch (format) {
        case SampleFormat::i8: put(out, scaled<std::int8_t>(value)); return;
        case SampleFormat::u8: put(out, static_cast<std::uint8_t>(scaled<std::int8_t>(value) + 128)); return;
        case SampleFormat::i16: put(out, scaled<std::int16_t>(value)); return;
        case SampleFormat::u16: put(out, static_cast<std::uint16_t>(scaled<std::int16_t>(value) + 32768)); return;
        case SampleFormat::i24: {
            const std::int32_t v = std::clamp<std::int32_t>(scaled<std::int32_t>(value) >> 8, -8388608, 8388607);
            const auto u = static_cast<std::uint32_t>(v);
            out[0] = static_cast<std::byte>(u & 0xff);
            out[1] = static_cast<std::byte>((u >> 8) & 0xff);
            out[2] = static_cast<std::byte>((u >> 16) & 0xff);
            return;
        }
        case SampleFormat::i32: put(out, scaled<std::int32_t>(value)); return;
        case SampleFormat::u32:
            put(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled<std::int32_t>(value)) + 2147483648LL));
            return;
        case SampleFormat::i64: put(out, static_cast<std::int64_t>(scaled<std::int32_t>(value)) << 32); return;
        case SampleFormat::u64:
            put(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled<std::int32_t>(value)) << 32) ^
                         (std::uint64_t{1} << 63));
            return;
        case SampleFormat::f32: put(out, value); return;
        case SampleFormat::f64: put(out, static_cast<double>(value)); return;
    }
}

float read_sample(SampleFormat format, const std::byte* in) {
    switch (format) {
        case SampleFormat::i16: return static_cast<float>(get<std::int16_t>(in)) / 32768.0f;
        case SampleFormat::i32: return static_cast<float>(static_cast<double>(get<std::int32_t>(in)) / 2147483648.0);
        case SampleFormat::f32: return get<float>(in);
        case SampleFormat::f64: return static_cast<float>(get<double>(in));
        case SampleFormat::u16: return static_cast<float>(static_cast<int>(get<std::uint16_t>(in)) - 32768) / 32768.0f;
        default: return 0.0f;  // the speaker is never built with the others
    }
}

class SimAudio::Stream final : public AudioStream {
public:
    Stream(std::shared_ptr<SimAudio> owner, bool input, SimAudioDevice device, AudioFormat format,
           InputDataCallback in, OutputDataCallback out, StreamErrorCallback error)
        : m_owner(std::move(owner)),
          m_input(input),
          m_device(std::move(device)),
          m_format(format),
          m_in(std::move(in)),
          m_out(std::move(out)),
          m_error(std::move(error)) {}

    ~Stream() override {
        std::lock_guard callbacks(m_owner->m_callback_mutex);
        std::lock_guard lock(m_owner->m_mutex);
        if (m_owner->m_input == this) m_owner->m_input = nullptr;
        if (m_owner->m_output == this) m_owner->m_output = nullptr;
        m_owner->changed_locked();
    }

    Result<void, std::string> start() override {
        if (m_device.fail_start) return fail(std::string("the stream could not be started"));
        std::lock_guard lock(m_owner->m_mutex);
        (m_input ? m_owner->m_input : m_owner->m_output) = this;
        m_owner->changed_locked();
        return {};
    }

    const AudioFormat& format() const { return m_format; }
    std::size_t frame_bytes() const {
        return sample_format_bytes(m_format.format) * std::max<std::size_t>(1, m_format.channels);
    }
    void input(std::span<const std::byte> d) const { m_in(d); }
    void output(std::span<std::byte> d) const { m_out(d); }
    void error() const {
        if (m_error) m_error();
    }

private:
    std::shared_ptr<SimAudio> m_owner;
    bool m_input;
    SimAudioDevice m_device;
    AudioFormat m_format;
    InputDataCallback m_in;
    OutputDataCallback m_out;
    StreamErrorCallback m_error;
};

class SimAudio::Device final : public AudioDevice {
public:
    Device(std::shared_ptr<SimAudio> owner, bool input, SimAudioDevice spec)
        : m_owner(std::move(owner)), m_input(input), m_spec(std::move(spec)) {}

    std::optional<std::string> friendly_name() const override { return m_spec.name; }
    Result<AudioFormat, std::string> default_format() const override {
        if (!m_spec.format_readable) return fail(std::string("the format could not be read"));
        return m_spec.format;
    }
    Result<std::unique_ptr<AudioStream>, std::string> build_input_stream(const AudioFormat& format,
                                                                         InputDataCallback data,
                                                                         StreamErrorCallback error) override {
        if (!m_input || m_spec.fail_build) return fail(std::string("the stream could not be built"));
        bump(true);
        return std::unique_ptr<AudioStream>(
            new Stream(m_owner, true, m_spec, format, std::move(data), {}, std::move(error)));
    }
    Result<std::unique_ptr<AudioStream>, std::string> build_output_stream(const AudioFormat& format,
                                                                          OutputDataCallback data,
                                                                          StreamErrorCallback error) override {
        if (m_input || m_spec.fail_build) return fail(std::string("the stream could not be built"));
        bump(false);
        return std::unique_ptr<AudioStream>(
            new Stream(m_owner, false, m_spec, format, {}, std::move(data), std::move(error)));
    }

private:
    void bump(bool input) {
        std::lock_guard lock(m_owner->m_mutex);
        ++(input ? m_owner->m_input_built : m_owner->m_output_built);
    }
    std::shared_ptr<SimAudio> m_owner;
    bool m_input;
    SimAudioDevice m_spec;
};

std::shared_ptr<SimAudio> SimAudio::create() { return std::shared_ptr<SimAudio>(new SimAudio()); }

SimAudio::~SimAudio() { stop_clock(); }

std::shared_ptr<AudioDevice> SimAudio::default_input_device() {
    std::lock_guard lock(m_mutex);
    if (!m_microphone) return nullptr;
    return std::make_shared<Device>(shared_from_this(), true, *m_microphone);
}

std::shared_ptr<AudioDevice> SimAudio::default_output_device() {
    std::lock_guard lock(m_mutex);
    if (!m_speaker) return nullptr;
    return std::make_shared<Device>(shared_from_this(), false, *m_speaker);
}

void SimAudio::set_microphone(std::optional<SimAudioDevice> device) {
    std::lock_guard lock(m_mutex);
    m_microphone = std::move(device);
    changed_locked();
}

void SimAudio::set_speaker(std::optional<SimAudioDevice> device) {
    std::lock_guard lock(m_mutex);
    m_speaker = std::move(device);
    changed_locked();
}

std::optional<SimAudioDevice> SimAudio::microphone() const {
    std::lock_guard lock(m_mutex);
    return m_microphone;
}

std::optional<SimAudioDevice> SimAudio::speaker() const {
    std::lock_guard lock(m_mutex);
    return m_speaker;
}

bool SimAudio::deliver(std::span<const std::byte> bytes, std::size_t frames_per_buffer) {
    std::lock_guard callbacks(m_callback_mutex);
    const Stream* stream;
    {
        std::lock_guard lock(m_mutex);
        stream = m_input;
    }
    if (!stream) return false;
    const std::size_t step = std::max<std::size_t>(1, frames_per_buffer) * stream->frame_bytes();
    for (std::size_t at = 0; at < bytes.size(); at += step) stream->input(bytes.subspan(at, std::min(step, bytes.size() - at)));
    return true;
}

bool SimAudio::deliver_floats(std::span<const float> samples, std::size_t frames_per_buffer) {
    AudioFormat format;
    {
        std::lock_guard lock(m_mutex);
        if (!m_input) return false;
        format = m_input->format();
    }
    const std::size_t size = sample_format_bytes(format.format);
    std::vector<std::byte> bytes(samples.size() * size);
    for (std::size_t i = 0; i < samples.size(); ++i) write_sample(format.format, samples[i], bytes.data() + i * size);
    return deliver(bytes, frames_per_buffer);
}

void SimAudio::queue_microphone(std::vector<float> interleaved, bool paced) {
    std::lock_guard lock(m_mutex);
    m_mic_queue.insert(m_mic_queue.end(), interleaved.begin(), interleaved.end());
    m_mic_paced = paced;
    changed_locked();
}

std::size_t SimAudio::queued_microphone_frames() const {
    std::lock_guard lock(m_mutex);
    const std::size_t channels = m_microphone ? std::max<std::size_t>(1, m_microphone->format.channels) : 1;
    return m_mic_queue.size() / channels;
}

bool SimAudio::fail_input_stream() {
    std::lock_guard callbacks(m_callback_mutex);
    std::lock_guard lock(m_mutex);
    if (!m_input) return false;
    m_input->error();
    return true;
}

bool SimAudio::fail_output_stream() {
    std::lock_guard callbacks(m_callback_mutex);
    std::lock_guard lock(m_mutex);
    if (!m_output) return false;
    m_output->error();
    return true;
}

void SimAudio::unplug_microphone() {
    std::lock_guard callbacks(m_callback_mutex);
    std::lock_guard lock(m_mutex);
    m_microphone.reset();
    m_mic_queue.clear();
    if (m_input) m_input->error();
    changed_locked();
}

void SimAudio::unplug_speaker() {
    std::lock_guard callbacks(m_callback_mutex);
    std::lock_guard lock(m_mutex);
    m_speaker.reset();
    if (m_output) m_output->error();
    changed_locked();
}

bool SimAudio::pull_speaker(std::size_t frames) {
    std::lock_guard callbacks(m_callback_mutex);
    const Stream* stream;
    {
        std::lock_guard lock(m_mutex);
        stream = m_output;
    }
    if (!stream) return false;
    const AudioFormat format = stream->format();
    const std::size_t size = sample_format_bytes(format.format);
    const std::size_t count = frames * std::max<std::size_t>(1, format.channels);
    m_scratch.assign(count * size, std::byte{0});
    stream->output(m_scratch);
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < count; ++i) m_speaker_out.push_back(read_sample(format.format, m_scratch.data() + i * size));
    if (m_speaker_out.size() > kSpeakerKeep)
        m_speaker_out.erase(m_speaker_out.begin(),
                            m_speaker_out.begin() + static_cast<std::ptrdiff_t>(m_speaker_out.size() - kSpeakerKeep));
    m_speaker_format = format;
    changed_locked();
    return true;
}

std::vector<float> SimAudio::speaker_output() const {
    std::lock_guard lock(m_mutex);
    return m_speaker_out;
}

std::vector<float> SimAudio::take_speaker_output() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_speaker_out, {});
}

std::optional<AudioFormat> SimAudio::speaker_stream_format() const {
    std::lock_guard lock(m_mutex);
    return m_speaker_format;
}

bool SimAudio::input_running() const {
    std::lock_guard lock(m_mutex);
    return m_input != nullptr;
}

bool SimAudio::output_running() const {
    std::lock_guard lock(m_mutex);
    return m_output != nullptr;
}

std::size_t SimAudio::input_streams_built() const {
    std::lock_guard lock(m_mutex);
    return m_input_built;
}

std::size_t SimAudio::output_streams_built() const {
    std::lock_guard lock(m_mutex);
    return m_output_built;
}

void SimAudio::start_clock(std::chrono::milliseconds tick) {
    if (m_clock.joinable()) return;
    m_clock = NamedThread("sim-audio", [this, tick](std::stop_token stop) { clock_loop(stop, tick); });
}

void SimAudio::stop_clock() {
    m_clock.request_stop();
    {
        // The clock may be waiting for work: taken after the request, so the wait sees it.
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    m_clock.join();
}

bool SimAudio::clock_has_work_locked() const { return (m_input && !m_mic_queue.empty()) || m_output; }

void SimAudio::clock_loop(std::stop_token stop, std::chrono::milliseconds tick) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    double in_carry = 0.0, out_carry = 0.0;
    std::vector<float> chunk;
    while (!stop.stop_requested()) {
        {
            // Nothing to record or play: no ticks until a stream opens or audio is queued.
            std::unique_lock lock(m_mutex);
            if (!clock_has_work_locked()) {
                m_changed.wait(lock, [&] { return stop.stop_requested() || clock_has_work_locked(); });
                if (stop.stop_requested()) break;
                // The time spent waiting carried no audio.
                last = Clock::now();
                in_carry = out_carry = 0.0;
            }
        }
        std::this_thread::sleep_for(tick);
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        std::optional<AudioFormat> in_format, out_format;
        bool paced = true;
        {
            std::lock_guard lock(m_mutex);
            if (m_input && !m_mic_queue.empty()) in_format = m_input->format();
            if (m_output) out_format = m_output->format();
            paced = m_mic_paced;
        }
        if (in_format) {
            in_carry += seconds * in_format->sample_rate * (paced ? 1.0 : 100.0);
            const auto frames = static_cast<std::size_t>(in_carry);
            in_carry -= static_cast<double>(frames);
            const std::size_t channels = std::max<std::size_t>(1, in_format->channels);
            {
                std::lock_guard lock(m_mutex);
                const std::size_t n = std::min(frames * channels, m_mic_queue.size());
                chunk.assign(m_mic_queue.begin(), m_mic_queue.begin() + static_cast<std::ptrdiff_t>(n));
                m_mic_queue.erase(m_mic_queue.begin(), m_mic_queue.begin() + static_cast<std::ptrdiff_t>(n));
                changed_locked();
            }
            if (!chunk.empty()) deliver_floats(chunk);
        } else {
            in_carry = 0.0;
        }
        if (out_format) {
            out_carry += seconds * out_format->sample_rate;
            const auto frames = static_cast<std::size_t>(out_carry);
            out_carry -= static_cast<double>(frames);
            if (frames > 0) pull_speaker(frames);
        } else {
            out_carry = 0.0;
        }
    }
}

bool SimAudio::wait_until(const std::function<bool(const SimAudio&)>& ready, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const std::size_t seen = m_generation;
        lock.unlock();
        if (ready(*this)) return true;
        lock.lock();
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) return false;
    }
}

void SimAudio::changed_locked() const {
    ++m_generation;
    m_changed.notify_all();
}

}  // namespace brimvale::platform::sim
