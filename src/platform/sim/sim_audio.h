#pragma once
// The simulated sound card: one microphone and one speaker, each present or not, with the name and
// native format a test gives them and the failures it asks for. Tests hand the microphone its
// samples and pull the speaker's buffers themselves; the harness runs a clock thread that does both
// in real time (or the microphone faster, unpaced).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/thread.h"
#include "platform/audio_host.h"

namespace brimvale::platform::sim {

struct SimAudioDevice {
    std::optional<std::string> name = std::string("Simulated device");
    AudioFormat format{48000, 1, SampleFormat::f32};
    bool format_readable = true;
    bool fail_build = false;
    bool fail_start = false;
};

class SimAudio final : public AudioHost, public std::enable_shared_from_this<SimAudio> {
public:
    static std::shared_ptr<SimAudio> create();
    ~SimAudio() override;

    std::shared_ptr<AudioDevice> default_input_device() override;
    std::shared_ptr<AudioDevice> default_output_device() override;

    // None: no such device. A running stream of a device that is replaced keeps its callbacks.
    void set_microphone(std::optional<SimAudioDevice> device);
    void set_speaker(std::optional<SimAudioDevice> device);
    std::optional<SimAudioDevice> microphone() const;
    std::optional<SimAudioDevice> speaker() const;

    // Hands interleaved bytes in the microphone stream's format to its callback, on the calling
    // thread, in buffers of `frames_per_buffer`. False when no input stream runs.
    bool deliver(std::span<const std::byte> bytes, std::size_t frames_per_buffer = 480);
    // Float samples (interleaved, −1 … 1) written in the running stream's format first.
    bool deliver_floats(std::span<const float> samples, std::size_t frames_per_buffer = 480);
    // Queued for the clock thread: paced plays them at the device rate, unpaced 100 times faster.
    void queue_microphone(std::vector<float> interleaved, bool paced);
    std::size_t queued_microphone_frames() const;

    // The running stream's error callback, as an unplugged or failing device would call it. Unplugging
    // also takes the device away.
    bool fail_input_stream();
    bool fail_output_stream();
    void unplug_microphone();
    void unplug_speaker();

    // Runs the output callback for `frames` frames and keeps what it wrote. False without a stream.
    bool pull_speaker(std::size_t frames);
    // Everything pulled so far, interleaved, as floats; `take` also forgets it.
    std::vector<float> speaker_output() const;
    std::vector<float> take_speaker_output();
    // The format of the output stream that wrote what was pulled last.
    std::optional<AudioFormat> speaker_stream_format() const;

    bool input_running() const;
    bool output_running() const;
    std::size_t input_streams_built() const;
    std::size_t output_streams_built() const;

    // The harness's real-time clock: every tick delivers queued microphone audio and pulls the speaker.
    // While no output stream is open and no input stream has audio queued, it waits without ticking.
    void start_clock(std::chrono::milliseconds tick = std::chrono::milliseconds(10));
    void stop_clock();

    // Waits up to `limit` for the condition; false on the limit.
    bool wait_until(const std::function<bool(const SimAudio&)>& ready,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    class Device;
    class Stream;

private:
    friend class Device;
    friend class Stream;
    SimAudio() = default;
    void clock_loop(std::stop_token stop, std::chrono::milliseconds tick);
    bool clock_has_work_locked() const;
    void changed_locked() const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::size_t m_generation = 0;
    // Held while a callback runs, so a stream's destructor waits for it.
    std::mutex m_callback_mutex;
    std::optional<SimAudioDevice> m_microphone = SimAudioDevice{std::string("Simulated microphone")};
    std::optional<SimAudioDevice> m_speaker = SimAudioDevice{std::string("Simulated speaker")};
    Stream* m_input = nullptr;
    Stream* m_output = nullptr;
    std::size_t m_input_built = 0;
    std::size_t m_output_built = 0;
    std::deque<float> m_mic_queue;
    bool m_mic_paced = true;
    std::vector<float> m_speaker_out;
    std::optional<AudioFormat> m_speaker_format;
    std::vector<std::byte> m_scratch;
    NamedThread m_clock;
};

// A float sample written in a device format; formats the engine never uses are written too, so a
// test can feed any microphone.
void write_sample(SampleFormat format, float value, std::byte* out);
float read_sample(SampleFormat format, const std::byte* in);

}  // namespace brimvale::platform::sim
