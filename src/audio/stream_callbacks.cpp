#include "audio/stream_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace brimvale::audio {

namespace {

using platform::SampleFormat;

template <class T>
T load(const std::byte* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(std::byte* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <class T, class Convert>
void run_input(InputCallbackState& s, std::span<const std::byte> data, Convert convert) {
    const std::size_t c = std::max<std::size_t>(1, s.channels);
    const std::size_t frame_bytes = c * sizeof(T);
    const std::size_t frames = data.size() / frame_bytes;  // a trailing partial frame is ignored
    const float scale = 1.0f / static_cast<float>(c);
    std::size_t filled = 0;
    auto push_batch = [&] {
        const std::size_t pushed = s.ring->push(std::span<const float>(s.batch).first(filled));
        if (pushed < filled) s.overruns->fetch_add(static_cast<std::uint32_t>(filled - pushed), std::memory_order_relaxed);
        filled = 0;
    };
    for (std::size_t f = 0; f < frames; ++f) {
        const std::byte* frame = data.data() + f * frame_bytes;
        float sum = 0.0f;
        for (std::size_t ch = 0; ch < c; ++ch) sum += convert(load<T>(frame + ch * sizeof(T)));
        s.batch[filled++] = sum * scale;
        if (filled == s.batch.size()) push_batch();
    }
    if (filled > 0) push_batch();
}

template <class T, class Convert>
void run_output(OutputCallbackState& s, std::span<std::byte> data, Convert convert) {
    const std::uint32_t generation = s.generation->load(std::memory_order_acquire);
    if (generation != s.seen_generation) {
        s.seen_generation = generation;
        s.ring->discard();
    }
    const std::size_t c = std::max<std::size_t>(1, s.channels);
    const std::size_t total = data.size() / sizeof(T);
    const std::size_t piece_max = c * 512;
    std::size_t done = 0;
    while (done < total) {
        const std::size_t piece = std::min(piece_max, total - done);
        const std::size_t frames = piece / c;
        // One block copy out of the ring, silence where it ran dry, then spread to the channels from
        // the back so no value is overwritten before it is read.
        const std::size_t got = s.ring->pop(std::span<float>(s.scratch).first(frames));
        std::fill(s.scratch.begin() + static_cast<std::ptrdiff_t>(got),
                  s.scratch.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
        for (std::size_t f = frames; f-- > 0;) {
            const float v = s.scratch[f];
            for (std::size_t ch = c; ch-- > 0;) s.scratch[f * c + ch] = v;
        }
        // A trailing partial frame (never sent by a sane layer) is written as silence.
        for (std::size_t i = frames * c; i < piece; ++i) s.scratch[i] = 0.0f;
        for (std::size_t i = 0; i < piece; ++i) store<T>(data.data() + (done + i) * sizeof(T), convert(s.scratch[i]));
        done += piece;
    }
}

}  // namespace

bool capture_format_supported(SampleFormat format) {
    return format == SampleFormat::i16 || format == SampleFormat::i32 || format == SampleFormat::u16 ||
           format == SampleFormat::f32;
}

bool playback_format_supported(SampleFormat format) {
    return format == SampleFormat::f32 || format == SampleFormat::i32 || format == SampleFormat::i16;
}

std::optional<platform::InputDataCallback> make_input_callback(SampleFormat format,
                                                               std::shared_ptr<InputCallbackState> state) {
    switch (format) {
        case SampleFormat::i16:
            return [state](std::span<const std::byte> d) {
                run_input<std::int16_t>(*state, d, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
            };
        case SampleFormat::i32:
            return [state](std::span<const std::byte> d) {
                run_input<std::int32_t>(*state, d,
                                        [](std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; });
            };
        case SampleFormat::u16:
            return [state](std::span<const std::byte> d) {
                run_input<std::uint16_t>(*state, d, [](std::uint16_t x) {
                    return static_cast<float>(static_cast<int>(x) - 32768) / 32768.0f;
                });
            };
        case SampleFormat::f32:
            return [state](std::span<const std::byte> d) { run_input<float>(*state, d, [](float x) { return x; }); };
        default: return std::nullopt;
    }
}

std::optional<platform::OutputDataCallback> make_output_callback(SampleFormat format,
                                                                 std::shared_ptr<OutputCallbackState> state) {
    state->scratch.assign(std::max<std::size_t>(1, state->channels) * 512, 0.0f);
    switch (format) {
        case SampleFormat::f32:
            return [state](std::span<std::byte> d) { run_output<float>(*state, d, [](float x) { return x; }); };
        case SampleFormat::i16:
            return [state](std::span<std::byte> d) {
                run_output<std::int16_t>(*state, d, [](float x) {
                    if (std::isnan(x)) return std::int16_t{0};
                    return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
                });
            };
        case SampleFormat::i32:
            return [state](std::span<std::byte> d) {
                run_output<std::int32_t>(*state, d, [](float x) {
                    if (std::isnan(x)) return std::int32_t{0};
                    const double v = static_cast<double>(x) * 2147483648.0;
                    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
                    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
                    return static_cast<std::int32_t>(v);
                });
            };
        default: return std::nullopt;
    }
}

}  // namespace brimvale::audio
