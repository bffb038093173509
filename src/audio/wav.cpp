#include "audio/wav.h"

#include <cstring>
#include <optional>

namespace brimvale::audio {

namespace {

std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

Result<WavAudio, std::string> parse_wav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail(std::string("not a WAV file"));
    std::optional<std::uint16_t> tag;
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::span<const std::uint8_t> data;
    bool have_data = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint32_t size = u32(chunk + 4);
        if (size > bytes.size() - at - 8) {
            // Streaming writers leave the data size open (0xFFFFFFFF or too large): take what is there.
            if (std::memcmp(chunk, "data", 4) != 0) return fail(std::string("a WAV chunk runs past the end"));
            data = bytes.subspan(at + 8);
            have_data = true;
            break;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return fail(std::string("the WAV format chunk is too short"));
            tag = u16(chunk + 8);
            channels = u16(chunk + 10);
            rate = u32(chunk + 12);
            bits = u16(chunk + 22);
            if (*tag == 0xFFFE && size >= 40) tag = u16(chunk + 32);  // extensible: the sub-format's tag
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = bytes.subspan(at + 8, size);
            have_data = true;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (!tag) return fail(std::string("the WAV file has no format chunk"));
    if (!have_data) return fail(std::string("the WAV file has no data chunk"));
    if (channels == 0 || channels > 32 || rate == 0 || rate > 768000) return fail(std::string("unsupported WAV layout"));
    const bool pcm = *tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floats = *tag == 3 && (bits == 32 || bits == 64);
    if (!pcm && !floats) return fail(std::string("unsupported WAV sample format"));
    const std::size_t width = bits / 8;
    const std::size_t frame = width * channels;
    const std::size_t frames = data.size() / frame;
    WavAudio out{rate, channels, {}};
    out.samples.resize(frames * channels);
    for (std::size_t i = 0; i < frames * channels; ++i) {
        const std::uint8_t* p = data.data() + i * width;
        float v = 0.0f;
        if (floats && bits == 32) {
            std::memcpy(&v, p, 4);
        } else if (floats) {
            double d;
            std::memcpy(&d, p, 8);
            v = static_cast<float>(d);
        } else if (bits == 8) {
            v = (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        } else if (bits == 16) {
            v = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
        } else if (bits == 24) {
            const auto raw = static_cast<std::int32_t>(std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 |
                                                       std::uint32_t{p[2]} << 24);
            v = static_cast<float>(raw >> 8) / 8388608.0f;
        } else {
            v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
        }
        out.samples[i] = v;
    }
    return out;
}

std::vector<std::uint8_t> make_wav_i16(std::uint32_t sample_rate, std::uint16_t channels,
                                       std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out;
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + data_bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, sample_rate);
    put32(out, sample_rate * channels * 2);
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, data_bytes);
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace brimvale::audio
